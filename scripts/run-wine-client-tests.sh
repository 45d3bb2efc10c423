#!/usr/bin/env bash
# The Windows client's end-to-end scenarios under Wine: builds the Windows
# folder (scripts/build-windows.sh) and runs each scenario of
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
folder="$root/build/windows/Vestrel Desktop Notification"
artifacts="$root/build/release/e2e-artifacts"
status=0
for scenario in ${WINE_SCENARIOS:-start_alert_quit instance_run_guid proxy sound}; do
    started=$SECONDS
    if timeout 300 bash tests/e2e/wine_e2e.sh "$folder" build/release/bin "$artifacts" "$scenario"; then
        echo "wine-e2e.$scenario: passed ($((SECONDS - started)) s)"
    else
        echo "wine-e2e.$scenario: FAILED ($((SECONDS - started)) s)"
        status=1
    fi
done
exit $status
