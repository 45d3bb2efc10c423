#!/usr/bin/env bash
# Starts the demo backend on a free loopback port and the client against it,
# in a throwaway data folder. Ctrl-C stops both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/release/bin"
data="$(mktemp -d -t vestrel-demo.XXXXXX)"
out="$data/backend.out"

# A key pair of this run's own for the update packages: the backend signs with
# the private key, the client checks with the public one.
openssl genpkey -algorithm ed25519 -out "$data/update_key.pem" 2>/dev/null
openssl pkey -in "$data/update_key.pem" -pubout -out "$data/update_key.pub.pem"

# Two zones: "demo", which the client starts in, and "east" with channels of
# its own. Both tokens are accepted in either zone. The update feed offers 2.4.0.
"$bin/vestrel-demo-backend" --port 0 --zone demo --zone east \
    --token demo-token --token east-token \
    --update-key "$data/update_key.pem" --update-version 2.4.0 >"$out" &
backend=$!
client=""
cleanup() {
    [ -n "$client" ] && kill "$client" 2>/dev/null || true
    kill "$backend" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

for _ in $(seq 50); do
    if grep -q '^listening on ' "$out" 2>/dev/null; then break; fi
    sleep 0.1
done
port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$out" | head -1)
if [ -z "$port" ]; then
    echo "the demo backend did not start" >&2
    exit 1
fi
echo "demo backend on http://127.0.0.1:$port, data folder $data"
cat <<EOF
Try a change of the connection on the Settings page (tray menu "Settings"):
  Zone Code "east"          accepted: server.txt is rewritten, Current Zone
                            follows, and the east channels are polled as well
  Zone Code "nowhere"       refused: server.txt stays as it is
  Access Token "east-token" accepted as well
About > Check for Updates offers 2.4.0; its package is opened once checked.
EOF

VESTREL_DATA_DIR="$data" VESTREL_UPDATE_BASE_URL="http://127.0.0.1:$port" \
    VESTREL_UPDATE_KEY_FILE="$data/update_key.pub.pem" "$bin/vestrel-desktop-notification" \
    --server_url "http://127.0.0.1:$port" --zone demo --token demo-token &
client=$!

# A sample alert every 30 seconds.
n=0
while kill -0 "$client" 2>/dev/null; do
    n=$((n + 1))
    channel=$(( (n % 4 == 0) ? 2 : 1 ))
    curl -s -o /dev/null -X POST "http://127.0.0.1:$port/_admin/publish" \
        -H 'content-type: application/json' \
        -d "{\"channel\": $channel, \"title\": \"Sample alert $n\", \"description\": \"<p>This is sample alert <b>$n</b> from the demo backend.</p>\"}" || true
    for _ in $(seq 30); do
        kill -0 "$client" 2>/dev/null || break
        sleep 1
    done
done

# The client ended by itself: say how, rather than leaving silently.
status=0
wait "$client" || status=$?
client=""
if [ "$status" -eq 1 ]; then
    echo "the client exited with status 1 (is another instance running?)" >&2
elif [ "$status" -ne 0 ]; then
    echo "the client exited with status $status" >&2
fi
exit "$status"
