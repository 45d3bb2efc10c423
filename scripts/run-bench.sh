#!/usr/bin/env bash
# Runs the benchmarks of the release build and prints their figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/release/bin"
export QT_QPA_PLATFORM=offscreen
for bench in "$bin"/*_bench; do
    echo "== $(basename "$bench")"
    "$bench" --benchmark_counters_tabular=true
done
if [ -x "$root/bench/startup_bench.sh" ]; then
    echo "== start-up"
    bash "$root/bench/startup_bench.sh" "$root/build/release"
fi
if [ -x "$root/bench/feedparser_compare.sh" ]; then
    echo "== feed reading against feedparser"
    bash "$root/bench/feedparser_compare.sh" "$root/build/release"
fi
# The Windows code's benchmarks: cross-built and run under Wine.
echo "== Windows code under Wine"
bash "$root/scripts/run-wine-bench.sh"
# The Windows client's footprint under Wine beside the Linux client's, when the
# Windows folder has been laid out (make windows).
echo "== Windows client under Wine against Linux: memory and start to configuration"
windows_folder="$root/build/windows/Vestrel Desktop Notification"
if [ -f "$windows_folder/Vestrel Desktop Notification.exe" ] && [ -f "$root/build/win64-qt/build.ninja" ]; then
    cmake --build --preset win64-qt -j "${JOBS:-2}" --target bare_qt_tray
    bash "$root/bench/wine/client_footprint.sh" "$root/build/release"
else
    echo "no Windows client folder (make windows): the Linux client alone"
    PLATFORMS=linux bash "$root/bench/wine/client_footprint.sh" "$root/build/release"
fi
