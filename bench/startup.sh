#!/usr/bin/env bash
# Compares Dravel with a minimal Qt Widgets window program (bench/minimal_window), both under one
# private Xvfb: the time from start to the window being shown, and the peak memory (VmHWM, read
# once the window is shown). Runs alternate between the two programs; the medians are compared.
#
# Usage: bench/startup.sh [build-folder] [runs]
#   build-folder  a build configured with -DDRAVEL_BUILD_BENCH=ON (default: build-bench)
#   runs          timed runs of each program after one warm-up run (default: 5)
# Exits 0 whether or not the target is met; non-zero only when no measurement could be made.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build-bench}" && pwd)
runs=${2:-5}
target=1.10
settle=0.5        # seconds between the window being shown and reading the peak memory
show_timeout=30   # seconds a program may take to show its window

dravel=$build/app/Dravel
minimal=$build/bench/minimal_window
dravel_title="Enter the HTTPS URL you would like to Kestrom"
minimal_title="Enter the HTTPS URL you would like to Kestrom"

for tool in Xvfb:xvfb xev:x11-utils xwininfo:x11-utils stdbuf:coreutils; do
    command -v "${tool%%:*}" >/dev/null || { echo "missing ${tool%%:*} (package ${tool#*:}); run scripts/setup.sh" >&2; exit 2; }
done
for program in "$dravel" "$minimal"; do
    [ -x "$program" ] || { echo "missing $program: build with -DDRAVEL_BUILD_BENCH=ON first" >&2; exit 2; }
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "runs must be a positive number" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=""
xev_pid=""
program_pid=""
stop() { if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi; }
cleanup() {
    stop "$program_pid"
    stop "$xev_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 2; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not report a display" >&2; exit 2; }
DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

# Sets now to the wall-clock time in microseconds, without starting a process.
clock_now() { local t=$EPOCHREALTIME; now=${t/[.,]/}; }

# One watcher for the whole run: xev prints an event for every window mapped on the root window,
# the moment it is mapped, so both programs' windows are seen shown the same way without polling.
coproc XEV { exec stdbuf -oL xev -root -event substructure 2>/dev/null; }
xev_pid=${XEV_PID:?}
xev_out=${XEV[0]}
sleep 0.5 # lets xev select the root window's events before the first program starts

# Starts a program with a fresh configuration folder, waits until its window titled $2 is mapped,
# and sets shown_us (microseconds from start to shown) and peak_kb (peak memory).
measure() {
    local program=$1 title=$2 start shown="" deadline config line
    config=$(mktemp -d "$work/config.XXXXXX")
    while read -r -t 0.05 -u "$xev_out" line; do :; done # events of the previous program
    clock_now
    start=$now
    deadline=$((start + show_timeout * 1000000))
    XDG_CONFIG_HOME=$config "$program" >"$work/program.log" 2>&1 &
    program_pid=$!
    while [ -z "$shown" ]; do
        if read -r -t 0.1 -u "$xev_out" line; then
            [[ $line == MapNotify* ]] || continue
            clock_now
            # Some other window may have been mapped: only the program's titled window counts.
            xwininfo -name "$title" 2>/dev/null | grep -q 'Map State: IsViewable' && shown=$now
            continue
        fi
        kill -0 "$xev_pid" 2>/dev/null || { echo "the xev watcher ended" >&2; exit 2; }
        if ! kill -0 "$program_pid" 2>/dev/null; then
            echo "$program ended before showing its window:" >&2; cat "$work/program.log" >&2; exit 2
        fi
        clock_now
        if [ "$now" -gt "$deadline" ]; then
            echo "$program showed no window titled '$title' within $show_timeout s" >&2; exit 2
        fi
    done
    sleep "$settle"
    peak_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$program_pid/status")
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
    shown_us=$((shown - start))
}

ms() { awk -v us="$1" 'BEGIN {printf "%.1f", us / 1000}'; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "display $DISPLAY, $runs runs of each program after one warm-up run"
measure "$minimal" "$minimal_title"
measure "$dravel" "$dravel_title"
: >"$work/minimal"
: >"$work/dravel"
for run in $(seq "$runs"); do
    measure "$minimal" "$minimal_title"
    echo "$shown_us $peak_kb" >>"$work/minimal"
    line=$(printf 'run %d: minimal window %6.1f ms %7s kB' "$run" "$(ms "$shown_us")" "$peak_kb")
    measure "$dravel" "$dravel_title"
    echo "$shown_us $peak_kb" >>"$work/dravel"
    printf '%s   Dravel %6.1f ms %7s kB\n' "$line" "$(ms "$shown_us")" "$peak_kb"
done

minimal_ms=$(ms "$(cut -d' ' -f1 "$work/minimal" | median)")
minimal_kb=$(cut -d' ' -f2 "$work/minimal" | median)
dravel_ms=$(ms "$(cut -d' ' -f1 "$work/dravel" | median)")
dravel_kb=$(cut -d' ' -f2 "$work/dravel" | median)

verdict() { awk -v r="$1" -v t="$target" 'BEGIN {print (r <= t) ? "meets the target" : "MISSES the target"}'; }
time_ratio=$(awk -v a="$dravel_ms" -v b="$minimal_ms" 'BEGIN {printf "%.3f", a / b}')
memory_ratio=$(awk -v a="$dravel_kb" -v b="$minimal_kb" 'BEGIN {printf "%.3f", a / b}')

echo
echo "median start to window shown: Dravel $dravel_ms ms, minimal window $minimal_ms ms"
echo "median peak memory (VmHWM):   Dravel $dravel_kb kB, minimal window $minimal_kb kB"
echo "start-up ratio:    $time_ratio (target <= $target): $(verdict "$time_ratio")"
echo "peak memory ratio: $memory_ratio (target <= $target): $(verdict "$memory_ratio")"
# The last line: the larger ratio; above the target the benchmark fails.
worst=$(awk -v a="$time_ratio" -v b="$memory_ratio" 'BEGIN {printf "%.3f", (a > b ? a : b)}')
echo "largest start-up ratio $worst (limit $target)"
awk -v w="$worst" -v t="$target" 'BEGIN {exit !(w <= t)}' || exit 1
