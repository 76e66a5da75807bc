#!/usr/bin/env bash
# The main job: two krtline processes move a file over the line simulator
# with ZMODEM, and the transfer-log lines of both sides are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j"$(nproc)" --target krtline linesim >/dev/null
krtline=$root/build/plain/programs/krtline
linesim=$root/build/plain/tools/linesim

work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/send" "$work/receive"
head -c 100000 /dev/urandom > "$work/send/sample.bin"

"$linesim" --rate 57600 --latency 2 --time-limit 120 >"$work/line" 2>"$work/linesim.err" &
sim=$!
for _ in $(seq 100); do [ -s "$work/line" ] && break; sleep 0.05; done
read -r end_a end_b <"$work/line"
echo "line simulator: $end_a <-> $end_b at 57600 bps"

echo "sending 100000 bytes with ZMODEM ..."
(cd "$work/receive" && KRT_COM1=$end_b DSZLOG=$work/receive.log "$krtline" port 1 speed 57600 rz) \
  >"$work/receive.screen" &
receiver=$!
sleep 0.3
(cd "$work/send" && KRT_COM1=$end_a DSZLOG=$work/send.log "$krtline" port 1 speed 57600 sz sample.bin) \
  >"$work/send.screen"
wait "$receiver"

# Each screen as its lines stand at the end: status lines rewritten in place
# with CR and ESC [K are left out.
show_screen() {
  echo "--- $1's screen"
  tr '\r' '\n' <"$2" | sed 's/\x1b\[K//g' | grep -v -E '^ ' | grep -v '^$'
}
show_screen sender "$work/send.screen"
show_screen receiver "$work/receive.screen"

echo
if cmp -s "$work/send/sample.bin" "$work/receive/SAMPLE.BIN"; then
  echo "received file is identical to the sent one"
else
  echo "received file differs" >&2
  exit 1
fi
echo "sender's DSZLOG:   $(tr -d '\r' <"$work/send.log")"
echo "receiver's DSZLOG: $(tr -d '\r' <"$work/receive.log")"
