#!/usr/bin/env bash
# The README's picture of krt: krt sends a 1 MiB file with ZMODEM at 38400 bps
# over the line simulator to krtline, in a tmux pane of 80 x 25 (UTF-8); some
# seconds in, the pane is captured with its colours and drawn as a PNG.
#
#   scripts/krt_screenshot.sh [--wait-end] [OUTPUT.png]    (default docs/krt-screen.png)
#
# Without --wait-end the transfer is then cancelled with ESC on krt's
# keyboard; with it, the script waits for the end and prints the last screen
# as text. KRT_BUILD_DIR names the build (default build/plain); PNG drawing
# needs Pillow for /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

wait_end=0
if [ "${1:-}" = "--wait-end" ]; then
  wait_end=1
  shift
fi
out=${1:-docs/krt-screen.png}
seconds=8
build=${KRT_BUILD_DIR:-build/plain}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target krt krtline linesim >/dev/null
build=$(cd "$build" && pwd)

tmux=(tmux -L pic -f /dev/null)
work=$(mktemp -d)
sim=
receiver=
cleanup() {
  "${tmux[@]}" kill-session -t pic 2>/dev/null || true
  [ -n "$receiver" ] && kill "$receiver" 2>/dev/null || true
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/send" "$work/receive"
head -c 1048576 /dev/urandom >"$work/send/SAMPLE.BIN"

"$build/tools/linesim" --rate 38400 --latency 2 --time-limit 400 >"$work/line" 2>"$work/linesim.err" &
sim=$!
for _ in $(seq 100); do [ -s "$work/line" ] && break; sleep 0.05; done
read -r end_a end_b <"$work/line"

(cd "$work/receive" && exec env KRT_COM1="$end_b" "$build/programs/krtline" port 1 speed 38400 rz) \
  >"$work/receive.screen" 2>&1 &
receiver=$!

# A shell in the pane, so that the end leaves the windows with the prompt
# below them, as in a terminal of one's own.
"${tmux[@]}" new-session -d -s pic -x 80 -y 25 -c "$work/send" \
  env -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 TERM=screen 'PS1=$ ' bash --norc --noprofile
"${tmux[@]}" set-option -t pic status off
"${tmux[@]}" send-keys -t pic \
  "KRT_COM1=$end_a $build/programs/krt port 1 speed 38400 sz SAMPLE.BIN" Enter

sleep "$seconds"
"${tmux[@]}" capture-pane -p -e -t pic >"$work/capture.txt"
/usr/bin/python3 "$root/scripts/pane_to_png.py" --cols 80 --rows 25 "$work/capture.txt" -o "$out"
echo "wrote $out"

if [ "$wait_end" = 1 ]; then
  wait "$receiver" || true
  receiver=
  sleep 1
  echo "--- the screen at the end"
  "${tmux[@]}" capture-pane -p -t pic
else
  "${tmux[@]}" send-keys -t pic Escape
  wait "$receiver" || true
  receiver=
fi
