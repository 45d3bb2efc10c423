#!/usr/bin/env bash
# Time from the feed answer that carries a new alert reaching the client to the
# alert's pop-up being mapped on the X server.
#
# Runs the release client against the demo backend on a private Xvfb display
# with openbox and trayer. Channel 1 is polled every second and its pop-ups
# close themselves after 2 s. For each of ALERTS alerts, one at a time: publish
# it, wait until its window is visible, wait until it has closed.
#
# Per alert:
#   feed answer  the first "GET /feeds/1.xml" line the backend logged after the
#                line of the publish request (the backend logs a request once
#                its answer has been written to the socket);
#   map          the first MapNotify on the root window, after that feed answer,
#                of the frame that holds the pop-up (checked against the frame
#                the visible window with the alert's title sits in).
# Both are arrival times of lines read from the backend's stderr and from
# `xev -root -event substructure`, on the same clock. Each alert also shows
# whether another feed answer was logged between the first one and the map
# ("polls-between" > 0): the pop-up then took longer than a poll interval, or,
# much less likely, the first answer was put together just before the item
# was added; either way it stays in the figures.
#
# Usage: bench/popup_latency.sh [build-dir]    (default: build/release)
#   ALERTS=15 ISOLATE=1 KEEP_WORK=
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
bin=$build/bin
alerts=${ALERTS:-15}

source "$root/bench/popup_env.sh"

echo "load average before: $(load_average)"
start_display
start_backend
configure '.channels[0].rss_pull_interval = 1
         | .channels[0].notification_window_config.auto_close = true
         | .channels[0].notification_window_config.auto_close_interval = 2'
start_client "$work/data"

# Start-up done and polling: a few feed requests have been answered.
for _ in $(seq 100); do
    (($(grep -c 'GET /feeds/1.xml' "$work/backend.log") >= 3)) && break
    sleep 0.1
done
(($(grep -c 'GET /feeds/1.xml' "$work/backend.log") >= 3)) || die "the client does not poll channel 1"
start_map_watch

: >"$work/frames"
for ((i = 1; i <= alerts; i++)); do
    title="Latency alert $i"
    publish 1 "$title" "<p>Alert <b>$i</b> of the latency run.</p>"
    id=$(wait_window "$title" 15) || die "alert $i did not appear"
    frame=$(toplevel_of "$id") || die "no frame found for alert $i"
    echo "$i $frame" >>"$work/frames"
    wait_gone "$id" 15 || die "alert $i did not close"
    sleep 0.3
done
sleep 0.5

map_events >"$work/maps"
uploads=$(upload_count displayed)

# Per alert: feed answer, map, latency in ms; computed from the two logs.
awk -v maps="$work/maps" -v frames="$work/frames" '
    BEGIN {
        while ((getline line < maps) > 0) { split(line, f, " "); nm++; mt[nm] = f[1]; mw[nm] = f[2] }
        while ((getline line < frames) > 0) { split(line, f, " "); fr[f[1]] = f[2] }
    }
    $2 == "POST" && $3 == "/_admin/publish" { n++; want[n] = 1; pub[n] = $1; next }
    $2 == "GET" && $3 == "/feeds/1.xml" {
        ng++; gt[ng] = $1
        for (k in want) { get[k] = $1; delete want[k] }
    }
    END {
        for (k = 1; k <= n; k++) {
            if (!(k in get)) { print k, "no-feed-answer"; continue }
            map = ""
            for (j = 1; j <= nm; j++)
                if (mt[j] >= get[k] && mw[j] == fr[k]) { map = mt[j]; break }
            if (map == "") { print k, "no-map-event", fr[k]; continue }
            between = 0
            for (j = 1; j <= ng; j++) if (gt[j] > get[k] && gt[j] <= map) between++
            printf "%d %.3f %.3f %d\n", k, (get[k] - pub[k]) * 1000, (map - get[k]) * 1000, between
        }
    }' "$work/backend.log" >"$work/latency"

echo "load average after: $(load_average)"
echo "alerts: $alerts, displayed uploads received: $uploads, build: $build"
echo "per alert: number, publish->feed answer ms, feed answer->pop-up mapped ms, polls-between"
cat "$work/latency"
measured=$(awk 'NF == 4' "$work/latency" | wc -l)
((measured == alerts)) || die "$((alerts - measured)) alert(s) without a feed answer or map event"
read -r med min max < <(awk '{ print $3 }' "$work/latency" | stats)
read -r p90 < <(awk '{ print $3 }' "$work/latency" | sort -g |
    awk '{ v[NR] = $1 } END { i = int(NR * 0.9 + 0.999); if (i < 1) i = 1; print v[i] }')
between=$(awk '$4 > 0' "$work/latency" | wc -l)
printf 'feed answer -> pop-up mapped: median %.1f ms (min %.1f, p90 %.1f, max %.1f) over %d alerts; %d with another poll before the map\n' \
    "$med" "$min" "$p90" "$max" "$measured" "$between"
