#!/usr/bin/env bash
# Compares Dravel with a minimal Qt Widgets window program (bench/minimal_window: one QLabel, the same
# title), both under one private Xvfb: the time from exec to the window being mapped, from exec to its
# first paint, and the peak memory (VmHWM) half a second after that paint, each as the X server and
# the kernel see it (bench/startup_probe). Runs alternate between the two programs; the medians are
# compared.
#
# Usage: bench/startup.sh [build-folder] [runs]
#   build-folder  a build configured with -DDRAVEL_BUILD_BENCH=ON (default: build-bench)
#   runs          timed runs of each program after one warm-up run (default: 5)
# The last line gives the largest of the three ratios; exits 1 when it is above 1.10, 2 when no
# measurement could be made.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build-bench}" && pwd)
runs=${2:-5}
target=1.10
settle_ms=500     # between the first paint and reading the peak memory

dravel=$build/app/Dravel
minimal=$build/bench/minimal_window
probe=$build/bench/startup_probe
dravel_title="Enter the HTTPS URL you would like to Kestrom"
minimal_title="Enter the HTTPS URL you would like to Kestrom"

for tool in Xvfb:xvfb; do
    command -v "${tool%%:*}" >/dev/null || { echo "missing ${tool%%:*} (package ${tool#*:}); run scripts/setup.sh" >&2; exit 2; }
done
for program in "$dravel" "$minimal" "$probe"; do
    [ -x "$program" ] || { echo "missing $program: build with -DDRAVEL_BUILD_BENCH=ON first" >&2; exit 2; }
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "runs must be a positive number" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=""
stop() { if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi; }
cleanup() {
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

# Starts a program with a fresh configuration folder and sets mapped_us, painted_us (from exec) and
# peak_kb; the probe stops the program again.
measure() {
    local program=$1 title=$2 config result
    config=$(mktemp -d "$work/config.XXXXXX")
    result=$(XDG_CONFIG_HOME=$config "$probe" "$title" "$settle_ms" "$program" 2>"$work/probe.log") || {
        echo "$program: no measurement:" >&2; cat "$work/probe.log" >&2; exit 2
    }
    read -r mapped_us painted_us peak_kb <<<"$result"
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
    echo "$mapped_us $painted_us $peak_kb" >>"$work/minimal"
    line=$(printf 'run %d: minimal window mapped %6.1f ms, painted %6.1f ms, %7s kB' "$run" "$(ms "$mapped_us")" \
        "$(ms "$painted_us")" "$peak_kb")
    measure "$dravel" "$dravel_title"
    echo "$mapped_us $painted_us $peak_kb" >>"$work/dravel"
    printf '%s   Dravel mapped %6.1f ms, painted %6.1f ms, %7s kB\n' "$line" "$(ms "$mapped_us")" "$(ms "$painted_us")" \
        "$peak_kb"
done

column() { cut -d' ' -f"$2" "$work/$1" | median; }
verdict() { awk -v r="$1" -v t="$target" 'BEGIN {print (r <= t) ? "meets the target" : "MISSES the target"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
worst=0
echo
for figure in "1 exec to mapped" "2 exec to first paint" "3 peak memory"; do
    read -r field name <<<"$figure"
    d=$(column dravel "$field")
    m=$(column minimal "$field")
    r=$(ratio "$d" "$m")
    if [ "$field" -eq 3 ]; then unit="kB"; dv=$d; mv=$m; else unit="ms"; dv=$(ms "$d"); mv=$(ms "$m"); fi
    echo "median $name: Dravel $dv $unit, minimal window $mv $unit, ratio $r (target <= $target): $(verdict "$r")"
    worst=$(awk -v a="$worst" -v b="$r" 'BEGIN {printf "%.3f", (a > b ? a : b)}')
done
# The last line: the largest ratio; above the target the benchmark fails.
echo "largest start-up ratio $worst (limit $target)"
awk -v w="$worst" -v t="$target" 'BEGIN {exit !(w <= t)}' || exit 1
