#!/usr/bin/env bash
# Generates the alert sounds in assets/sounds/ (alarm, siren, chime, beep).
# Each is a short mono MP3 at 64 kbit/s that sounds right when played in a loop.
# Needs sox and lame (scripts/install-deps.sh installs both). The output is
# deterministic: no dither, no random noise, so re-running it changes nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/assets/sounds"
work="$(mktemp -d -t vestrel-sounds.XXXXXX)"
trap 'rm -rf "$work"' EXIT

rate=44100
# -D: no dither; every file is 16-bit mono at $rate Hz.
sx() { sox -D "$@"; }
fmt=(-r "$rate" -c 1 -b 16)

# alarm: two alternating square-wave tones, 4 pairs in 2 s.
sx -n "${fmt[@]}" "$work/alarm_hi.wav" synth 0.25 square 988 vol 0.35
sx -n "${fmt[@]}" "$work/alarm_lo.wav" synth 0.25 square 740 vol 0.35
alarm=()
for _ in 1 2 3 4; do alarm+=("$work/alarm_hi.wav" "$work/alarm_lo.wav"); done
sx "${alarm[@]}" "$work/alarm.wav" fade t 0.005 0 0.005

# siren: one rise and fall between 600 and 1300 Hz, 2.4 s.
sx -n "${fmt[@]}" "$work/siren_up.wav" synth 1.2 sine 600-1300 vol 0.6
sx -n "${fmt[@]}" "$work/siren_down.wav" synth 1.2 sine 1300-600 vol 0.6
sx "$work/siren_up.wav" "$work/siren_down.wav" "$work/siren.wav"

# chime: two bell-like notes (fundamental plus a quiet overtone) that decay, 2.5 s.
sx -n "${fmt[@]}" "$work/chime_a.wav" synth 1.25 sine 1046.5 sine 2093 remix 1,2 \
    vol 0.5 fade q 0.005 1.25 1.2
sx -n "${fmt[@]}" "$work/chime_b.wav" synth 1.25 sine 784 sine 1568 remix 1,2 \
    vol 0.5 fade q 0.005 1.25 1.2
sx "$work/chime_a.wav" "$work/chime_b.wav" "$work/chime.wav"

# beep: two short 1 kHz beeps and a pause, 1 s.
sx -n "${fmt[@]}" "$work/beep_tone.wav" synth 0.15 sine 1000 vol 0.6 fade t 0.005 0.15 0.005
sx -n "${fmt[@]}" "$work/beep_gap.wav" trim 0 0.1
sx -n "${fmt[@]}" "$work/beep_rest.wav" trim 0 0.6
sx "$work/beep_tone.wav" "$work/beep_gap.wav" "$work/beep_tone.wav" "$work/beep_rest.wav" \
    "$work/beep.wav"

mkdir -p "$out"
for name in alarm siren chime beep; do
    lame --silent --noreplaygain -m m --cbr -b 64 "$work/$name.wav" "$work/$name.mp3"
    mv "$work/$name.mp3" "$out/$name.mp3"
done
ls -l "$out"
