#!/usr/bin/env bash
# Footprint of the Windows client under Wine beside the Linux client, each
# against a bare Qt tray program built by the same toolchain against the same
# Qt (bench/bare_qt_tray.cpp: an application, a hidden window, a tray icon).
#
# Four programs on one X desktop (Xvfb, openbox, trayer), RUNS runs each,
# interleaved, after one warm-up run each:
#   - Windows client and Windows bare tray under Wine, in one throwaway prefix
#     whose server is kept running for the whole benchmark (as Windows keeps
#     its shell and services running: the tray lives in Wine's explorer.exe);
#   - Linux client and Linux bare tray, natively (xcb).
# Every run starts from nothing: the client's data folder is removed
# (C:\ProgramData\Vestrel in the prefix; a fresh VESTREL_DATA_DIR and
# XDG_CONFIG_HOME on Linux) and the demo backend is reset. The clients are
# given the backend on loopback (--server_url, zone demo, demo-token).
#
# Figures:
#   - start to configuration request (clients): from starting the process
#     (`wine EXE` under Wine, so Wine's own start is included) to the first
#     poll of the backend's /_admin/requests that lists the zone's /config/
#     request; a watcher polls every POLL seconds over one kept-alive
#     connection, so a figure is late by at most one poll period (printed);
#   - resident memory: VmRSS (and its RssAnon/RssFile parts) of the program's
#     process SETTLE seconds after its start, when it sits idle (the client has
#     fetched its configuration and pulled its feeds by then, or the run
#     fails). Under Wine the process `wine` is started as becomes the Windows
#     program itself; its command line is checked to name the .exe. The
#     tray icon has to be docked when memory is read.
# Prints, per platform, the medians with min and max, and the ratio of the
# client's median VmRSS to the bare program's.
#
# The folder is copied, and in the copy the executables and the runtime
# libraries are stripped as scripts/build-windows.sh strips what a user copies
# (a no-op on a folder it laid out; STRIP=0 measures the folder as it is).
#
# The Linux client's single-instance guard is an abstract socket, which
# belongs to the network namespace: unless ISOLATE=0, the benchmark re-runs
# itself under `unshare -rn` with its own loopback, so a client someone else
# runs on this machine and the measured one never meet.
#
# On Linux a third program is measured beside them: the stack floor
# (stack_floor_tray, the bare program built with BARE_WITH_STACK), which also
# makes one request through Qt Network and uses one SQLite database through Qt
# Sql, as every run of the client does in its first seconds. Its figure is
# what the bare program plus those libraries cost; the client beyond it is the
# client's own code and data.
#
# After the figures, by mapping (Rss of each library, the heap and anonymous
# memory, from /proc/PID/smaps of the last run): what the floor holds beyond
# the bare program, and what the Linux client holds beyond the floor; and the
# threads of each.
#
# PLATFORMS=linux measures the Linux pair alone (no Windows folder needed).
#
# Usage: bench/wine/client_footprint.sh [linux-build-dir]   (default: build/release)
#   RUNS=5 SETTLE=5 POLL=0.02 STRIP=1 ISOLATE=1 KEEP_WORK= PLATFORMS="windows linux"
#   WINDOWS_FOLDER=build/windows/Vestrel Desktop Notification
#   BARE_EXE=build/win64-qt/bin/bare_qt_tray.exe
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
folder=${WINDOWS_FOLDER:-$root/build/windows/Vestrel Desktop Notification}
bare_exe=${BARE_EXE:-$root/build/win64-qt/bin/bare_qt_tray.exe}
client_exe_name="Vestrel Desktop Notification.exe"
runs=${RUNS:-5}
settle=${SETTLE:-5}
poll=${POLL:-0.02}
platforms=${PLATFORMS:-windows linux}
windows=
windows_data=
[[ " $platforms " == *" windows "* ]] && windows=yes

if [[ ${ISOLATE:-1} != 0 && -z ${VESTREL_BENCH_ISOLATED:-} ]] && unshare -rn true 2>/dev/null; then
    VESTREL_BENCH_ISOLATED=1 exec unshare -rn "$BASH" "$0" "$@"
fi
if [[ -n ${VESTREL_BENCH_ISOLATED:-} ]]; then
    ip link set lo up
fi

source "$root/tests/support/x_desktop.sh"
source "$root/tests/e2e/e2e_common.sh"

die() {
    echo "FAIL: $*" >&2
    exit 1
}
fail() { die "$@"; }

if [[ -n $windows ]]; then
    [[ -f $folder/$client_exe_name ]] || die "no Windows client in $folder (make windows)"
    [[ -f $bare_exe ]] || die "no $bare_exe: cmake --build --preset win64-qt --target bare_qt_tray"
fi
for program in vestrel-desktop-notification bare_qt_tray stack_floor_tray vestrel-demo-backend; do
    [[ -x $build/bin/$program ]] || die "missing $build/bin/$program: build the release tree first"
done
tools=(Xvfb openbox trayer xdotool xwininfo curl)
[[ -n $windows ]] && tools+=(wine wineserver x86_64-w64-mingw32-strip)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || die "missing $tool"
done

work=$(mktemp -d -t vestrel-footprint.XXXXXX)
pids=()
program_pid=
watcher=

cleanup() {
    [[ -n $program_pid ]] && kill -9 "$program_pid" 2>/dev/null
    [[ -n $watcher ]] && kill "$watcher" 2>/dev/null
    [[ -n ${WINEPREFIX:-} ]] && wineserver -k >/dev/null 2>&1
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[$i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if [[ -n ${KEEP_WORK:-} ]]; then
        echo "work folder kept: $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# --- the programs, copied so that a rebuild during the run changes nothing --

if [[ -n $windows ]]; then
    windows=$work/windows
    cp -r "$folder" "$windows"
    cp "$bare_exe" "$windows/bare_qt_tray.exe"
    if [[ ${STRIP:-1} != 0 ]]; then
        find "$windows" -maxdepth 1 \( -name '*.exe' -o -name 'lib*.dll' -o -name 'winhttp_proxy_bridge.dll' \) \
            -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
    fi
fi
linux=$work/linux
mkdir -p "$linux"
cp "$build/bin/vestrel-desktop-notification" "$build/bin/bare_qt_tray" "$build/bin/stack_floor_tray" \
    "$build/bin/vestrel-demo-backend" "$linux/"
# The client's helper programs, found beside it.
for helper in vestrel-proxy-lookup vestrel-sound-player; do
    [[ -x $build/bin/$helper ]] && cp "$build/bin/$helper" "$linux/"
done

# --- the desktop, the prefix and the backend ---------------------------------

start_x_desktop "$work" || die "no X desktop"
if [[ -n $windows ]]; then
    export WINEDEBUG=-all WINEPREFIX=$work/prefix
    WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot -i >/dev/null 2>&1
    wineserver -w
    wineserver -p
    windows_data=$WINEPREFIX/drive_c/ProgramData/Vestrel
fi

start_demo_backend "$linux"

# --- one run -------------------------------------------------------------------

# Seconds (fractional) between two $EPOCHREALTIME values.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

# The tray icon of a program docked in trayer. Under Wine the tray is kept by
# explorer.exe, whose icon windows trayer embeds; natively the icon is a small
# window of the program's own class.
tray_docked() { # KIND
    local class=explorer.exe w
    [[ $1 == linux-* ]] && class=$2
    for w in $(xdotool search --onlyvisible --class "$class" 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -Eq '^ *Width: ([5-9]|[1-5][0-9]|6[0-3])$' && return 0
    done
    return 1
}

# Polls the backend's request list every PERIOD seconds over one kept-alive
# connection (the first poll done, it creates READY_FILE) until the zone's
# configuration request is listed; prints when that poll returned
# (CLOCK_REALTIME, as $EPOCHREALTIME) and the mean time between polls in ms.
watch_requests='
import http.client, pathlib, sys, time, urllib.parse
url = urllib.parse.urlsplit(sys.argv[1])
period = float(sys.argv[2])
connection = None
polls, first = 0, None
while True:
    try:
        if connection is None:
            connection = http.client.HTTPConnection(url.hostname, url.port, timeout=5)
        connection.request("GET", "/_admin/requests")
        body = connection.getresponse().read()
    except (OSError, http.client.HTTPException):
        connection = None
        continue
    now = time.time()
    polls += 1
    if first is None:
        first = now
        pathlib.Path(sys.argv[3]).touch()
    if b"\"path\":\"/demo/config/\"" in body:
        print(f"{now:.6f} {(now - first) * 1000 / max(polls - 1, 1):.1f}", flush=True)
        break
    time.sleep(period)
'

# Starts one program, measures it and stops it. Appends the milliseconds to
# the configuration request (clients) to KIND.config and "VmRSS RssAnon
# RssFile" in KiB to KIND.rss.
run_once() { # KIND: windows-client windows-bare linux-client linux-floor linux-bare
    local kind=$1 t0 now seen='' period cmdline exe class='' rss
    local args=(--server_url "$base" --zone demo --token demo-token)
    curl -sf -X POST "$base/_admin/reset" >/dev/null || die "the backend did not reset"
    if [[ $kind == *-client ]]; then
        rm -f "$work/seen" "$work/watching"
        python3 -c "$watch_requests" "$base" "$poll" "$work/watching" >"$work/seen" &
        watcher=$!
        for _ in $(seq 250); do
            [[ -e $work/watching ]] && break
            sleep 0.02
        done
        [[ -e $work/watching ]] || die "the request watcher did not start"
    fi
    case $kind in
    windows-*)
        rm -rf "$windows_data"
        exe=$client_exe_name
        [[ $kind == windows-bare ]] && exe=bare_qt_tray.exe
        t0=$EPOCHREALTIME
        env -u QT_QPA_PLATFORM wine "$windows/$exe" "${args[@]}" >"$work/$kind.log" 2>&1 &
        program_pid=$!
        ;;
    linux-*)
        rm -rf "$work/data" "$work/config"
        mkdir -p "$work/config"
        exe=vestrel-desktop-notification
        [[ $kind == linux-bare ]] && exe=bare_qt_tray
        [[ $kind == linux-floor ]] && exe=stack_floor_tray
        class=$exe
        t0=$EPOCHREALTIME
        VESTREL_DATA_DIR=$work/data XDG_CONFIG_HOME=$work/config \
            "$linux/$exe" "${args[@]}" >"$work/$kind.log" 2>&1 &
        program_pid=$!
        ;;
    esac

    if [[ $kind == *-client ]]; then
        local line=
        for _ in $(seq 500); do
            [[ -s $work/seen ]] && break
            kill -0 "$program_pid" 2>/dev/null || break
            sleep 0.02
        done
        kill "$watcher" 2>/dev/null || true
        wait "$watcher" 2>/dev/null || true
        watcher=
        read -r line <"$work/seen" || true
        [[ -n $line ]] || die "$kind: no configuration request within 10 s (log: $(tail -n 3 "$work/$kind.log"))"
        read -r seen period <<<"$line"
        awk -v s="$(elapsed "$t0" "$seen")" 'BEGIN { printf "%.1f\n", s * 1000 }' >>"$work/$kind.config"
        echo "$period" >>"$work/poll.period"
    fi

    now=$EPOCHREALTIME
    sleep "$(awk -v t="$(elapsed "$t0" "$now")" -v s="$settle" 'BEGIN { d = s - t; printf "%.3f", (d > 0 ? d : 0) }')"
    kill -0 "$program_pid" 2>/dev/null || die "$kind did not stay running (log: $(tail -n 3 "$work/$kind.log"))"
    cmdline=$(tr '\0' '\n' <"/proc/$program_pid/cmdline" | head -1)
    [[ $cmdline == *"$exe" ]] || die "$kind: process $program_pid is '$cmdline', not $exe"
    if [[ $kind == linux-client && ! -s $work/data/config.json ]] ||
        [[ $kind == windows-client && ! -s $windows_data/config.json ]]; then
        die "$kind had not stored its configuration ${settle}s after start"
    fi
    tray_docked "$kind" "$class" || die "$kind: no tray icon docked ${settle}s after start"
    rss=$(awk '/^VmRSS:/ { r = $2 } /^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 } END { print r, a, f }' \
        "/proc/$program_pid/status")
    echo "$rss" >>"$work/$kind.rss"
    if [[ $kind == linux-* ]]; then
        # Rss by mapping (libraries by name, [heap], [stack], anonymous).
        awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "") ? "[anonymous]" : $6; sub(/.*\//, "", name) }
            /^Rss:/ { rss[name] += $2 }
            END { for (n in rss) print n, rss[n] }' "/proc/$program_pid/smaps" >"$work/$kind.maps"
        for task in /proc/"$program_pid"/task/*; do
            cat "$task/comm"
        done | paste -sd ',' >"$work/$kind.threads"
    fi

    kill "$program_pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=
}

kinds=(linux-client linux-floor linux-bare)
[[ -n $windows ]] && kinds=(windows-client windows-bare "${kinds[@]}")
for kind in "${kinds[@]}"; do
    run_once "$kind"
done
for kind in "${kinds[@]}"; do
    rm -f "$work/$kind.config" "$work/$kind.rss"
done
rm -f "$work/poll.period"
for ((i = 1; i <= runs; i++)); do
    for kind in "${kinds[@]}"; do
        run_once "$kind"
    done
done

# --- report --------------------------------------------------------------------

# "median min max" of the numbers on stdin.
stats() {
    sort -g | awk '{ v[NR] = $1 }
        END {
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            print m, v[1], v[NR]
        }'
}

# Median VmRSS of KIND in KiB.
median_rss() { cut -d' ' -f1 "$work/$1.rss" | stats | cut -d' ' -f1; }

report() { # KIND LABEL
    local kind=$1 label=$2 rss anon file config
    read -r -a rss < <(cut -d' ' -f1 "$work/$kind.rss" | stats)
    read -r -a anon < <(cut -d' ' -f2 "$work/$kind.rss" | stats)
    read -r -a file < <(cut -d' ' -f3 "$work/$kind.rss" | stats)
    awk -v l="$label" -v r="${rss[0]}" -v rmin="${rss[1]}" -v rmax="${rss[2]}" \
        -v a="${anon[0]}" -v f="${file[0]}" 'BEGIN {
            printf "  %-7s VmRSS %6.1f MiB (min %.1f, max %.1f; anon %.1f, file %.1f)\n",
                l, r / 1024, rmin / 1024, rmax / 1024, a / 1024, f / 1024
        }'
    if [[ -f $work/$kind.config ]]; then
        read -r -a config < <(stats <"$work/$kind.config")
        awk -v c="${config[0]}" -v cmin="${config[1]}" -v cmax="${config[2]}" 'BEGIN {
            printf "  %-7s start to configuration request %7.1f ms (min %.1f, max %.1f)\n",
                "", c, cmin, cmax
        }'
    fi
}

ratio() { # PLATFORM
    awk -v c="$(median_rss "$1-client")" -v b="$(median_rss "$1-bare")" \
        'BEGIN { printf "  client/bare VmRSS: %.2f (goal <= 1.25)\n", c / b }'
}

echo "runs: $runs (interleaved, after one warm-up each), memory ${settle}s after start, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
read -r -a period < <(stats <"$work/poll.period")
awk -v p="${period[0]}" 'BEGIN { printf "backend polled every %.1f ms (median): a start-to-configuration figure is late by up to that\n", p }'
if [[ -n $windows ]]; then
    echo "Windows under $(wine --version), folder $folder$([[ ${STRIP:-1} != 0 ]] && echo ' (stripped copy)')"
    report windows-client client
    report windows-bare bare
    ratio windows
fi
echo "Linux (xcb), $build"
report linux-client client
report linux-floor floor
report linux-bare bare
ratio linux
awk -v c="$(median_rss linux-client)" -v f="$(median_rss linux-floor)" -v b="$(median_rss linux-bare)" 'BEGIN {
    printf "  floor/bare VmRSS: %.2f; client/floor: %.2f (client beyond floor: %.1f MiB)\n", f / b, c / f, (c - f) / 1024
}'
# What the program in the second file holds beyond the one in the first.
beyond() { # BASE-MAPS MAPS
    awk 'FNR == NR { base[$1] = $2; next } { more[$1] = $2 }
        END {
            for (n in more) { d = more[n] - base[n]; if (d >= 64) printf "  %6d  %s%s\n", d, n, (n in base) ? "" : " (only here)" }
            for (n in base) if (!(n in more) && base[n] >= 64) printf "  %6d  %s (only there)\n", -base[n], n
        }' "$1" "$2" | sort -rn
}
echo "Linux stack floor beyond the bare program, by mapping (last run, Rss KiB, 64 KiB and more):"
beyond "$work/linux-bare.maps" "$work/linux-floor.maps"
echo "Linux client beyond the stack floor, by mapping (last run, Rss KiB, 64 KiB and more):"
beyond "$work/linux-floor.maps" "$work/linux-client.maps"
echo "  threads: client $(cat "$work/linux-client.threads"); floor $(cat "$work/linux-floor.threads"); bare $(cat "$work/linux-bare.threads")"
