# shellcheck shell=bash disable=SC2154
# Shared set-up of the pop-up benchmarks (sourced by popup_latency.sh and
# popup_memory.sh): a private X display (Xvfb 1920x1080, openbox, trayer), the
# demo backend with a receive time on every request line it logs, an X event
# watcher with a receive time on every line, and the client.
#
# Times are $EPOCHREALTIME (seconds.microseconds, CLOCK_REALTIME), taken by a
# shell loop as each line arrives, so every figure is on the same clock. The
# backend logs a request after its answer has been written to the socket.
#
# The client's single-instance guard is machine-wide (an abstract socket,
# which belongs to the network namespace). Unless ISOLATE=0 the whole
# benchmark re-runs itself under `unshare -rn` with its own loopback, so a
# client someone else runs on this machine and the measured one never meet.
#
# The caller sets `root` (the checkout) and `bin` (the directory holding the
# binaries) before sourcing.
# Windows are looked for every POLL seconds (default 0.2); no figure depends on
# it, since times come from the X events, but each look starts a process.

if [[ ${ISOLATE:-1} != 0 && -z ${VESTREL_BENCH_ISOLATED:-} ]] && unshare -rn true 2>/dev/null; then
    VESTREL_BENCH_ISOLATED=1 exec unshare -rn "$BASH" "$0" "$@"
fi
if [[ -n ${VESTREL_BENCH_ISOLATED:-} ]]; then
    ip link set lo up
fi

source "$root/tests/support/x_desktop.sh"

for program in vestrel-desktop-notification vestrel-demo-backend; do
    if [[ ! -x $bin/$program ]]; then
        echo "missing $bin/$program: build the release tree first" >&2
        exit 1
    fi
done
for tool in Xvfb openbox trayer xev xdotool xwininfo curl jq stdbuf; do
    command -v "$tool" >/dev/null || {
        echo "missing $tool" >&2
        exit 1
    }
done

work=$(mktemp -d -t vestrel-popup-bench.XXXXXX)
pids=()
client=

cleanup() {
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

die() {
    echo "FAIL: $*" >&2
    exit 1
}

# Copies stdin to stdout, each line prefixed with its arrival time. Runs in
# the shell itself (no process per line).
stamp() {
    local line
    while IFS= read -r line; do
        printf '%s %s\n' "$EPOCHREALTIME" "$line"
    done
}

start_display() {
    start_x_desktop "$work" || die "no X desktop"
}

# Starts the demo backend; its request log goes, time-stamped, to backend.log.
start_backend() {
    mkfifo "$work/backend.fifo"
    stamp <"$work/backend.fifo" >"$work/backend.log" &
    pids+=($!)
    "$bin/vestrel-demo-backend" --port 0 >"$work/backend.out" 2>"$work/backend.fifo" &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q '^listening on ' "$work/backend.out" 2>/dev/null && break
        sleep 0.1
    done
    port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$work/backend.out" | head -1)
    [[ -n $port ]] || die "demo backend did not start"
    base="http://127.0.0.1:$port"
}

admin() { # METHOD PATH [BODY]
    curl -s -X "$1" "$base$2" -H 'content-type: application/json' ${3:+--data-binary "$3"}
}

configure() { # JQ_FILTER: edits the configuration the backend serves
    local config
    config=$(admin GET /_admin/config | jq -c "$1") || die "bad edit $1"
    admin PUT /_admin/config "$config" >/dev/null
}

publish() { # CHANNEL TITLE DESCRIPTION
    jq -nc --argjson c "$1" --arg t "$2" --arg d "$3" '{channel: $c, title: $t, description: $d}' |
        curl -s -X POST "$base/_admin/publish" -H 'content-type: application/json' \
            --data-binary @- >/dev/null
}

# History uploads with this action that reached the backend.
upload_count() { # ACTION
    admin GET /_admin/history | jq --arg a "$1" '[.[] | .body | fromjson | select(.action == $a)] | length'
}

# Records MapNotify/UnmapNotify of every child of the root window (the window
# manager's frames), time-stamped, in xev.log.
start_map_watch() {
    stdbuf -oL xev -root -event substructure 2>"$work/xev.err" | stamp >"$work/xev.log" &
    pids+=($!)
    sleep 0.5
}

# "TIME WINDOW" of every MapNotify on the root seen so far (override-redirect
# windows left out).
map_events() {
    awk '$2 == "MapNotify" { t = $1; next }
         t != "" && /override NO/ { match($0, /window 0x[0-9a-f]+, override/);
                                    w = substr($0, RSTART + 7, RLENGTH - 17); print t, w; t = "" }
         t != "" && /override YES/ { t = "" }' "$work/xev.log"
}

start_client() { # DATA_DIR
    VESTREL_DATA_DIR="$1" "$bin/vestrel-desktop-notification" \
        --server_url "$base" --zone demo --token demo-token >"$work/client.log" 2>&1 &
    client=$!
    pids+=("$client")
}

stop_client() {
    [[ -n $client ]] || return 0
    kill "$client" 2>/dev/null || true
    wait "$client" 2>/dev/null || true
    client=
}

# VmRSS of a process in KiB.
rss_kib() { # PID
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null
}

# The child of the root that holds a window (its frame under openbox), as
# 0x-hex in the form xev prints.
toplevel_of() { # WINDOW_ID (decimal or 0x-hex)
    local id info root parent
    id=$(printf '0x%x' "$1")
    for _ in $(seq 10); do
        info=$(xwininfo -id "$id" -tree 2>/dev/null) || return 1
        root=$(sed -n 's/.*Root window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$info")
        parent=$(sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$info")
        if [[ -z $parent || $parent == "$root" ]]; then
            echo "$id"
            return 0
        fi
        id=$parent
    done
    return 1
}

# "median min max" of the numbers on stdin.
stats() {
    sort -g | awk '{ v[NR] = $1 }
        END {
            if (NR == 0) { print "nan nan nan"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            print m, v[1], v[NR]
        }'
}

load_average() {
    cut -d' ' -f1-3 /proc/loadavg
}
