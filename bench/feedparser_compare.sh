#!/usr/bin/env bash
# Reading the benchmark feed (1,000 items, about 1 MB) into alert items, against
# Python's feedparser module (Debian's python3-feedparser) on the same bytes.
#
# Ours: the median pass of BM_FeedToAlertItems in rss_feed_parser_bench.
# feedparser: feedparser.parse() on the bytes already in memory, RUNS timed runs
# after one warm-up run, in Debian's /usr/bin/python3 (a python3 earlier in PATH
# may be another interpreter without the module). Prints both medians and the
# ratio.
#
# Usage: bench/feedparser_compare.sh [build-dir]    (default: build/release)
#   RUNS=5
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${RUNS:-5}
python=/usr/bin/python3
bench=$build/bin/rss_feed_parser_bench

if [[ ! -x $bench ]]; then
    echo "missing $bench: build the target rss_feed_parser_bench" >&2
    exit 1
fi
if ! "$python" -c 'import feedparser' 2>/dev/null; then
    echo "$python has no feedparser module: apt-get install python3-feedparser" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --write-feed "$work/feed.xml"
if ! "$bench" --benchmark_filter='^BM_FeedToAlertItems$' --benchmark_out="$work/ours.json" \
    --benchmark_out_format=json >/dev/null 2>"$work/bench.err"; then
    cat "$work/bench.err" >&2
    exit 1
fi

ours_ms=$("$python" - "$work/ours.json" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
if not runs or runs[-1].get("error_occurred"):
    sys.exit("BM_FeedToAlertItems did not run")
print(runs[-1]["median_ms"])
PY
)

theirs=$("$python" - "$work/feed.xml" "$runs" <<'PY'
import statistics, sys, time
import feedparser
data = open(sys.argv[1], "rb").read()
runs = int(sys.argv[2])
result = feedparser.parse(data)  # warm-up
if len(result.entries) != 1000 or result.bozo:
    sys.exit("feedparser read %d entries (bozo=%s)" % (len(result.entries), result.bozo))
times = []
for _ in range(runs):
    start = time.perf_counter()
    result = feedparser.parse(data)
    times.append((time.perf_counter() - start) * 1000)
    assert len(result.entries) == 1000
print(statistics.median(times), feedparser.__version__)
PY
)

read -r theirs_ms version <<<"$theirs"

awk -v ours="$ours_ms" -v theirs="$theirs_ms" -v runs="$runs" -v version="$version" \
    -v bytes="$(stat -c %s "$work/feed.xml")" 'BEGIN {
    printf "feed: 1000 items, %d bytes\n", bytes
    printf "ours, bytes to alert items (median pass):   %10.3f ms\n", ours
    printf "feedparser %s, %d runs (median):        %10.3f ms\n", version, runs, theirs
    printf "feedparser / ours: %.0fx\n", theirs / ours
}'
