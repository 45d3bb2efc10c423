# Sourced by the end-to-end scripts (e2e.sh for the Linux client, wine_e2e.sh
# for the Windows client under Wine): the demo backend and what the scenarios
# read off the X desktop. The sourcing script defines fail, work and pids.

# Starts the demo backend on a free loopback port: start_demo_backend BIN
# [BACKEND-ARGS...]. Sets port and base.
start_demo_backend() {
    local bin=$1
    shift
    "$bin/vestrel-demo-backend" --port 0 "$@" >"$work/backend.out" 2>"$work/backend.err" &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q '^listening on ' "$work/backend.out" 2>/dev/null && break
        sleep 0.1
    done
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
