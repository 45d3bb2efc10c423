# Sourced by the end-to-end scripts (e2e.sh for the Linux client, wine_e2e.sh
# for the Windows client under Wine): the demo backend and what the scenarios
# read off the X desktop. The sourcing script defines log, fail, work and pids.

# Bounded waits on events, and the few periods where real time has to pass.
#
# poll_until TIMEOUT_S CMD... runs CMD every 0.2 s until it succeeds (status
# 0) or TIMEOUT_S whole seconds have passed (status 1).
poll_until() {
    local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
    shift
    until "$@"; do
        ((${EPOCHREALTIME//[!0-9]/} < deadline)) || return 1
        sleep 0.2
    done
}

# wait_for WHAT TIMEOUT_S CMD... is poll_until for a step the scenario cannot
# go on without: it fails the scenario, naming WHAT, when the time runs out.
wait_for() {
    local what=$1 timeout=$2
    shift 2
    poll_until "$timeout" "$@" || fail "waited ${timeout} s in vain for $what"
}

# expect_quiet_for SECONDS REASON: a period in which something must NOT
# happen; the checks after it look for what would have.
expect_quiet_for() {
    log "quiet for $1 s: $2"
    sleep "$1"
}

# pause_for SECONDS REASON: real time has to pass, for a change that nothing
# a script can watch reports.
pause_for() {
    sleep "$1"
}

# Starts the demo backend on a free loopback port: start_demo_backend BIN
# [BACKEND-ARGS...]. Sets port and base.
start_demo_backend() {
    local bin=$1
    shift
    "$bin/vestrel-demo-backend" --port 0 "$@" >"$work/backend.out" 2>"$work/backend.err" &
    pids+=($!)
    wait_for "the demo backend to listen" 10 grep -qs '^listening on ' "$work/backend.out"
    port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$work/backend.out" | head -1)
    [ -n "$port" ] || fail "demo backend did not start"
    base="http://127.0.0.1:$port"
}

admin() { # METHOD PATH [BODY]
    curl -s -X "$1" "$base$2" -H 'content-type: application/json' ${3:+-d "$3"}
}

configure() { # JQ_FILTER: edits the configuration the backend serves
    local config
    config=$(admin GET /_admin/config | jq -c "$1") || fail "bad edit $1"
    admin PUT /_admin/config "$config" >/dev/null
}

publish() { # CHANNEL TITLE
    admin POST /_admin/publish "{\"channel\": $1, \"title\": \"$2\", \"description\": \"<p>End-to-end <b>$2</b></p>\"}" >/dev/null
}

# Outer rectangle (frame included) of a client window: x y w h
outer_geometry() {
    local id=$1 x y w h l r t b info
    info=$(xwininfo -id "$id")
    x=$(sed -n 's/.*Absolute upper-left X: *\(-\?[0-9]*\).*/\1/p' <<<"$info")
    y=$(sed -n 's/.*Absolute upper-left Y: *\(-\?[0-9]*\).*/\1/p' <<<"$info")
    w=$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$info")
    h=$(sed -n 's/.*Height: *\([0-9]*\).*/\1/p' <<<"$info")
    read -r l r t b < <(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)/\1 \2 \3 \4/p')
    l=${l:-0} r=${r:-0} t=${t:-0} b=${b:-0}
    echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}

# Work area of the first desktop: x y w h
work_area() {
    xprop -root _NET_WORKAREA | sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\).*/\1 \2 \3 \4/p'
}
