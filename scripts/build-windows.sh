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

# The update key: the real one when the build was given it, else a test key.
source "$root/scripts/test-update-key.sh"
key_option=$(test_update_key_option win64-qt)
configure=(--preset win64-qt ${key_option:+"$key_option"})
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
