#!/usr/bin/env bash
# The Windows client's end-to-end scenarios under Wine: builds the Windows
# folder (scripts/build-windows.sh) and its installer package
# (scripts/build-msi.sh) and runs each scenario of
# tests/e2e/wine_e2e.sh on the test desktop against the Linux demo backend of
# build/release. Needs Qt for Windows: an installed prefix
# ($VESTREL_QT_WINDOWS, default ~/.cache/vestrel/qt-6.4.2-win64) or an archive
# of one named by VESTREL_QT_WINDOWS_ARCHIVE; without either it says so and
# runs nothing (it never starts the hour-long Qt build).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

qt="${VESTREL_QT_WINDOWS:-$HOME/.cache/vestrel/qt-6.4.2-win64}"
if ! { [ -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$qt/bin/Qt6Core.dll" ]; } &&
    ! [ -f "${VESTREL_QT_WINDOWS_ARCHIVE:-}" ]; then
    echo "run-wine-client-tests.sh: no Qt for Windows (prefix $qt, or VESTREL_QT_WINDOWS_ARCHIVE): the Windows client's scenarios are skipped"
    exit 0
fi

bash scripts/build-windows.sh || exit 1
bash scripts/build-msi.sh || exit 1
folder="$root/build/windows/Vestrel Desktop Notification"
artifacts="$root/build/release/e2e-artifacts"
status=0

# The update check of the Windows client: a package of a few megabytes signed
# with Ed25519 is taken; the same package altered by one byte, or checked
# with another key, is refused.
check_update_signatures() (
    source "$root/scripts/wine-prefix.sh"
    boot_wine_prefix
    local keys probe=build/win64-qt/bin/package_check_probe.exe answer
    keys=$(mktemp -d)
    trap 'rm -rf "$keys"; cleanup_wine_prefix' EXIT
    for k in signer other; do
        openssl genpkey -algorithm ed25519 -out "$keys/$k.pem" 2>/dev/null
        openssl pkey -in "$keys/$k.pem" -pubout -out "$keys/$k.pub.pem"
    done
    head -c 3000000 /dev/urandom >"$keys/package"
    openssl pkeyutl -sign -inkey "$keys/signer.pem" -rawin -in "$keys/package" -out "$keys/sig"
    base64 -w0 "$keys/sig" >"$keys/sig.b64"
    cp "$keys/package" "$keys/altered"
    printf 'x' | dd of="$keys/altered" bs=1 seek=1234567 conv=notrunc 2>/dev/null
    export WINEPATH="$(winepath -w "$folder")"
    check() { # PACKAGE KEY EXPECTED
        answer=$(wine "$probe" "$keys/$1" "$keys/sig.b64" "$keys/$2.pub.pem" 2>&1 | tr -d '\r')
        if [[ $answer != "$3"* ]]; then
            echo "update signature, $1 with the $2 key: \"$answer\", not \"$3\""
            return 1
        fi
    }
    check package signer "ok" &&
        check altered signer "The download's signature does not match" &&
        check package other "The download's signature does not match"
)
# A downloaded Windows Installer package, opened as the update check opens
# it, starts the Windows Installer, which installs it.
check_update_opens_msi() (
    source "$root/scripts/wine-prefix.sh"
    boot_wine_prefix
    local version package
    version=$(sed -n 's/^project(VestrelDesktopNotification VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    package="$WINEPREFIX/drive_c/users/Public/vestrel-update.msi"
    cp "build/windows/vestrel-desktop-notification-$version-x64.msi" "$package"
    export WINEPATH="$(winepath -w "$folder")"
    wine build/win64-qt/bin/package_check_probe.exe --open "$(winepath -w "$package")" || {
        echo "update package: nothing was started for the .msi"
        return 1
    }
    for _ in $(seq 120); do
        wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
            tr -d '\r' | grep -q "DisplayName *REG_SZ *Vestrel Desktop Notification$" &&
            [ -f "$WINEPREFIX/drive_c/Program Files/Vestrel/Desktop Notification/Vestrel Desktop Notification.exe" ] &&
            return 0
        sleep 0.5
    done
    echo "update package: the opened .msi was not installed"
    return 1
)
started=$SECONDS
if check_update_opens_msi; then
    echo "wine-client.update_opens_msi: passed ($((SECONDS - started)) s)"
else
    echo "wine-client.update_opens_msi: FAILED ($((SECONDS - started)) s)"
    status=1
fi
started=$SECONDS
if check_update_signatures; then
    echo "wine-client.update_signatures: passed ($((SECONDS - started)) s)"
else
    echo "wine-client.update_signatures: FAILED ($((SECONDS - started)) s)"
    status=1
fi
for scenario in ${WINE_SCENARIOS:-start_alert_quit instance_run_guid proxy sound msi_install msi_upgrade_remove}; do
    started=$SECONDS
    if timeout 300 bash tests/e2e/wine_e2e.sh "$folder" build/release/bin "$artifacts" "$scenario"; then
        echo "wine-e2e.$scenario: passed ($((SECONDS - started)) s)"
    else
        echo "wine-e2e.$scenario: FAILED ($((SECONDS - started)) s)"
        status=1
    fi
done
exit $status
