#!/usr/bin/env bash
# Cross-builds the Windows client and lays out the folder a Windows user
# copies: build/windows/Vestrel Desktop Notification/.
#
# Qt for Windows comes from scripts/build-qt-windows.sh (unpacked from
# VESTREL_QT_WINDOWS_ARCHIVE when that names one, built from Debian's source
# otherwise, about an hour once); the other libraries from
# scripts/build-mingw-deps.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
bash scripts/build-qt-windows.sh
bash scripts/build-mingw-deps.sh

# Unless the build was given the real update key, it carries one made here
# (the same as the Qt-free Windows build's), so the key resource is built.
configure=(--preset win64-qt)
if ! grep -qs '^VESTREL_UPDATE_PUBLIC_KEY_FILE:FILEPATH=.' build/win64-qt/CMakeCache.txt; then
    keys="$root/build/win64-test-update-key"
    if [ ! -f "$keys/update_key.pub.pem" ]; then
        mkdir -p "$keys"
        openssl genpkey -algorithm ed25519 -out "$keys/update_key.pem"
        openssl pkey -in "$keys/update_key.pem" -pubout -out "$keys/update_key.pub.pem"
    fi
    configure+=(-DVESTREL_UPDATE_PUBLIC_KEY_FILE="$keys/update_key.pub.pem")
fi
cmake "${configure[@]}" >/dev/null
cmake --build --preset win64-qt -j "${JOBS:-$(nproc)}"

folder="$root/build/windows/Vestrel Desktop Notification"
rm -rf "$folder"
cmake --install build/win64-qt >/dev/null
# Debugging information stays in the build tree; what a user copies has none.
# (--strip-unneeded would also take what libstdc++-6.dll needs at process exit:
# the client then hangs in its detach.)
find "$folder" -maxdepth 1 \( -name '*.exe' -o -name 'lib*.dll' -o -name 'winhttp_proxy_bridge.dll' \) \
    -exec x86_64-w64-mingw32-strip --strip-debug {} +
echo "build-windows.sh: $folder"
