#!/usr/bin/env bash
# Start-up footprint of the client against a bare Qt tray program.
#
# For each program, over RUNS runs (interleaved, after one warm-up run each):
#   - start-up time: from starting the process to the first idle turn of its
#     event loop; both programs leave with status 0 there when
#     VESTREL_EXIT_WHEN_IDLE is set;
#   - resident memory: VmRSS from /proc/PID/status, SETTLE seconds after start,
#     when the program sits idle in its event loop.
# The client runs with nothing configured: an empty data folder and a private
# XDG_CONFIG_HOME for every run. Prints the medians (and min/max).
#
# The client's single-instance guard holds a machine-wide name (an abstract
# socket address, which belongs to the network namespace). Unless ISOLATE=0,
# both programs run under `unshare -rn`, so a client someone else runs on this
# machine and the measured one never meet; the cost of unshare itself is
# measured and printed, and is included in both start-up times.
#
# Usage: bench/startup_bench.sh [build-dir]    (default: build/release)
#   RUNS=15 SETTLE=1.0 ISOLATE=1 QT_QPA_PLATFORM=offscreen
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${RUNS:-15}
settle=${SETTLE:-1.0}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

client=$build/bin/vestrel-desktop-notification
bare=$build/bin/bare_qt_tray
for program in "$client" "$bare"; do
    if [[ ! -x $program ]]; then
        echo "missing $program: build the targets vestrel-desktop-notification and bare_qt_tray" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

runner=()
if [[ ${ISOLATE:-1} != 0 ]] && unshare -rn true 2>/dev/null; then
    runner=(unshare -rn)
fi

# A fresh, empty data folder and config home for one run.
fresh() {
    rm -rf "$work/data" "$work/config"
    mkdir -p "$work/config"
}

# Microseconds from start to the first idle turn of the event loop.
startup_us() {
    local program=$1 t0 t1 status=0
    fresh
    t0=${EPOCHREALTIME/./}
    VESTREL_EXIT_WHEN_IDLE=1 VESTREL_DATA_DIR=$work/data XDG_CONFIG_HOME=$work/config \
        "${runner[@]}" "$program" >/dev/null 2>&1 || status=$?
    t1=${EPOCHREALTIME/./}
    if ((status != 0)); then
        echo "$program exited with status $status" >&2
        exit 1
    fi
    echo $((t1 - t0))
}

# Resident memory in KiB once the program sits idle.
idle_rss_kib() {
    local program=$1 pid rss
    fresh
    VESTREL_DATA_DIR=$work/data XDG_CONFIG_HOME=$work/config \
        "${runner[@]}" "$program" >/dev/null 2>&1 &
    pid=$!
    sleep "$settle"
    if ! rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || [[ -z $rss ]]; then
        echo "$program did not stay running" >&2
        exit 1
    fi
    if [[ $program == "$client" && ! -f $work/data/server.txt ]]; then
        echo "$program had not finished start-up after ${settle}s" >&2
        kill "$pid"
        exit 1
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "$rss"
}

# "median min max" of the numbers on stdin.
stats() {
    sort -n | awk '{v[NR] = $1}
        END {
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            print m, v[1], v[NR]
        }'
}

startup_us "$client" >/dev/null
startup_us "$bare" >/dev/null

: >"$work/runner.time"
: >"$work/client.time"
: >"$work/bare.time"
: >"$work/client.rss"
: >"$work/bare.rss"
for ((i = 1; i <= runs; i++)); do
    if ((${#runner[@]})); then
        t0=${EPOCHREALTIME/./}
        "${runner[@]}" true
        t1=${EPOCHREALTIME/./}
        echo $((t1 - t0)) >>"$work/runner.time"
    fi
    startup_us "$client" >>"$work/client.time"
    startup_us "$bare" >>"$work/bare.time"
    idle_rss_kib "$client" >>"$work/client.rss"
    idle_rss_kib "$bare" >>"$work/bare.rss"
done

report() {
    local name=$1 time rss
    read -r -a time < <(stats <"$work/$name.time")
    read -r -a rss < <(stats <"$work/$name.rss")
    awk -v n="$name" -v t="${time[0]}" -v tmin="${time[1]}" -v tmax="${time[2]}" \
        -v r="${rss[0]}" -v rmin="${rss[1]}" -v rmax="${rss[2]}" 'BEGIN {
            printf "%-7s start-up %7.1f ms (min %.1f, max %.1f)   idle VmRSS %6.1f MiB (min %.1f, max %.1f)\n",
                n, t / 1000, tmin / 1000, tmax / 1000, r / 1024, rmin / 1024, rmax / 1024
        }'
}

echo "runs: $runs, QT_QPA_PLATFORM=$QT_QPA_PLATFORM, build: $build"
if ((${#runner[@]})); then
    read -r -a overhead < <(stats <"$work/runner.time")
    awk -v t="${overhead[0]}" 'BEGIN { printf "isolated with unshare -rn: %.1f ms of each start-up time is unshare itself\n", t / 1000 }'
fi
report client
report bare
