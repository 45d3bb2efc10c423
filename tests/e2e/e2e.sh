#!/usr/bin/env bash
# End-to-end checks of the real client on a real X display.
# Usage: e2e.sh BIN_DIR ARTIFACT_DIR SCENARIO
# Starts Xvfb (1920x1080; 1366x768 for small_display), openbox, trayer, the demo backend and the client,
# runs one scenario, and stops everything again.
set -uo pipefail
source "$(dirname "$0")/../support/x_desktop.sh"
source "$(dirname "$0")/e2e_common.sh"

bin=$1
artifacts=$2
scenario=$3
mkdir -p "$artifacts"
work=$(mktemp -d -t vestrel-e2e.XXXXXX)
pids=()

log() { echo "[e2e:$scenario] $*"; }
fail() {
    log "FAIL: $*"
    capture "failure-$scenario"
    exit 1
}

cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[$i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

capture() {
    import -display "$DISPLAY" -window root "$artifacts/$1.png" 2>/dev/null || true
}

# --- environment ---------------------------------------------------------

[ "$scenario" = small_display ] && export X_DESKTOP_SIZE=1366x768
start_x_desktop "$work" || exit 1

# A second zone for the scenario that changes the zone in Settings.
backend_args=()
[ "$scenario" = zone_change ] && backend_args=(--zone demo --zone east --token demo-token)
start_demo_backend "$bin" "${backend_args[@]}"

start_client() {
    VESTREL_DATA_DIR="$work/data" "$bin/vestrel-desktop-notification" \
        --server_url "$base" --zone demo --token demo-token >"$work/client.log" 2>&1 &
    client=$!
    pids+=($client)
}

near() { # A B TOLERANCE
    local d=$(($1 - $2))
    ((d < 0)) && d=$((-d))
    ((d <= $3))
}

check_states() { # WINDOW_ID
    local states
    states=$(xprop -id "$1" _NET_WM_STATE)
    [[ $states == *_NET_WM_STATE_ABOVE* ]] || fail "not always on top: $states"
    [[ $states == *_NET_WM_STATE_SKIP_TASKBAR* ]] || fail "shown in the taskbar: $states"
}

upload_count() { # ACTION [TITLE]
    admin GET /_admin/history | jq --arg a "$1" --arg t "${2:-}" \
        '[.[] | .body | fromjson | select(.action == $a and ($t == "" or .rss_title == $t))] | length'
}

requests_to() { # PATH
    admin GET /_admin/requests | jq --arg p "$1" '[.[] | select(.path == $p)] | length'
}

# Whether the backend has answered a request to PATH.
answered() { # PATH
    admin GET /_admin/requests | jq -e --arg p "$1" 'any(.[]; .path == $p and .status != null)' >/dev/null
}

# Whether every request to these PATHs the backend has seen is answered.
all_answered() { # PATH...
    admin GET /_admin/requests | jq -e --args \
        'all(.[]; ((.path | IN($ARGS.positional[])) | not) or .status != null)' "$@" >/dev/null
}

# Starts the client and waits until it has pulled the feed of CHANNEL once:
# what is published from then on comes with one of its next pulls.
start_client_polling() { # CHANNEL
    start_client
    wait_for "the client's first pull of channel $1" 30 answered "/feeds/$1.xml"
}

# Reads the work area into ax ay aw ah and the window's outer rectangle into
# wx wy ww wh.
read_placement() { # WINDOW_ID
    read -r ax ay aw ah < <(work_area)
    read -r wx wy ww wh < <(outer_geometry "$1")
}

# Whether the tray icon shows: the client's small window docked inside the
# tray host. Sets tray.
tray_docked() {
    local w w_w w_h
    tray=
    for w in $(xdotool search --onlyvisible --class vestrel-desktop-notification 2>/dev/null); do
        read -r _ _ w_w w_h < <(outer_geometry "$w")
        if ((w_w < 64 && w_h < 64)); then tray=$w; return 0; fi
    done
    return 1
}

# Waits for the tray icon and sets tray and tx ty tw th.
find_tray() {
    wait_for "the tray icon" 30 tray_docked
    read -r tx ty tw th < <(outer_geometry "$tray")
}

# Whether the client's tray menu is showing: its one visible window, besides
# the tray icon, that the window manager does not manage.
menu_shown() {
    local w
    for w in $(xdotool search --onlyvisible --class vestrel-desktop-notification 2>/dev/null); do
        [ "$w" = "$tray" ] && continue
        xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' && return 0
    done
    return 1
}

# Clicks the tray icon with BUTTON and waits until the menu shows (a click can
# be lost while the previous page is still going away).
open_tray_menu() { # BUTTON
    local tries
    for tries in 1 2 3; do
        xdotool mousemove $((tx + tw / 2)) $((ty + th / 2)) click "$1"
        poll_until 5 menu_shown && return 0
        log "the tray menu did not show (try $tries)"
    done
    return 1
}

# Opens the tray menu and chooses the entry DOWNS lines down.
choose_entry() { # DOWNS
    open_tray_menu 1 || fail "the tray menu did not open"
    pause_for 0.3 "the menu takes the keyboard just after it maps, which X tells no other client"
    for _ in $(seq "$1"); do xdotool key Down; done
    xdotool key Return
}

# A right click on the tray icon: it puts a page away and opens the menu,
# which Escape closes again.
right_click_tray() {
    open_tray_menu 3 || fail "a right click on the tray icon opened no menu"
    pause_for 0.3 "the menu takes the keyboard just after it maps, which X tells no other client"
    xdotool key Escape
}

# The AT-SPI bus and the client's accessibility, for scenarios that act on
# widgets by their accessible names.
start_accessibility() {
    eval "$(dbus-launch --sh-syntax)"
    pids+=("$DBUS_SESSION_BUS_PID")
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
    pids+=($!)
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}

atspi() { # COMMAND NAME
    /usr/bin/python3 "$(dirname "$0")/atspi_driver.py" "$@"
}

# Records the AT-SPI events of the next SECONDS in $work/events.txt, from
# the moment this returns.
start_atspi_listener() { # SECONDS
    /usr/bin/python3 "$(dirname "$0")/atspi_listener.py" "$1" >"$work/events.txt" 2>"$work/listener.err" &
    pids+=($!)
    poll_until 10 grep -qs '^listening' "$work/events.txt" ||
        fail "the AT-SPI listener did not start: $(cat "$work/listener.err")"
}

# How many times an object named NAME has taken the AT-SPI focus.
focus_count() { # NAME
    awk -F '\t' -v name="$1" '$1 == "focus:" && $3 == name { n++ } END { print n + 0 }' "$work/events.txt"
}

# --- scenarios -----------------------------------------------------------

case $scenario in
bottom_right)
    configure '.channels[].rss_pull_interval = 1'
    start_client_polling 1
    publish 1 "Bottom right alert"
    id=$(wait_window "Bottom right alert" 30) || fail "the pop-up did not appear"
    in_corner() {
        read_placement "$id"
        near $((wx + ww)) $((ax + aw)) 2 && near $((wy + wh)) $((ay + ah)) 2 && near "$ww" 800 2 &&
            near "$wh" 540 2
    }
    poll_until 10 in_corner
    check_states "$id"
    read_placement "$id"
    log "work area $ax,$ay ${aw}x$ah; window $wx,$wy ${ww}x$wh"
    near $((wx + ww)) $((ax + aw)) 2 || fail "right edge $((wx + ww)) is not at $((ax + aw))"
    near $((wy + wh)) $((ay + ah)) 2 || fail "bottom edge $((wy + wh)) is not at $((ay + ah))"
    near "$ww" 800 2 || fail "width $ww is not 800"
    near "$wh" 540 2 || fail "height $wh is not 540"
    capture popup
    uploaded() { [ "$(upload_count displayed)" -ge 1 ]; }
    poll_until 10 uploaded
    [ "$(upload_count displayed)" -ge 1 ] || fail "no displayed record reached the backend"
    rows=$(sqlite3 "$work/data/history.db" \
        "SELECT COUNT(*) FROM r_s_s_history_item_table WHERE action = 'displayed' AND rss_title = 'Bottom right alert'")
    [ "$rows" = 1 ] || fail "history.db holds $rows displayed rows for the alert"
    ;;
half_screen)
    configure '.channels[].rss_pull_interval = 1 | .channels[0].notification_window_config.dynamic_window_width = 50 | .channels[0].notification_window_config.dynamic_window_height = 50'
    start_client_polling 1
    publish 1 "Half screen alert"
    id=$(wait_window "Half screen alert" 30) || fail "the pop-up did not appear"
    # Percentages are of the display's visible area (the work area).
    half_size() {
        read_placement "$id"
        near "$ww" $((aw / 2)) 4 && near "$wh" $((ah / 2)) 4
    }
    poll_until 10 half_size
    read_placement "$id"
    log "work area $ax,$ay ${aw}x$ah; window $wx,$wy ${ww}x$wh"
    near "$ww" $((aw / 2)) 4 || fail "width $ww is not half of $aw"
    near "$wh" $((ah / 2)) 4 || fail "height $wh is not half of $ah"
    ;;
full_screen_close_and_next)
    configure '.channels[].rss_pull_interval = 1'
    start_client_polling 2
    publish 2 "First emergency"
    publish 2 "Second emergency"
    # Either may come first.
    id=$(wait_window "(First|Second) emergency" 30) || fail "the pop-up did not appear"
    covering() {
        read_placement "$id"
        near "$ww" "$aw" 4 && near "$wh" "$ah" 4
    }
    poll_until 10 covering
    check_states "$id"
    read_placement "$id"
    log "work area $ax,$ay ${aw}x$ah; window $wx,$wy ${ww}x$wh"
    near "$ww" "$aw" 4 && near "$wh" "$ah" 4 || fail "the window does not cover the work area"
    first=$(xdotool getwindowname "$id")
    xdotool windowactivate --sync "$id" 2>/dev/null || true
    # Keys typed while the pop-up takes the focus do not dismiss it.
    xdotool key --clearmodifiers space Return
    expect_quiet_for 1 "stray keys must not dismiss the alert"
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$first" ] || fail "a stray key dismissed the alert"
    # Tab leads to Close; Space presses it.
    xdotool key --clearmodifiers Tab space
    next="First emergency"
    [ "$first" = "First emergency" ] && next="Second emergency"
    titled() { [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ]; }
    poll_until 20 titled "$next"
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$next" ] || fail "the next alert did not follow the closed one"
    ;;
auto_close)
    configure '.channels[].rss_pull_interval = 1 | .channels[0].notification_window_config.auto_close_interval = 3'
    start_client_polling 1
    publish 1 "Auto close alert"
    id=$(wait_window "Auto close alert" 30) || fail "the pop-up did not appear"
    wait_gone "$id" 15 || fail "the pop-up did not close by itself"
    ;;
work_area_changed)
    # The alert shows bottom right of the work area, above the tray. When the
    # tray, and its strut with it, goes away, the alert is placed again at the
    # bottom of the larger work area.
    configure '.channels[].rss_pull_interval = 1'
    start_client_polling 1
    publish 1 "Moving alert"
    id=$(wait_window "Moving alert" 30) || fail "the pop-up did not appear"
    on_bottom() {
        read_placement "$id"
        near $((wy + wh)) $((ay + ah)) 2
    }
    poll_until 10 on_bottom
    read_placement "$id"
    log "before: work area $ax,$ay ${aw}x$ah; window $wx,$wy ${ww}x$wh"
    near $((wy + wh)) $((ay + ah)) 2 || fail "bottom edge $((wy + wh)) is not at $((ay + ah))"
    kill "$desktop_tray"
    on_screen_bottom() {
        read_placement "$id"
        ((ah == 1080)) && near $((wy + wh)) 1080 2
    }
    poll_until 10 on_screen_bottom
    log "after: work area $ax,$ay ${aw}x$ah; window $wx,$wy ${ww}x$wh"
    capture moved
    ((ah == 1080)) || fail "the work area did not grow to the whole screen ($ah)"
    near $((wy + wh)) 1080 2 || fail "bottom edge $((wy + wh)) is not at 1080"
    near $((wx + ww)) $((ax + aw)) 2 || fail "right edge $((wx + ww)) is not at $((ax + aw))"
    near "$ww" 800 2 && near "$wh" 540 2 || fail "size ${ww}x$wh is not 800x540"
    [ "$(xdotool getwindowname "$id")" = "Moving alert" ] || fail "the alert did not stay"
    ;;
screen_reader)
    # A screen reader's view through AT-SPI: the alert shows as an object with
    # the alert role, the item's title as its name and the description's plain
    # text as its description, and takes the focus; the countdown's name does
    # not change every second.
    start_accessibility
    configure '.channels[].rss_pull_interval = 1'
    start_atspi_listener 120
    start_client_polling 1
    publish 1 "Screen reader alert"
    wait_window "Screen reader alert" 30 >/dev/null || fail "the pop-up did not appear"
    alert=$'\talert\tScreen reader alert\tEnd-to-end Screen reader alert'
    poll_until 10 grep -q "^focus:$alert" "$work/events.txt"
    expect_quiet_for 5 "the countdown ticks every second, its accessible name must not change with it"
    cp "$work/events.txt" "$artifacts/screen_reader-events.txt"
    grep -q "^object:state-changed:showing$alert" "$work/events.txt" ||
        fail "no alert with its title and plain description was shown to AT-SPI"
    grep -q "^focus:$alert" "$work/events.txt" || fail "the alert did not take the AT-SPI focus"
    countdown=$(grep -c $'^object:property-change:accessible-name\tlabel\tCloses ' "$work/events.txt" || true)
    ((countdown <= 2)) || fail "the countdown's name changed $countdown times within seconds"
    ;;
tray_pages)
    # Each page the tray menu opens, as a user opens it: a left click on the
    # tray icon, the entry chosen with the keyboard. The window takes the
    # page's size, centred in the work area; a right click hides it again
    # (and opens the menu, closed with Escape).
    start_client
    find_tray
    read -r ax ay aw ah < <(work_area)
    # A page's geometry: its size, centred in the work area.
    page_in_place() { # PW PH
        read -r wx wy ww wh < <(outer_geometry "$id")
        near "$ww" "$1" 2 && near "$wh" "$2" 2 && near $((wx + ww / 2)) $((ax + aw / 2)) 3 &&
            near $((wy + wh / 2)) $((ay + ah / 2)) 3
    }
    # Each page three times: a page placed before the window manager had
    # reported its frame came out a title bar's height too high now and then.
    for page in "Settings 1 800 680" "History 2 1050 800" "About 3 800 660" \
        "Settings 1 800 680" "History 2 1050 800" "About 3 800 660" \
        "Settings 1 800 680" "History 2 1050 800" "About 3 800 660"; do
        read -r name downs pw ph <<<"$page"
        choose_entry "$downs"
        id=$(wait_window "Desktop Notification" 15) || fail "$name did not open"
        # The geometry settles once the window manager has reported the frame.
        poll_until 10 page_in_place "$pw" "$ph"
        expect_quiet_for 1.5 "the page must stay where it settled"
        read -r wx wy ww wh < <(outer_geometry "$id")
        log "$name: window $wx,$wy ${ww}x$wh"
        near "$ww" "$pw" 2 && near "$wh" "$ph" 2 || fail "$name is ${ww}x$wh, not ${pw}x$ph"
        near $((wx + ww / 2)) $((ax + aw / 2)) 3 || fail "$name is not centred horizontally"
        near $((wy + wh / 2)) $((ay + ah / 2)) 3 || fail "$name is not centred vertically"
        capture "page-$name"
        right_click_tray
        wait_gone "$id" 10 || fail "a right click on the tray icon did not hide $name"
    done
    ;;
zone_change)
    # The user path through Settings: a zone the backend does not know is
    # refused (the row says so, to screen readers as well, and alerts keep
    # coming from the zone in effect); a known one is taken, and only its
    # channels are polled from then on. On the way, an alert over a full-screen
    # application stays on top, on screen after a right click on the tray icon,
    # and comes back at once when the window manager minimises it.
    start_accessibility
    start_atspi_listener 170
    start_client
    find_tray
    choose_entry 1
    page=$(wait_window "Desktop Notification" 15) || fail "Settings did not open"
    change_zone() { # ZONE
        local focused
        focused=$(focus_count "Zone Code")
        # The button is there once Settings is built (and again once its
        # accessible tree has been read).
        wait_for "an Edit Zone Code button to press" 15 atspi press "Edit Zone Code"
        zone_field_focused() { (($(focus_count "Zone Code") > focused)); }
        wait_for "the zone field to take the keyboard focus" 10 zone_field_focused
        xdotool key --clearmodifiers ctrl+a
        xdotool type --delay 20 "$1"
        atspi press "Confirm Zone Code" || fail "no confirm button for the zone"
    }
    change_zone nowhere
    note=
    zone_refused() { note=$(atspi label "Zone Code") && [[ $note == *"refused this zone"* ]]; }
    poll_until 10 zone_refused
    log "zone row after the refusal: $note"
    [[ $note == *$'\t'*"refused this zone"* ]] ||
        fail "the zone row does not tell, also to screen readers, that the zone was refused: $note"
    [ "$(requests_to /nowhere/config/)" -ge 1 ] || fail "the refused zone was never tried"
    grep -q '^zone: demo' "$work/data/server.txt" || fail "server.txt changed: $(cat "$work/data/server.txt")"
    capture zone-refused
    right_click_tray
    wait_gone "$page" 10 || fail "a right click on the tray icon did not put Settings away"

    # An application in full screen below the alert.
    xeyes -geometry 400x300+100+100 &
    pids+=($!)
    eyes=$(wait_window xeyes 10) || fail "xeyes did not start"
    /usr/bin/python3 "$(dirname "$0")/x_wm_state.py" "$eyes" FULLSCREEN
    full_screen() { xprop -id "$eyes" _NET_WM_STATE | grep -q FULLSCREEN; }
    poll_until 5 full_screen
    xprop -id "$eyes" _NET_WM_STATE | grep -q FULLSCREEN || fail "xeyes did not go full screen"

    publish 2 "Still the demo zone"
    id=$(wait_window "Still the demo zone" 30) || fail "no alert from the zone in effect after the refusal"
    above_eyes() {
        stacking=$(xprop -root _NET_CLIENT_LIST_STACKING)
        [[ ${stacking##*"$(printf '0x%x' "$eyes")"} == *"$(printf '0x%x' "$id")"* ]]
    }
    poll_until 10 above_eyes
    check_states "$id"
    stacking=$(xprop -root _NET_CLIENT_LIST_STACKING)
    [[ ${stacking##*"$(printf '0x%x' "$eyes")"} == *"$(printf '0x%x' "$id")"* ]] ||
        fail "the alert is not above the full-screen application: $stacking"
    # The alert asks the window manager not to offer minimising or maximising
    # (motif function hints: flags bit 0, minimise 0x8, maximise 0x10). Openbox
    # still offers minimising (it ignores those two functions), hence the
    # check below that a minimised alert comes back.
    log "alert's allowed actions: $(xprop -id "$id" _NET_WM_ALLOWED_ACTIONS)"
    read -r mwm_flags mwm_functions _ < <(xprop -id "$id" _MOTIF_WM_HINTS |
        sed -n 's/.*= \(0x[0-9a-f]*\), \(0x[0-9a-f]*\),.*/\1 \2/p')
    [ -n "$mwm_functions" ] && ((mwm_flags & 1)) && ! ((mwm_functions & 0x18)) ||
        fail "the alert does not ask to be kept from minimising: $(xprop -id "$id" _MOTIF_WM_HINTS)"
    # A right click on the tray icon leaves the alert on screen.
    right_click_tray
    expect_quiet_for 1 "a right click on the tray icon must leave the alert on screen"
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' || fail "a right click hid the alert"
    # What the window manager does to the alert, as it happens (it may be
    # undone before a look at the window would see it).
    stdbuf -oL xprop -spy -id "$id" WM_STATE _NET_WM_STATE >"$work/alert-states.txt" 2>/dev/null &
    pids+=($!)
    wait_for "xprop to watch the alert" 10 grep -q 'window state:' "$work/alert-states.txt"
    # Minimised anyway (by the window manager), it is shown again at once.
    xdotool windowminimize "$id"
    wait_for "the window manager to minimise the alert" 10 grep -q 'window state: Iconic' "$work/alert-states.txt"
    viewable=
    alert_viewable() { xwininfo -id "$id" | grep -q 'Map State: IsViewable'; }
    poll_until 5 alert_viewable && viewable=1
    [ -n "$viewable" ] || fail "the minimised alert did not come back"
    # So does a shaded one.
    /usr/bin/python3 "$(dirname "$0")/x_wm_state.py" "$id" SHADED
    wait_for "the window manager to shade the alert" 10 grep -q '_NET_WM_STATE_SHADED' "$work/alert-states.txt"
    unshaded() { ! xprop -id "$id" _NET_WM_STATE | grep -q SHADED; }
    poll_until 5 unshaded
    xprop -id "$id" _NET_WM_STATE | grep -q SHADED && fail "the shaded alert stays shaded"
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' || fail "the shaded alert is not viewable"
    capture alert-over-full-screen
    xdotool windowactivate --sync "$id" 2>/dev/null || true
    xdotool key --clearmodifiers Tab space
    wait_gone "$id" 10 || fail "the alert could not be closed"

    choose_entry 1
    page=$(wait_window "Desktop Notification" 15) || fail "Settings did not open again"
    change_zone east
    poll_until 15 grep -q '^zone: east' "$work/data/server.txt"
    grep -q '^zone: east' "$work/data/server.txt" || fail "the known zone was not taken"
    note=$(atspi label "Zone Code") && fail "the zone row still shows a note: $note"
    right_click_tray
    wait_gone "$page" 10 || fail "Settings did not go away"
    # The count starts once the old zone's last pulls are answered.
    wait_for "the old zone's last pulls to be answered" 10 all_answered /feeds/1.xml /feeds/2.xml
    demo_pulls=$(( $(requests_to /feeds/1.xml) + $(requests_to /feeds/2.xml) ))
    publish 1 "Left behind in demo"
    publish 1001 "East alert"
    id=$(wait_window "East alert" 30) || fail "no alert from the new zone"
    expect_quiet_for 12 "the old zone's feeds must not be pulled (they were every 10 s)"
    after=$(( $(requests_to /feeds/1.xml) + $(requests_to /feeds/2.xml) ))
    ((after == demo_pulls)) || fail "the old zone's feeds were pulled $((after - demo_pulls)) times after the change"
    [ "$(requests_to /feeds/1002.xml)" -ge 1 ] || fail "the new zone's second channel is not polled"
    wait_window "Left behind in demo" 1 >/dev/null && fail "the old zone's alert was shown"
    [ "$(upload_count displayed "Left behind in demo")" = 0 ] || fail "the old zone's alert was reported"
    ;;
small_display)
    # On a 768-high display every page fits the work area: the pages too tall
    # for it, the configuration viewer among them, take the display's size
    # / 1.2, centred, their title bars on the screen.
    start_accessibility
    start_client
    find_tray
    read -r ax ay aw ah < <(work_area)
    fits() { # NAME WIDTH HEIGHT
        local id=$1 w=$2 h=$3
        settled() {
            read -r wx wy ww wh < <(outer_geometry "$id")
            near "$ww" "$w" 2 && near "$wh" "$h" 2 && ((wy >= ay && wy + wh <= ay + ah))
        }
        poll_until 10 settled
        log "window $wx,$wy ${ww}x$wh in the work area $ax,$ay ${aw}x$ah"
        near "$ww" "$w" 2 && near "$wh" "$h" 2 && ((wx >= ax && wy >= ay)) &&
            ((wx + ww <= ax + aw && wy + wh <= ay + ah))
    }
    choose_entry 2
    id=$(wait_window "Desktop Notification" 15) || fail "History did not open"
    fits "$id" $((1366 * 10 / 12)) $((ah * 10 / 12)) || fail "History does not fit the work area"
    right_click_tray
    wait_gone "$id" 10 || fail "History did not go away"
    choose_entry 1
    id=$(wait_window "Desktop Notification" 15) || fail "Settings did not open"
    fits "$id" 800 680 || fail "Settings does not fit the work area"
    atspi press "Show Configuration Details" || fail "no Show Configuration Details button"
    viewer_shown() { atspi label "Configuration Details" >/dev/null; }
    wait_for "the configuration viewer" 15 viewer_shown
    id=$(wait_window "Desktop Notification" 15) || fail "the configuration viewer did not open"
    fits "$id" $((1366 * 10 / 12)) $((ah * 10 / 12)) ||
        fail "the configuration viewer does not fit the work area"
    capture small-display-viewer
    ;;
single_instance)
    start_client
    # Up, and holding the single-instance guard, once its tray icon shows.
    find_tray
    kill -0 "$client" 2>/dev/null || fail "the first client is not running"
    VESTREL_DATA_DIR="$work/data2" timeout 20 "$bin/vestrel-desktop-notification" >/dev/null 2>&1
    rc=$?
    [ "$rc" -eq 1 ] || fail "a second client exited with $rc, not 1"
    kill -0 "$client" 2>/dev/null || fail "the first client died"
    ;;
*)
    echo "unknown scenario $scenario"
    exit 2
    ;;
esac

log "passed"
exit 0
