#!/usr/bin/env bash
# Resident memory of the client around its pop-ups.
#
# (a) Idle against shown: VmRSS of the client
#     - idle, nothing configured, offscreen: the start-up benchmark's figure
#       (empty data folder, private XDG_CONFIG_HOME, SETTLE s after start),
#       median of IDLE_RUNS runs;
#     - idle, nothing configured, on the benchmark's X display (xcb, with the
#       tray icon docked in trayer), median of IDLE_RUNS runs;
#     - configured and polling the demo backend, before its first alert;
#     - while a pop-up with a 5 KB HTML description is shown (sampled during
#       the first 3 s it is up; the largest sample is the figure).
# (b) 200 alerts: a fresh client, channel 1 polled every second, pop-ups that
#     close themselves after 1 s. The first alert is shown and closed alone and
#     the client left idle for 2 s: that VmRSS is the reference. The other 199
#     are published in batches whenever fewer than 5 wait, so the queue keeps
#     working. Every alert has to be shown: the run counts the "displayed"
#     history uploads at the backend and the pop-up frames mapped on the X
#     server. VmRSS is sampled along the way and 3 s and 10 s after the last
#     alert closed.
#
# With CONTROL=1, a control run follows: the same client and polling with no
# alert, for as long as (b) took, VmRSS sampled five times.
#
# With SMAPS=N, the N largest resident mappings (grouped by file; anonymous
# memory by kind) of the idle xcb client and of the client showing the 5 KB
# pop-up are listed after (a).
#
# Usage: bench/popup_memory.sh [build-dir]    (default: build/release)
#   ALERTS=200 (0: only (a)) IDLE_RUNS=5 SETTLE=1.0 CONTROL=0 SMAPS=0 ISOLATE=1 KEEP_WORK=
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
bin=$build/bin
alerts=${ALERTS:-200}
idle_runs=${IDLE_RUNS:-5}
settle=${SETTLE:-1.0}

source "$root/bench/popup_env.sh"

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# VmRSS, RssAnon and RssFile in KiB.
rss_parts() { # PID
    awk '/^VmRSS:/ { r = $2 } /^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 }
         END { print r, a, f }' "/proc/$1/status"
}

# Resident KiB per mapping of a process, grouped by file (anonymous mappings by
# their kind), largest first: "KiB name" lines.
rss_by_mapping() { # PID
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anonymous]" }
         /^Rss:/ { rss[name] += $2 }
         END { for (n in rss) if (rss[n] > 0) print rss[n], n }' "/proc/$1/smaps" | sort -rn
}

# VmRSS in KiB of the client started with nothing configured, once idle.
idle_rss() { # QPA
    local pid rss
    rm -rf "$work/idle-data" "$work/idle-config"
    mkdir -p "$work/idle-config"
    QT_QPA_PLATFORM=$1 VESTREL_DATA_DIR=$work/idle-data XDG_CONFIG_HOME=$work/idle-config \
        "$bin/vestrel-desktop-notification" >/dev/null 2>&1 &
    pid=$!
    sleep "$settle"
    rss=$(rss_kib "$pid") || true
    [[ -n $rss ]] || die "the idle client ($1) did not stay running"
    [[ -f $work/idle-data/server.txt ]] || die "the idle client ($1) had not finished start-up"
    [[ ${SMAPS:-0} == 0 ]] || rss_by_mapping "$pid" >"$work/smaps.idle-$1"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "$rss"
}

# Serves channel 1 polled every second, its pop-ups closing themselves after
# AUTO_CLOSE s, starts a client in DATA_DIR and gives it SETTLE s.
start_polling_client() { # DATA_DIR AUTO_CLOSE SETTLE
    configure ".channels[0].rss_pull_interval = 1
             | .channels[0].notification_window_config.auto_close = true
             | .channels[0].notification_window_config.auto_close_interval = $2"
    start_client "$1"
    sleep "$3"
    kill -0 "$client" 2>/dev/null || die "the client did not stay running"
}

# A 5 KB alert description in the HTML feeds carry: headings, paragraphs,
# inline markup, a link, a list and a table.
html_5k() {
    local html='<h2>Severe weather warning</h2>' i=1
    while ((${#html} < 4600)); do
        html+="<p>Section $i: <b>strong winds</b> of up to <i>110 km/h</i> are expected this"
        html+=" afternoon. Secure loose objects, avoid travel where you can and follow the"
        html+=" <a href=\"https://alerts.example/region/$i\">regional guidance</a>.</p>"
        html+="<ul><li>Stay indoors</li><li>Keep away from trees</li></ul>"
        html+="<table border=\"1\"><tr><th>Area</th><th>Level</th></tr>"
        html+="<tr><td>North $i</td><td>Amber</td></tr></table>"
        i=$((i + 1))
    done
    html+='<p>Issued by the demo zone.'
    while ((${#html} + 4 < 5120)); do
        html+=' .'
    done
    printf '%s</p>' "$html"
}

echo "load average before: $(load_average)"
start_display
start_backend

# --- (a) ---------------------------------------------------------------------

: >"$work/idle.offscreen"
: >"$work/idle.xcb"
idle_rss offscreen >/dev/null # warm-up
for ((i = 1; i <= idle_runs; i++)); do
    idle_rss offscreen >>"$work/idle.offscreen"
    idle_rss xcb >>"$work/idle.xcb"
done
read -r idle_off idle_off_min idle_off_max < <(stats <"$work/idle.offscreen")
read -r idle_xcb idle_xcb_min idle_xcb_max < <(stats <"$work/idle.xcb")

start_polling_client "$work/data-a" 60 3
read -r before before_anon before_file < <(rss_parts "$client")
[[ ${SMAPS:-0} == 0 ]] || rss_by_mapping "$client" >"$work/smaps.before"

description=$(html_5k)
publish 1 "Five kilobyte alert" "$description"
id=$(wait_window "Five kilobyte alert" 15) || die "the 5 KB alert did not appear"
: >"$work/shown"
for _ in $(seq 12); do
    sleep 0.25
    rss_parts "$client" >>"$work/shown"
done
read -r shown shown_anon shown_file < <(sort -n "$work/shown" | tail -1)
[[ ${SMAPS:-0} == 0 ]] || rss_by_mapping "$client" >"$work/smaps.shown"
stop_client

echo
echo "(a) 5 KB HTML pop-up (description ${#description} bytes)"
echo "  idle, nothing configured, offscreen : $(mib "$idle_off") MiB (min $(mib "$idle_off_min"), max $(mib "$idle_off_max")), $idle_runs runs"
echo "  idle, nothing configured, xcb       : $(mib "$idle_xcb") MiB (min $(mib "$idle_xcb_min"), max $(mib "$idle_xcb_max")), $idle_runs runs"
echo "  configured, before its first alert  : $(mib "$before") MiB (anon $(mib "$before_anon"), file $(mib "$before_file"))"
echo "  pop-up shown (largest of 12 samples): $(mib "$shown") MiB (anon $(mib "$shown_anon"), file $(mib "$shown_file"))"
awk -v s="$shown" -v o="$idle_off" -v x="$idle_xcb" -v b="$before" 'BEGIN {
    printf "  shown / idle offscreen = %.2f, shown / idle xcb = %.2f, shown / before first alert = %.2f\n",
        s / o, s / x, s / b }'
if [[ ${SMAPS:-0} != 0 ]]; then
    for which in idle-offscreen idle-xcb before shown; do
        echo "  largest resident mappings, $which (KiB):"
        head -n "$SMAPS" "$work/smaps.$which" | sed 's/^/    /'
    done
fi

# --- (b) ---------------------------------------------------------------------

if ((alerts == 0)); then
    echo "load average after: $(load_average)"
    exit 0
fi

admin POST /_admin/reset >/dev/null
start_polling_client "$work/data-b" 1 3
start_map_watch
maps_before=$(map_events | wc -l)

description='<p>Memory run alert with <b>bold</b> and <i>italic</i> text.</p>'
publish 1 "Memory alert 1" "$description"
id=$(wait_window "Memory alert 1" 15) || die "the first alert did not appear"
wait_gone "$id" 15 || die "the first alert did not close"
sleep 2
read -r first first_anon first_file < <(rss_parts "$client")
start_time=$SECONDS

published=1
displayed=1
last_progress=$SECONDS
: >"$work/series"
next_sample=20
while ((displayed < alerts)); do
    if ((published < alerts && published - displayed < 5)); then
        for ((k = 0; k < 10 && published < alerts; k++)); do
            published=$((published + 1))
            publish 1 "Memory alert $published" "$description"
        done
    fi
    sleep 0.5
    now=$(upload_count displayed)
    if ((now > displayed)); then
        displayed=$now
        last_progress=$SECONDS
    fi
    ((SECONDS - last_progress < 60)) || die "no alert shown for 60 s ($displayed of $alerts)"
    kill -0 "$client" 2>/dev/null || die "the client died after $displayed alerts"
    if ((displayed >= next_sample)); then
        echo "$displayed $(rss_parts "$client")" >>"$work/series"
        next_sample=$((next_sample + 20))
    fi
done
id=$(wait_window "Memory alert $alerts" 15) || true
[[ -z $id ]] || wait_gone "$id" 15 || die "the last alert did not close"
run_time=$((SECONDS - start_time))
sleep 3
read -r after3 after3_anon after3_file < <(rss_parts "$client")
sleep 7
read -r after10 after10_anon after10_file < <(rss_parts "$client")
maps=$(($(map_events | wc -l) - maps_before))
uploads=$(upload_count displayed)
rows=$(sqlite3 "$work/data-b/history.db" \
    "SELECT COUNT(*) FROM r_s_s_history_item_table WHERE action = 'displayed'" 2>/dev/null || echo "?")

echo
echo "(b) $alerts alerts shown and closed in ${run_time} s"
echo "  displayed uploads at the backend: $uploads; pop-up frames mapped: $maps; displayed rows in history.db: $rows (the client keeps only the newest rows)"
echo "  after the first alert  : $(mib "$first") MiB (anon $(mib "$first_anon"), file $(mib "$first_file"))"
echo "  series (alerts shown: VmRSS / anon / file MiB, sampled while the queue ran):"
while read -r n r a f; do
    echo "    $n: $(mib "$r") / $(mib "$a") / $(mib "$f")"
done <"$work/series"
echo "  3 s after the last     : $(mib "$after3") MiB (anon $(mib "$after3_anon"), file $(mib "$after3_file"))"
echo "  10 s after the last    : $(mib "$after10") MiB (anon $(mib "$after10_anon"), file $(mib "$after10_file"))"
awk -v a="$after10" -v f="$first" 'BEGIN {
    printf "  10 s after the last / after the first = %.3f (%+.1f %%)\n", a / f, (a / f - 1) * 100 }'

# --- control -----------------------------------------------------------------

# The same client, configuration and polling, but no alert, for as long as (b)
# took: what the client gains from running alone (records of every poll filling
# the bounded log history, caches warming up) against what the alerts add.
if [[ ${CONTROL:-0} != 0 ]]; then
    stop_client
    admin POST /_admin/reset >/dev/null
    start_polling_client "$work/data-c" 1 5
    read -r c0 c0_anon c0_file < <(rss_parts "$client")
    echo
    echo "control: no alert, polling every second for ${run_time} s"
    echo "  start (5 s after launch): $(mib "$c0") MiB (anon $(mib "$c0_anon"), file $(mib "$c0_file"))"
    step=$(((run_time + 4) / 5))
    for ((t = step; t <= run_time + step - 1; t += step)); do
        sleep "$step"
        read -r c c_anon c_file < <(rss_parts "$client")
        echo "  +${t} s: $(mib "$c") MiB (anon $(mib "$c_anon"), file $(mib "$c_file"))"
    done
    awk -v a="$c" -v f="$c0" 'BEGIN {
        printf "  end / start = %.3f (%+.1f %%)\n", a / f, (a / f - 1) * 100 }'
fi
echo "load average after: $(load_average)"
