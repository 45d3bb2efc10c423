#!/usr/bin/env bash
# Builds the per-machine Windows Installer package from the folder
# `make windows` lays out, with wixl (Debian's msitools):
#   build/windows/vestrel-desktop-notification-<version>-x64.msi
# Usage: build-msi.sh [--version V] [--folder DIR] [--output FILE]
#   --version  the package's version (default: the project's, CMakeLists.txt)
#   --folder   the client's folder (default: build/windows/Vestrel Desktop Notification)
#   --output   the package (default: as above)
# The tests use the options to make a later version of the same package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

version=$(sed -n 's/^project(VestrelDesktopNotification VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
folder="$root/build/windows/Vestrel Desktop Notification"
output=
while (($#)); do
    case $1 in
    --version) version=$2; shift 2 ;;
    --folder) folder=$(cd "$2" && pwd); shift 2 ;;
    --output) output=$2; shift 2 ;;
    *) echo "build-msi.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "build-msi.sh: version '$version' is not major.minor.build" >&2; exit 2; }
output=$(realpath -m "${output:-$root/build/windows/vestrel-desktop-notification-$version-x64.msi}")
actions="$root/build/win64-qt/bin/vestrel_setup_actions.dll"
[ -f "$folder/Vestrel Desktop Notification.exe" ] || { echo "build-msi.sh: no client in $folder (make windows)" >&2; exit 1; }
[ -f "$actions" ] || { echo "build-msi.sh: no $actions (make windows)" >&2; exit 1; }
command -v wixl >/dev/null || bash scripts/install-deps.sh

# Windows Installer compares major.minor.build: the versions this package
# replaces are those below the next build number.
IFS=. read -r major minor build <<<"$version"
next="$major.$minor.$((build + 1))"

# wixl resolves sources relative to where it runs: a staging folder with the
# client's folder linked in.
stage="$root/build/msi"
rm -rf "$stage"
mkdir -p "$stage"
ln -s "$folder" "$stage/client"
cp "$actions" "$stage/vestrel_setup_actions.dll"
cp assets/icons/app_icon.ico "$stage/vestrel.ico"
cp packaging/windows/vestrel.wxs "$stage/"
cd "$stage"
# Every file of the folder but the program, which the package names itself.
find client/ \( -type f -o -type l \) ! -name 'Vestrel Desktop Notification.exe' | LC_ALL=C sort |
    wixl-heat -p client/ --directory-ref INSTALLDIR --var var.SourceDir \
        --component-group ClientFiles --win64 >files.wxs
mkdir -p "$(dirname "$output")"
wixl -a x64 -D Win64=yes -D Version="$version" -D NextVersion="$next" -D SourceDir=client \
    -D SetupActions=vestrel_setup_actions.dll -D Icon=vestrel.ico -o "$output" vestrel.wxs files.wxs
# wixl has no HideTarget: the action that writes the Run command (which may
# carry the token) gets the flag (0x2000) in the CustomAction table here, so
# Windows Installer leaves its data out of the log.
msiinfo export "$output" CustomAction >CustomAction.idt
awk -F'\t' 'BEGIN { OFS = "\t" } $1 == "WriteAutoStart" { if (int($2 / 8192) % 2 == 0) $2 += 8192; found = 1 } { print }
    END { exit !found }' CustomAction.idt >CustomAction.hidden.idt
mv CustomAction.hidden.idt CustomAction.idt
msibuild "$output" -i CustomAction.idt
echo "build-msi.sh: $output"
