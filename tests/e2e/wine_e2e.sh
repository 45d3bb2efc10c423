#!/usr/bin/env bash
# End-to-end checks of the Windows client under Wine, on the same test desktop
# as the Linux client (Xvfb, openbox, trayer), against the Linux demo backend.
# Usage: wine_e2e.sh WINDOWS_FOLDER BIN_DIR ARTIFACT_DIR SCENARIO
#   WINDOWS_FOLDER  the folder `make windows` lays out
#   BIN_DIR         the Linux build's programs (the demo backend)
# Each scenario runs in a throwaway Wine prefix whose graphics driver is the X
# display, with the real default data folder (C:\ProgramData\Vestrel\).
set -uo pipefail
source "$(dirname "$0")/../support/x_desktop.sh"
source "$(dirname "$0")/e2e_common.sh"

folder=$1
bin=$2
artifacts=$3
scenario=$4
exe="$folder/Vestrel Desktop Notification.exe"
mkdir -p "$artifacts"
work=$(mktemp -d -t vestrel-wine-e2e.XXXXXX)
pids=()

log() { echo "[wine-e2e:$scenario] $*"; }
fail() {
    log "FAIL: $*"
    capture "failure-$scenario"
    cp "$work/client.log" "$artifacts/wine-client-$scenario.log" 2>/dev/null
    for f in client.log backend.err tinyproxy.log msiexec-last.log; do
        [ -s "$work/$f" ] && { log "--- $f"; tail -n 30 "$work/$f"; }
    done
    exit 1
}

cleanup() {
    [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[$i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

capture() {
    import -display "$DISPLAY" -window root "$artifacts/wine-$1.png" 2>/dev/null || true
}

[ -f "$exe" ] || { echo "no Windows client at $exe"; exit 1; }

# --- environment ---------------------------------------------------------

start_x_desktop "$work" || exit 1
unset VESTREL_DATA_DIR QT_QPA_PLATFORM
export WINEDEBUG=-all WINEPREFIX="$work/prefix"
# No Mono or Gecko prompt while the prefix is made; the X display is its
# graphics driver (Wine's default when DISPLAY is set).
WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot -i >/dev/null 2>&1
wineserver -w
data="$WINEPREFIX/drive_c/ProgramData/Vestrel"

start_demo_backend "$bin"

start_client() {
    wine "$exe" --server_url "$base" --zone demo --token demo-token >"$work/client.log" 2>&1 &
    client=$!
    pids+=($client)
}

wait_file() { # PATH TIMEOUT_S
    local deadline=$((SECONDS + $2))
    while ((SECONDS < deadline)); do
        [ -s "$1" ] && return 0
        sleep 0.2
    done
    return 1
}

# Waits for a process of this shell to end and sets exit_code (empty when it
# did not end in time).
wait_exit() { # PID TIMEOUT_S
    local deadline=$((SECONDS + $2))
    exit_code=
    while ((SECONDS < deadline)); do
        if ! kill -0 "$1" 2>/dev/null; then
            wait "$1"
            exit_code=$?
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# The client's icon docked in the tray host. Under Wine the system tray is
# kept by explorer.exe, whose icon windows the tray host embeds: a small,
# mapped explorer.exe window.
tray_icon() {
    local w w_w w_h
    for w in $(xdotool search --onlyvisible --class explorer.exe 2>/dev/null); do
        read -r _ _ w_w w_h < <(outer_geometry "$w")
        if ((w_w < 64 && w_h < 64 && w_w > 4)); then
            echo "$w"
            return 0
        fi
    done
    return 1
}

wait_tray_icon() { # TIMEOUT_S
    local deadline=$((SECONDS + $1)) id
    while ((SECONDS < deadline)); do
        id=$(tray_icon) && { echo "$id"; return 0; }
        sleep 0.3
    done
    return 1
}

# Closes an alert as a user does with the keyboard: Tab leads to Close, Space
# presses it. The keys go out once the pop-up has the focus.
close_alert() { # WINDOW_ID
    local tries
    for tries in 1 2 3; do
        for _ in $(seq 25); do
            xdotool windowactivate "$1" 2>/dev/null || true
            [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && break
            sleep 0.2
        done
        sleep 0.3
        xdotool key --clearmodifiers Tab space
        wait_gone "$1" 5 && return 0
        log "the alert did not close (try $tries)"
    done
    return 1
}

upload_count() { # TITLE
    admin GET /_admin/history | jq --arg t "$1" '[.[] | .body | fromjson | select(.rss_title == $t or .title == $t)] | length'
}

history_rows() { # TITLE
    sqlite3 "$data/history.db" \
        "SELECT COUNT(*) FROM r_s_s_history_item_table WHERE rss_title = '$1'" 2>/dev/null || echo 0
}

# Writes the current user's Internet settings as Windows keeps them: a header
# (version, counter, flags: 1 direct, 2 proxy, 4 script, 8 auto-detect), then
# the proxy list, the bypass list and the script address, each as a length
# and bytes.
internet_settings() { # FLAGS PROXY BYPASS
    local hex
    hex=$(python3 -c '
import struct, sys
flags, proxy, bypass = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode()
blob = struct.pack("<III", 0x46, 1, flags)
for text in (proxy, bypass, b""):
    blob += struct.pack("<I", len(text)) + text
print((blob + bytes(32)).hex())' "$@")
    wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
        /v DefaultConnectionSettings /t REG_BINARY /d "$hex" /f >/dev/null 2>&1 ||
        fail "cannot write the Internet settings"
}

# Proxy requests tinyproxy saw, one line each: "METHOD URL".
start_tinyproxy() {
    proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    cat >"$work/tinyproxy.conf" <<EOF
Port $proxy_port
Listen 127.0.0.1
Timeout 60
LogFile "$work/tinyproxy.log"
LogLevel Connect
MaxClients 20
Allow 127.0.0.1
ConnectPort $port
EOF
    tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
        (echo >"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && return 0
        sleep 0.1
    done
    fail "tinyproxy did not start"
}

proxied() { # PATH-FRAGMENT: how many requests through the proxy named it
    grep -c "Request (file descriptor [0-9]*): [A-Z]* [^ ]*$1" "$work/tinyproxy.log" 2>/dev/null || true
}


# --- the installer package ------------------------------------------------

version=$(sed -n 's/^project(VestrelDesktopNotification VERSION \([0-9.]*\).*/\1/p' \
    "$(dirname "$0")/../../CMakeLists.txt")
root="$(cd "$(dirname "$0")/../.." && pwd)"
msi="$(dirname "$folder")/vestrel-desktop-notification-$version-x64.msi"
installed="$WINEPREFIX/drive_c/Program Files/Vestrel/Desktop Notification"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
run_name='Vestrel Desktop Notification (all users)'

msiexec() { # ARGS...: msiexec, silent, with a log; sets msi_status
    wine msiexec "$@" /qn /l*v 'C:\msiexec.log' >/dev/null 2>&1
    msi_status=$?
    cp "$WINEPREFIX/drive_c/msiexec.log" "$work/msiexec-last.log" 2>/dev/null
    cat "$WINEPREFIX/drive_c/msiexec.log" >>"$work/msiexec.log" 2>/dev/null
}

run_command() { # the machine-wide Run value's command, empty when there is none
    wine reg query "$run_key" /v "$run_name" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$run_name *REG_SZ *//p"
}

# Starts what the Run keys name as a session start does: Wine's wineboot reads
# them and starts each command with CreateProcess.
start_session() {
    wine wineboot >/dev/null 2>&1
    for _ in $(seq 150); do
        client=$(pgrep -f 'Vestrel Desktop Notification.exe' | head -1) && [ -n "$client" ] && return 0
        sleep 0.2
    done
    return 1
}

stop_session() {
    wineserver -k >/dev/null 2>&1
    wineserver -w 2>/dev/null || true
}

shortcut() { # the Start-menu shortcut: the machine's menu, or (Wine) the user's
    find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu" \
        "$WINEPREFIX/drive_c/users" -name 'Vestrel Desktop Notification.lnk' 2>/dev/null | head -1
}

installed_versions() { # DisplayVersion of every installed product named like ours
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | awk '/^HKEY/ { name = ""; ver = "" }
            /DisplayName +REG_SZ +Vestrel Desktop Notification$/ { name = 1 }
            /DisplayVersion +REG_SZ/ { ver = $3 }
            name && ver { print ver; name = ""; ver = "" }'
}

server_value() { # KEY: its value in server.txt
    sed -n "s/^$1: //p" "$data/server.txt" 2>/dev/null | tr -d '\r'
}

# --- scenarios -----------------------------------------------------------

case $scenario in
start_alert_quit)
    configure '.channels[].rss_pull_interval = 1'
    start_client
    wait_file "$data/config.json" 60 || fail "no configuration in C:\\ProgramData\\Vestrel"
    for f in server.txt; do
        [ -e "$data/$f" ] || fail "$f is not in C:\\ProgramData\\Vestrel"
    done
    icon=$(wait_tray_icon 30) || { xwininfo -root -tree >"$artifacts/wine-tree.txt"; fail "no tray icon docked in the tray"; }
    log "tray icon $icon"
    publish 1 "Wine alert"
    id=$(wait_window "Wine alert" 60) || fail "the pop-up did not appear"
    above_and_off_taskbar() {
        local s
        s=$(xprop -id "$id" _NET_WM_STATE)
        [[ $s == *_NET_WM_STATE_ABOVE* && $s == *_NET_WM_STATE_SKIP_TASKBAR* ]]
    }
    poll_until 10 above_and_off_taskbar
    states=$(xprop -id "$id" _NET_WM_STATE)
    [[ $states == *_NET_WM_STATE_ABOVE* ]] || fail "not always on top: $states"
    [[ $states == *_NET_WM_STATE_SKIP_TASKBAR* ]] || fail "shown in the taskbar: $states"
    read -r ax ay aw ah < <(work_area)
    read -r wx wy ww wh < <(outer_geometry "$id")
    log "work area $ax,$ay ${aw}x$ah; pop-up $wx,$wy ${ww}x$wh"
    capture popup
    log "screenshot of the pop-up: $artifacts/wine-popup.png"
    # Windows' idea of the frame (Wine's) and the window manager's differ by
    # a few pixels; a pop-up outside the work area is off by far more.
    slack=8
    ((wx >= ax - slack && wy >= ay - slack && wx + ww <= ax + aw + slack &&
        wy + wh <= ay + ah + slack)) || fail "the pop-up is not inside the work area"
    close_alert "$id" || fail "Close did not close the pop-up"
    for _ in $(seq 100); do
        [ "$(history_rows "Wine alert")" -ge 1 ] && [ "$(upload_count "Wine alert")" -ge 1 ] && break
        sleep 0.2
    done
    [ "$(history_rows "Wine alert")" -ge 1 ] || fail "history.db holds no row for the alert"
    [ "$(upload_count "Wine alert")" -ge 1 ] || fail "the backend received no history record"
    # Quit: the tray menu's last entry, clicked (Wine's pop-up menus do not
    # take the keyboard from the X server).
    read -r tx ty tw th < <(outer_geometry "$icon")
    for tries in 1 2 3; do
        xdotool mousemove $((tx + tw / 2)) $((ty + th / 2)) click 1
        menu=
        for _ in $(seq 25); do
            for w in $(xdotool search --onlyvisible --class "vestrel desktop notification.exe" 2>/dev/null); do
                read -r mx my mw mh < <(outer_geometry "$w")
                ((mw < 400 && mh < 300 && mh > 40)) && { menu=$w; break 2; }
            done
            sleep 0.2
        done
        if [ -n "$menu" ]; then
            xdotool mousemove $((mx + mw / 2)) $((my + mh - 12))
            sleep 0.3
            xdotool click 1
        fi
        wait_exit "$client" 30 && break
        capture "menu-$tries"
        log "the client did not quit (try $tries)"
    done
    [ -n "$exit_code" ] || fail "Quit from the tray menu did not end the client"
    [ "$exit_code" = 0 ] || fail "the client exited with $exit_code"
    ;;
instance_run_guid)
    run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
    for name in "Vestrel" "Vestrel Desktop Notification" "Other Program"; do
        wine reg add "$run" /v "$name" /d 'C:\old.exe' /f >/dev/null 2>&1 || fail "cannot write $name"
    done
    start_client
    wait_file "$data/config.json" 60 || fail "no configuration fetched"
    wine "$exe" >"$work/second.log" 2>&1 &
    second=$!
    wait_exit "$second" 30 || fail "the second instance did not leave"
    [ "$exit_code" = 1 ] || fail "the second instance exited with $exit_code"
    kill -0 "$client" 2>/dev/null || fail "the first instance died"
    values=$(wine reg query "$run" 2>/dev/null | tr -d '\r')
    log "Run values left: $(grep -c REG_ <<<"$values")"
    grep -q '^ *Vestrel  *REG_' <<<"$values" && fail "the Run value Vestrel is still there"
    grep -q 'Vestrel Desktop Notification *REG_' <<<"$values" && fail "the Run value 'Vestrel Desktop Notification' is still there"
    grep -q 'Other Program *REG_' <<<"$values" || fail "another program's Run value was removed"
    guid=$(wine reg query 'HKLM\SOFTWARE\Microsoft\Cryptography' /v MachineGuid 2>/dev/null |
        tr -d '\r' | sed -n 's/.*MachineGuid *REG_SZ *\([^ ]*\).*/\1/p')
    [ -n "$guid" ] || fail "the prefix has no MachineGuid"
    seen=$(admin GET /_admin/requests |
        jq -r '.[] | select(.path | test("/config")) | .query' | grep -o 'uuid=[^&]*' | head -1)
    log "MachineGuid $guid; the backend saw $seen"
    [ "$seen" = "uuid=$guid" ] || fail "the backend saw $seen, not the MachineGuid"
    ;;
proxy)
    # Manual settings: every request goes through the proxy they name.
    configure '.channels[].rss_pull_interval = 1'
    start_tinyproxy
    internet_settings 3 "127.0.0.1:$proxy_port" ""
    start_client
    wait_file "$data/config.json" 60 || fail "no configuration fetched"
    diagnostics=$(wine "$exe" --diagnostics 2>/dev/null | tr -d '\r')
    log "diagnostics: $(grep -e 'System proxy' -e 'Other instance' <<<"$diagnostics" | tr -s ' ' | paste -sd ';')"
    grep -q "System proxy: *.*127.0.0.1:$proxy_port" <<<"$diagnostics" ||
        fail "--diagnostics does not name the proxy"
    grep -q "Other instance: *running" <<<"$diagnostics" ||
        fail "--diagnostics does not see the running client"
    publish 1 "Proxied alert"
    id=$(wait_window "Proxied alert" 60) || fail "the pop-up did not appear"
    close_alert "$id" || fail "Close did not close the pop-up"
    for _ in $(seq 100); do
        (($(proxied notif-history) >= 1)) && break
        sleep 0.2
    done
    log "through the proxy: configuration $(proxied /demo/config), feeds $(proxied /feeds/), history $(proxied notif-history)"
    (($(proxied /demo/config) >= 1)) || fail "the configuration request did not pass through the proxy"
    (($(proxied /feeds/) >= 1)) || fail "no feed request passed through the proxy"
    (($(proxied notif-history) >= 1)) || fail "the history upload did not pass through the proxy"
    direct_before=$(grep -c . "$work/tinyproxy.log" 2>/dev/null || echo 0)
    kill "$client" 2>/dev/null
    wineserver -w 2>/dev/null || true

    # Direct settings: nothing goes through it.
    internet_settings 1 "" ""
    rm -f "$data/config.json"
    start_client
    wait_file "$data/config.json" 60 || fail "no configuration fetched with direct settings"
    expect_quiet_for 3 "no request may go through the proxy"
    after=$(grep -c . "$work/tinyproxy.log" 2>/dev/null || echo 0)
    ((after == direct_before)) || fail "requests went through the proxy with direct settings"
    kill "$client" 2>/dev/null
    wineserver -w 2>/dev/null || true

    # Automatic detection: Wine's WinHTTP has no asynchronous resolver, so the
    # lookup fails; the client goes direct and says so.
    internet_settings 9 "" ""
    diagnostics=$(wine "$exe" --diagnostics 2>/dev/null | tr -d '\r')
    log "with automatic detection: $(grep 'System proxy' <<<"$diagnostics" | tr -s ' ')"
    rm -f "$data/config.json"
    start_client
    wait_file "$data/config.json" 60 || fail "no configuration fetched when the automatic lookup fails"
    after_auto=$(grep -c . "$work/tinyproxy.log" 2>/dev/null || echo 0)
    ((after_auto == after)) || fail "requests went through the proxy when the automatic lookup failed"
    ;;
sound)
    # The second channel of the demo configuration sounds a siren and stays
    # until closed. With ALSA's null output Wine has an audio device: the
    # player runs while the alert shows and is gone once it is closed.
    configure '.channels[].rss_pull_interval = 1'
    player_running() { pgrep -f 'vestrel-sound-player' >/dev/null; }
    ALSA_CONFIG_PATH="$(cd "$(dirname "$0")/../wine" && pwd)/alsa_null_device.conf" start_client
    wait_file "$data/config.json" 60 || fail "no configuration fetched"
    publish 2 "Sounding alert"
    id=$(wait_window "Sounding alert" 60) || fail "the pop-up did not appear"
    for _ in $(seq 50); do
        player_running && break
        sleep 0.2
    done
    player_running || fail "no sound player runs for the sounding channel"
    expect_quiet_for 2 "the looping sound keeps playing while the alert shows"
    player_running || fail "the looping sound stopped while the alert shows"
    close_alert "$id" || fail "Close did not close the alert"
    for _ in $(seq 150); do
        player_running || break
        sleep 0.2
    done
    player_running && fail "the sound player outlived the alert"
    kill "$client" 2>/dev/null
    wineserver -w 2>/dev/null || true

    # Wine's default here has no audio device: the player reports that it
    # failed and ends, and the alert shows silently.
    start_client
    wait_file "$data/config.json" 60 || fail "no configuration fetched"
    publish 2 "Silent alert"
    id=$(wait_window "Silent alert" 60) || fail "the pop-up did not appear without an audio device"
    for _ in $(seq 150); do
        player_running || break
        sleep 0.2
    done
    player_running && fail "a sound player still runs without an audio device"
    xprop -id "$id" >/dev/null 2>&1 || fail "the silent alert went away"
    ;;
msi_install)
    # An administrator's silent install with the connection preset.
    [ -f "$msi" ] || fail "no package at $msi (make msi)"
    hidden=$(msiinfo export "$msi" Property | sed -n 's/^MsiHiddenProperties\t//p' | tr -d '\r')
    [[ ";$hidden;" == *";TOKEN;"* ]] || fail "TOKEN is not among the hidden properties: $hidden"
    msiinfo export "$msi" Registry | grep -q 'CurrentVersion\\Run' &&
        fail "the Run value is a Registry row, which the installer's log prints"
    type=$(msiinfo export "$msi" CustomAction | awk -F'\t' '$1 == "WriteAutoStart" { print $2 }')
    (((type & 8192) != 0)) || fail "the action writing the Run value shows its data in the log ($type)"

    msiexec /i "$(winepath -w "$msi")" SERVER_URL="$base" ZONE=demo TOKEN=demo-token
    [ "$msi_status" = 0 ] || fail "msiexec /i ended with $msi_status"
    for f in "Vestrel Desktop Notification.exe" Qt6Core.dll platforms/qwindows.dll vestrel-sound-player.exe; do
        [ -f "$installed/$f" ] || fail "$f is not under Program Files"
    done
    link=$(shortcut) || true
    [ -n "$link" ] || fail "no Start-menu shortcut"
    log "shortcut: ${link#"$WINEPREFIX/drive_c/"}"
    command=$(run_command)
    log "Run value: ${command//demo-token/<token>}"
    [ -n "$command" ] || fail "no machine-wide Run value"
    grep -a 'Vestrel Desktop Notification setup:' "$work/msiexec.log" | grep -q demo-token &&
        fail "the setup's own log lines show the token"
    [ -d "$data" ] || fail "the installer made no data folder"
    # Wine keeps no access lists on files: what can be seen is that the
    # action granting local users write access ran and succeeded.
    grep -aq 'Vestrel Desktop Notification setup: every local user may write C:\\ProgramData\\Vestrel' \
        "$work/msiexec.log" || fail "the data folder's access was not granted"
    [ "$(installed_versions)" = "$version" ] || fail "installed products: $(installed_versions | paste -sd ' ')"

    start_session || fail "the Run value started no client"
    wait_file "$data/config.json" 60 || fail "the client started from the Run value fetched no configuration"
    [ "$(server_value server_url)" = "$base" ] || fail "server.txt holds server_url '$(server_value server_url)'"
    [ "$(server_value zone)" = demo ] || fail "server.txt holds zone '$(server_value zone)'"
    [ "$(server_value token)" = demo-token ] || fail "server.txt holds another token"
    stop_session

    # Quotes, spaces and backslashes in a property reach the client as one
    # argument: the same package again with another server address repairs
    # the installation and replaces the command. The properties are written
    # as on msiexec's command line (a quote doubled inside a quoted value)
    # and go to the Windows Installer through msi_install_probe, as Wine's
    # msiexec front end drops doubled quotes.
    odd="$base/alerts/a \"quoted\" pa\\th\\"
    typed="SERVER_URL=\"${odd//\"/\"\"}\" ZONE=demo TOKEN=\"demo token\""
    log "properties: $typed"
    wine "$root/build/win64-qt/bin/msi_install_probe.exe" "$(winepath -w "$msi")" "$typed" \
        >"$work/probe.log" 2>&1 || fail "the installation with quotes in SERVER_URL failed: $(cat "$work/probe.log")"
    log "Run value: $(run_command)"
    start_session || fail "the Run value with quotes started no client"
    for _ in $(seq 100); do
        [ "$(server_value server_url)" = "$odd" ] && break
        sleep 0.2
    done
    [ "$(server_value server_url)" = "$odd" ] ||
        fail "the client took server_url '$(server_value server_url)', not '$odd'"
    [ "$(server_value token)" = 'demo token' ] || fail "the token with a space was split"
    [ "$(server_value zone)" = demo ] || fail "server.txt holds zone '$(server_value zone)'"
    ;;
msi_upgrade_remove)
    [ -f "$msi" ] || fail "no package at $msi (make msi)"
    # Without properties: the Run value names the program alone.
    msiexec /i "$(winepath -w "$msi")"
    [ "$msi_status" = 0 ] || fail "msiexec /i ended with $msi_status"
    command=$(run_command)
    log "Run value: $command"
    [[ $command == '"C:\Program Files\Vestrel\Desktop Notification\Vestrel Desktop Notification.exe"' ]] ||
        fail "without properties the Run value is not the bare program: $command"

    # A missing property leaves its option out: no empty zone. The same
    # package again repairs: a file removed since comes back.
    rm -f "$installed/qt.conf"
    msiexec /i "$(winepath -w "$msi")" SERVER_URL="$base" TOKEN=demo-token
    [ -f "$installed/qt.conf" ] || fail "installing the same package again did not repair it"
    [ "$msi_status" = 0 ] || fail "msiexec /i without ZONE ended with $msi_status"
    command=$(run_command)
    [[ $command == *--zone* ]] && fail "ZONE was not given, yet the command names a zone: $command"
    [[ $command == *"--server_url=$base"* ]] || fail "the repair did not take SERVER_URL: $command"

    msiexec /i "$(winepath -w "$msi")" SERVER_URL="$base" ZONE=demo TOKEN=demo-token READONLY=1
    [ "$msi_status" = 0 ] || fail "msiexec /i with the preset ended with $msi_status"
    start_session || fail "the Run value started no client"
    wait_file "$data/config.json" 60 || fail "no configuration fetched"
    [ "$(server_value readonly)" = true ] || fail "READONLY=1 did not reach the client"
    stop_session
    echo "kept by the administrator" >"$data/marker.txt"
    before=$(cd "$data" && find . -type f -name '*.db' -o -name '*.txt' -o -name '*.json' | LC_ALL=C sort | xargs sha256sum)

    # A later version over it: one product, the new files, the data folder as it was,
    # the preset kept.
    later="$work/later"
    cp -r "$folder" "$later"
    echo "2" >"$later/upgrade-marker.txt"
    IFS=. read -r major minor build <<<"$version"
    next="$major.$minor.$((build + 1))"
    bash "$(dirname "$0")/../../scripts/build-msi.sh" --version "$next" --folder "$later" \
        --output "$work/later.msi" >"$work/build-msi.log" 2>&1 || fail "the later package was not built"
    msiexec /i "$(winepath -w "$work/later.msi")"
    [ "$msi_status" = 0 ] || fail "the upgrade ended with $msi_status"
    versions=$(installed_versions | paste -sd ' ')
    log "installed after the upgrade: $versions"
    [ "$versions" = "$next" ] || fail "after the upgrade the installed products are: $versions"
    [ -f "$installed/upgrade-marker.txt" ] || fail "the upgrade did not install the new files"
    [ -f "$installed/Vestrel Desktop Notification.exe" ] || fail "the upgrade lost the program"
    after=$(cd "$data" && find . -type f -name '*.db' -o -name '*.txt' -o -name '*.json' | LC_ALL=C sort | xargs sha256sum)
    [ "$before" = "$after" ] || fail "the upgrade changed the data folder"
    [[ $(run_command) == *"--zone=demo"*"--readonly"* ]] || fail "the upgrade lost the preset: $(run_command)"

    # An older package does not go over a newer one.
    msiexec /i "$(winepath -w "$msi")"
    [ "$msi_status" != 0 ] || fail "the older package installed over the newer one"
    [ "$(installed_versions | paste -sd ' ')" = "$next" ] || fail "the downgrade changed the installed products"

    # Removal: files, shortcut and Run value go; the data folder stays.
    msiexec /x "$(winepath -w "$work/later.msi")"
    [ "$msi_status" = 0 ] || fail "msiexec /x ended with $msi_status"
    left=$(find "$installed" -type f 2>/dev/null | head -3)
    [ -z "$left" ] || fail "files left under Program Files: $left"
    [ -z "$(shortcut)" ] || fail "the Start-menu shortcut is still there"
    [ -z "$(run_command)" ] || fail "the Run value is still there"
    [ -z "$(installed_versions)" ] || fail "the product is still listed as installed"
    after=$(cd "$data" && find . -type f -name '*.db' -o -name '*.txt' -o -name '*.json' | LC_ALL=C sort | xargs sha256sum)
    [ "$before" = "$after" ] || fail "the removal changed the data folder"
    ;;
*)
    echo "unknown scenario $scenario"
    exit 2
    ;;
esac

log "passed"
exit 0
