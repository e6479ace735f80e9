#!/bin/sh
# Synthesises Ogg Vorbis sounds with sox and oggenc.
# Usage: make_audio_fixtures.sh <output folder>          the test and benchmark sounds
#        make_audio_fixtures.sh --pak <stage> <archive>   the core sounds, stored uncompressed
set -eu
pak=
if [ "$1" = --pak ]; then
  pak=$3
  out=$2/audio/core
else
  out=$1
fi
tmp=$out/.wav
rm -rf "$tmp"
mkdir -p "$out" "$tmp"

# synth <name> <rate> <channels> <length> <sox synth arguments...>
synth() {
  name=$1 rate=$2 ch=$3 len=$4
  shift 4
  sox -q -r "$rate" -n -c "$ch" -b 16 "$tmp/$name.wav" synth "$len" "$@" vol 0.5
}
# enc <wav name> <ogg path> <serial>
enc() { oggenc -Q -q 3 -s "$3" -o "$2" "$tmp/$1.wav"; }

if [ -n "$pak" ]; then
  synth bad1 44100 1 0.15 sine 880 && synth bad2 44100 1 0.15 sine 660
  sox -q "$tmp/bad1.wav" "$tmp/bad2.wav" "$tmp/bad.wav" && enc bad "$out/bad.ogg" 21
  synth blip 44100 1 0.08 sine 1320 fade 0 0.08 0.04 && enc blip "$out/blip.ogg" 22
  synth chime 44100 1 0.6 sine 660 fade 0 0.6 0.5 && enc chime "$out/chime.ogg" 23
  rm -rf "$tmp"
  mkdir -p "$(dirname "$pak")"
  rm -f "$pak"
  # Ogg is compressed already, and streaming seeks inside a deflated member are slow.
  (cd "$out/../.." && zip -q -0 -X "$pak" audio/core/bad.ogg audio/core/blip.ogg audio/core/chime.ogg)
  exit 0
fi

synth tone440 44100 1 1 sine 440 && enc tone440 "$out/tone440.ogg" 1
synth short 44100 1 12287s sine 440 && enc short "$out/short.ogg" 2
for f in 300 600 900 1200; do synth step$f 44100 1 1 sine $f; done
sox -q "$tmp/step300.wav" "$tmp/step600.wav" "$tmp/step900.wav" "$tmp/step1200.wav" "$tmp/step.wav"
enc step "$out/step.ogg" 3
synth ten8k 8000 1 10 sine 440 && enc ten8k "$out/ten8k.ogg" 4
synth stereo 44100 2 1 sine 500 sine 750 && enc stereo "$out/stereo.ogg" 5
for n in A:22050 B:8192; do
  l=${n%%:*} frames=${n#*:}
  synth chain${l}1 22050 1 ${frames}s sine 440 && enc chain${l}1 "$tmp/c${l}1.ogg" 11
  synth chain${l}2 44100 2 ${frames}s sine 500 sine 750 && enc chain${l}2 "$tmp/c${l}2.ogg" 12
  cat "$tmp/c${l}1.ogg" "$tmp/c${l}2.ogg" > "$out/chain$l.ogg"
done
synth six 44100 6 0.1 sine 440 && enc six "$out/six.ogg" 6
synth stereo10 44100 2 10 sine 500 sine 750 && enc stereo10 "$out/stereo10.ogg" 7
synth tone440x10 44100 1 10 sine 440 && enc tone440x10 "$out/tone440x10.ogg" 9
synth tone880x10 44100 1 10 sine 880 && enc tone880x10 "$out/tone880x10.ogg" 10
synth long60 44100 2 60 sine 500 sine 750 && enc long60 "$out/long60.ogg" 8
rm -rf "$tmp"
