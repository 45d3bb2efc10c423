# shellcheck shell=bash
# The X desktop of the end-to-end tests and the pop-up benchmarks (sourced):
# Xvfb at 1920x1080 (or X_DESKTOP_SIZE, as WIDTHxHEIGHT), openbox (it honours always-on-top and skip-taskbar) and a
# trayer tray docked at the bottom right with a strut, so that the work area
# excludes it.
#
# wait_window TITLE [TIMEOUT_S] and wait_gone WINDOW_ID TIMEOUT_S wait for a
# window to appear or to be unmapped (polling every $POLL seconds, default 0.2).
#
# start_x_desktop WORK
#   Logs go to WORK; every process started is appended to the caller's `pids`
#   array. Exports DISPLAY, QT_QPA_PLATFORM=xcb and a private XDG_RUNTIME_DIR.
#   Returns 1, with the logs on stderr, when the display or the desktop on it
#   (the work area without the tray) did not come up. The tray's process id is
#   left in desktop_tray.
start_x_desktop() {
    local work=$1 display
    exec 3>"$work/displayfd"
    # -noreset: by default the server resets whenever its last client leaves,
    # and a client connecting during that reset fails (the readiness probes
    # below connect and leave before openbox and trayer are connected).
    local size=${X_DESKTOP_SIZE:-1920x1080}
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    for _ in $(seq 100); do
        [[ -s $work/displayfd ]] && break
        sleep 0.1
    done
    display=$(head -1 "$work/displayfd")
    if [[ -z $display ]]; then
        echo "Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$display"
    export QT_QPA_PLATFORM=xcb
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

    openbox >"$work/openbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    # Ready once the window manager has taken the tray's strut out of the work
    # area: windows placed before that would be placed on the whole screen.
    # The tray is started again when its strut has not shown after 10 s (it
    # has been seen to come up without one, or not at all, on a loaded CI
    # machine); three tries in all.
    local height tray attempt
    for attempt in 1 2 3; do
        trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 \
            --SetDockType true --SetPartialStrut true --transparent false \
            >>"$work/trayer.log" 2>&1 &
        tray=$!
        pids+=("$tray")
        for _ in $(seq 100); do
            height=$(xprop -root _NET_WORKAREA 2>/dev/null |
                sed -n 's/.*= [0-9]*, [0-9]*, [0-9]*, \([0-9]*\).*/\1/p')
            if [[ -n $height ]] && ((height < ${size#*x})); then
                desktop_tray=$tray
                return 0
            fi
            sleep 0.1
        done
        {
            echo "attempt $attempt: no tray strut after 10 s (work area height: ${height:-none});" \
                "tray process $(kill -0 "$tray" 2>/dev/null && echo running || echo gone)"
            xprop -root _NET_CLIENT_LIST 2>&1
        } >>"$work/desktop.log"
        kill "$tray" 2>/dev/null || true
        wait "$tray" 2>/dev/null || true
    done
    echo "the desktop did not come up (work area height: ${height:-none}):" >&2
    cat "$work/desktop.log" "$work/openbox.log" "$work/trayer.log" >&2
    return 1
}

# A visible window with exactly this title; prints its id.
wait_window() { # TITLE [TIMEOUT_S]
    local deadline=$((SECONDS + ${2:-30})) id
    while ((SECONDS < deadline)); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep "${POLL:-0.2}"
    done
    return 1
}

# Waits until the window is no longer mapped.
wait_gone() { # WINDOW_ID TIMEOUT_S
    local deadline=$((SECONDS + $2))
    while ((SECONDS < deadline)); do
        xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
        sleep "${POLL:-0.2}"
    done
    return 1
}
