#!/bin/sh
# Runs every libFuzzer target in DIR for SECONDS each, from its seed corpus in
# tests/fuzz/corpus/<name> when there is one, with the extra flags listed one a line in
# tests/fuzz/<name>.options (a -dict= path there is taken relative to tests/fuzz). Exits
# non-zero on the first finding.
set -eu
dir=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
found=0
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds="$root/tests/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  opts=""
  if [ -f "$root/tests/fuzz/$name.options" ]; then
    while IFS= read -r o; do
      case "$o" in
        -dict=*) opts="$opts -dict=$root/tests/fuzz/${o#-dict=}" ;;
        -*) opts="$opts $o" ;;
      esac
    done < "$root/tests/fuzz/$name.options"
  fi
  echo "fuzz $name for ${seconds}s"
  # shellcheck disable=SC2086
  if ! "$f" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/" $opts \
      "$work" > "$work.log" 2>&1; then
    tail -n 40 "$work.log"
    echo "fuzz $name: FAILED (artifacts in $work)"
    exit 1
  fi
  found=$((found + 1))
  rm -rf "$work" "$work.log"
done
echo "fuzz: $found targets ran clean"
