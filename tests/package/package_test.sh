#!/usr/bin/env bash
# Builds the Debian packages of a release tree, checks them with lintian and
# appstreamcli, installs them, runs the installed client (the diagnostics
# report, then an alert from the installed demo backend on the e2e desktop),
# and removes and purges them again, checking that nothing is left behind.
#
# Usage: package_test.sh BUILD_DIR [ARTIFACT_DIR]
# Needs root (it installs into the system): without it, it says so and exits
# with 77, which CTest counts as skipped. Meant for throwaway machines (CI).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
artifacts=${2:-$build/package-artifacts}
client_pkg=vestrel-desktop-notification
demo_pkg=vestrel-demo-backend

log() { echo "[package] $*"; }
fail() {
    log "FAIL: $*"
    exit 1
}

if [[ $(id -u) != 0 ]]; then
    log "SKIP: installing packages needs root; run as root on a throwaway machine"
    exit 77
fi
for pkg in $client_pkg $demo_pkg; do
    if dpkg-query -W -f '${Status}' "$pkg" 2>/dev/null | grep -q 'installed'; then
        log "SKIP: $pkg is installed on this machine already; the test would remove it"
        exit 77
    fi
done

work=$(mktemp -d -t vestrel-package.XXXXXX)
mkdir -p "$artifacts"
installed=0
cleanup() {
    # A failed run leaves the machine as it found it.
    if ((installed)); then
        dpkg -P $client_pkg $demo_pkg >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- build and static checks --------------------------------------------

log "building the packages"
cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
client_deb=$(ls "$work"/packages/${client_pkg}_*.deb)
demo_deb=$(ls "$work"/packages/${demo_pkg}_*.deb)
[[ -f $client_deb && -f $demo_deb ]] || fail "both packages expected in $work/packages"
cp "$client_deb" "$demo_deb" "$artifacts/"

log "lintian"
# Errors fail the test; the warnings are printed for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$client_deb" "$demo_deb" 2>&1 |
    grep -v 'running with root privileges' | tee "$work/lintian.log"
((PIPESTATUS[0] == 0)) || fail "lintian reports errors"

dpkg-deb -f "$client_deb" Recommends | grep -q 'libproxy1-plugin-webkit' ||
    fail "the client package does not recommend the PAC runner plugin"
dpkg-deb -c "$client_deb" | grep -q 'vestrel-demo-backend' &&
    fail "the client package carries the demo backend"

# --- install -------------------------------------------------------------

log "installing"
installed=1
if ! dpkg -i "$client_deb" "$demo_deb"; then
    apt-get install -f -y || fail "apt-get install -f could not complete the installation"
fi
for pkg in $client_pkg $demo_pkg; do
    dpkg-query -W -f '${Status}' "$pkg" | grep -q 'install ok installed' ||
        fail "$pkg is not installed"
done

# Every path the packages hold (files and links; folders may be shared).
package_paths() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|'
}
package_paths "$client_deb" >"$work/client.paths"
package_paths "$demo_deb" >"$work/demo.paths"

log "checking the installed files"
[[ -L /usr/bin/vestrel-desktop-notification ]] || fail "/usr/bin/vestrel-desktop-notification is not a link"
[[ $(readlink -f /usr/bin/vestrel-desktop-notification) == /usr/lib/vestrel/vestrel-desktop-notification ]] ||
    fail "/usr/bin/vestrel-desktop-notification does not lead to /usr/lib/vestrel"
for program in /usr/lib/vestrel/vestrel-desktop-notification /usr/lib/vestrel/vestrel-sound-player \
    /usr/lib/vestrel/vestrel-proxy-lookup /usr/bin/vestrel-demo-backend; do
    [[ -x $program ]] || fail "$program missing"
    if readelf -d "$program" | grep -Eq 'RPATH|RUNPATH'; then
        fail "$program has a run-time search path"
    fi
done
for size in 16 22 24 32 48 64 128; do
    [[ -f /usr/share/icons/hicolor/${size}x${size}/apps/vestrel-desktop-notification.png ]] ||
        fail "no ${size}x${size} icon"
done
[[ -f /usr/share/icons/hicolor/scalable/apps/vestrel-desktop-notification.svg ]] || fail "no scalable icon"
desktop=/usr/share/applications/vestrel-desktop-notification.desktop
grep -qx 'Name=Vestrel Desktop Notification' "$desktop" || fail "menu entry name"
grep -qx 'StartupNotify=false' "$desktop" || fail "menu entry StartupNotify"
grep -q '^Categories=' "$desktop" || fail "menu entry Categories"
for file in /usr/share/man/man1/vestrel-desktop-notification.1.gz \
    /usr/share/doc/$client_pkg/copyright /usr/share/doc/$client_pkg/changelog.Debian.gz \
    /usr/share/doc/$demo_pkg/copyright; do
    [[ -f $file ]] || fail "$file missing"
done
zcat /usr/share/man/man1/vestrel-desktop-notification.1.gz | grep -q 'diagnostics' ||
    fail "the manual page does not describe --diagnostics"
metainfo=$(grep '^/usr/share/metainfo/.*\.metainfo\.xml$' "$work/client.paths")
[[ -n $metainfo ]] || fail "no AppStream metainfo"
appstreamcli validate --no-net "$metainfo" ||
    fail "appstreamcli validate rejects the metainfo"

# The start-up removes the per-user entries "Vestrel" and "Vestrel Desktop
# Notification" as duplicates; the system-wide entry must not be one of them.
autostart=$(grep '^/etc/xdg/autostart/' "$work/client.paths")
[[ -n $autostart && -f $autostart ]] || fail "no system-wide auto-start entry"
case $(basename "$autostart") in
"Vestrel.desktop" | "Vestrel Desktop Notification.desktop")
    fail "the auto-start entry has a name the client deletes" ;;
esac
grep -qx 'Exec=vestrel-desktop-notification' "$autostart" || fail "auto-start Exec"

# --- run the installed client --------------------------------------------

log "diagnostics on a folder that does not exist"
out=$(VESTREL_DATA_DIR="$work/none" /usr/bin/vestrel-desktop-notification --diagnostics 2>&1)
status=$?
((status == 1)) || fail "diagnostics on a missing folder exited with $status: $out"

log "running the installed client against the installed demo backend"
# Everything runs in a private network namespace when the machine allows
# one, so the single-instance name of a client someone else runs on this
# machine is not in the way.
runner=()
if unshare -n true 2>/dev/null; then
    runner=(unshare -n env VESTREL_PRIVATE_NETWORK=1)
fi
"${runner[@]}" bash "$here/run_installed.sh" "$work" "$artifacts" "$autostart" ||
    fail "the installed client did not run as expected"

# --- remove and purge ----------------------------------------------------

left_behind() { # PATHS_FILE: prints the paths that still exist
    while read -r path; do
        [[ -e $path || -L $path ]] && echo "$path"
    done <"$1"
}

log "removing"
dpkg -r $client_pkg $demo_pkg || fail "dpkg -r failed"
left=$(left_behind "$work/client.paths"; left_behind "$work/demo.paths")
# dpkg keeps configuration files under /etc until the package is purged.
[[ $left == "$autostart" ]] || fail "dpkg -r left behind: $left"
[[ -e /usr/lib/vestrel ]] && fail "/usr/lib/vestrel is still there"

log "purging"
# Only the client has configuration files left to purge.
dpkg -P $client_pkg || fail "dpkg -P failed"
left=$(left_behind "$work/client.paths"; left_behind "$work/demo.paths")
[[ -z $left ]] || fail "dpkg -P left behind: $left"
installed=0

log "PASS"
