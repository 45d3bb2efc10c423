#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Quiet and quick when everything is already present.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-qpa-plugins libqt6sql6-sqlite
    qt6-multimedia-dev
    qcoro-qt6-dev libxcb1-dev
    libspdlog-dev libfmt-dev libpugixml-dev nlohmann-json3-dev libcpp-httplib-dev
    libssl-dev openssl ca-certificates libsodium-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libproxy-dev libproxy1-plugin-webkit tinyproxy libgumbo-dev
    clang libclang-rt-14-dev libfuzzer-14-dev clang-format clang-tidy
    g++-mingw-w64-x86-64-posix wine64 wine googletest wixl msitools
    lintian appstream dpkg-dev
    xvfb xauth openbox trayer xdotool x11-utils x11-apps imagemagick
    sox lame curl jq sqlite3 fonts-dejavu-core
    python3-feedparser python3-pyatspi at-spi2-core dbus-x11
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
