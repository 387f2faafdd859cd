#!/usr/bin/env bash
# Resident memory of the uploader after it has sat idle in the background: the program and
# every process it started (WebKit's web and network processes), on a private desktop.
#   idle_memory.sh PROGRAM SECONDS [ARGS...]     e.g. idle_memory.sh build/app/brimvale-uploader 600 --browser
set -euo pipefail
program=$(realpath "$1") seconds=$2
shift 2
here=$(dirname "$(realpath "$0")")

measure() {
  "$program" --background "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$seconds"
  local tree="$pid $(pgrep -P "$pid" | tr '\n' ' ')"
  # RSS counts shared library pages once per process; PSS shares them out among the processes
  # that map them (other programs' too, so it moves with what else runs); anonymous memory is
  # what each process holds of its own.
  local rss=0 pss=0 anon=0
  for p in $tree; do
    local r s a
    r=$(awk '/^Rss:/ {print $2}' "/proc/$p/smaps_rollup")
    s=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")
    a=$(awk '/^Anonymous:/ {print $2}' "/proc/$p/smaps_rollup")
    printf '  %-16s RSS %6d KiB  PSS %6d KiB  anonymous %6d KiB\n' "$(cat "/proc/$p/comm")" "$r" "$s" "$a"
    rss=$((rss + r)) pss=$((pss + s)) anon=$((anon + a))
  done
  printf 'after %s s idle (%s): RSS %d MiB, PSS %d MiB, anonymous %d MiB in all\n' "$seconds" \
    "${*:-window}" $((rss / 1024)) $((pss / 1024)) $((anon / 1024))
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
}

export -f measure
export program seconds
"$here/../../tests/gtk/run-desktop.sh" bash -c 'measure "$@"' measure "$@"
