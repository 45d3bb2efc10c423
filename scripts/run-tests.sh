#!/usr/bin/env bash
# Runs the CTest suite of one build tree: scripts/run-tests.sh PRESET [LABEL-REGEX]
# Starts what the tests need (an X display for the e2e label) and stops it again.
set -euo pipefail
preset=${1:-release}
labels=${2:-}
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/$preset"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

args=(--test-dir "$build" --output-on-failure --timeout 300 -j 2)
if [ -n "$labels" ]; then
    args+=(-L "$labels")
fi
# Under the sanitizers: the leak suppressions of third-party libraries. (Proxy
# scripts run in vestrel-proxy-lookup, which is never instrumented.)
if [ "$preset" = asan ]; then
    export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
status=0
ctest "${args[@]}" || status=$?

# The Windows code: cross-built and run under Wine, with the release suite only.
if [ "$preset" = release ] && { [ -z "$labels" ] || [[ wine =~ $labels ]]; }; then
    bash "$root/scripts/run-wine-tests.sh" || status=1
    # The whole Windows client, end to end under Wine, where Qt for Windows is at hand.
    bash "$root/scripts/run-wine-client-tests.sh" || status=1
fi
# The fuzz targets over their seed corpora: every input that once broke a
# reader stays a regression test (the fuzz preset is configured and built here).
if [ "$preset" = release ] && { [ -z "$labels" ] || [[ fuzz =~ $labels ]]; }; then
    bash "$root/scripts/run-fuzz.sh" corpus || status=1
fi
exit $status
