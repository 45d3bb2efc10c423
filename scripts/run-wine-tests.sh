#!/usr/bin/env bash
# Cross-builds the Windows code (preset win64) and runs its tests under Wine in
# a throwaway prefix: scripts/run-wine-tests.sh [CTEST-ARGS...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source "$root/scripts/wine-prefix.sh"

# The update key: the real one when the build was given it, else a test key.
source "$root/scripts/test-update-key.sh"
key_option=$(test_update_key_option win64)
configure=(--preset win64 ${key_option:+"$key_option"})
cmake "${configure[@]}" >/dev/null
cmake --build --preset win64 -j "${JOBS:-2}"

boot_wine_prefix

ctest --test-dir build/win64 -L wine --output-on-failure --timeout 300 -j 2 "$@"
