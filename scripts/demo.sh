#!/usr/bin/env bash
# make demo: the program against the simulated instrument, without hardware.
#
# Installs what is missing, builds qmd416 and qmd416-sim, starts the simulator on loopback (five
# instruments for discovery, the first one's serial line as COM3 in a temporary alias folder) and
# runs qmd416 with a throwaway profile and two simulated USB instruments. Five, one more than the
# connection page has boxes: the page shows the first four replies and keeps the fifth in its list.
#
# Status reports go to the run's folder (--report-dir) instead of collecting next to the program.
#
# With a display the program is yours to use. Without one it runs under Xvfb and drives itself:
# it finds the instrument on RS232, USB and Ethernet, connects over Ethernet, waits for live status,
# presses Status Report and prints the paths of a screenshot and of the report, and opens Write
# Configuration with the shipped QMD416.cfg to show what it would change (then cancels: nothing is
# sent). Last, it pauses the simulator (SIGSTOP) so that the status page shows a link that has
# stopped answering.
#
#   scripts/demo.sh                    as above
#   scripts/demo.sh --screenshots DIR  headless, saves the three pages as DIR/connect.png,
#                                      DIR/status.png and DIR/advanced.png, the trends window after
#                                      a minute of polls as DIR/trends.png, the status page of a
#                                      silent instrument as DIR/stale.png, Write Configuration's
#                                      diff as DIR/config-diff.png (README pictures); then the
#                                      connection page, status page and trends window under a dark
#                                      palette (DIR/dark-*.png) and in German at scale 2 on a
#                                      1280x1024 screen (DIR/german-scale2-*.png)
#
# Every packet stays on loopback: broadcasts go to 127.255.255.255, the instrument is 127.0.0.1.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
SHOTS=""
if [ "${1:-}" = "--screenshots" ]; then
  SHOTS="$(mkdir -p "${2:?--screenshots needs a folder}" && cd "$2" && pwd)"
fi

"$ROOT/scripts/install-deps.sh" demo
LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release $LAUNCHER >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target qmd416 qmd416-sim

DEMO="$(mktemp -d "${TMPDIR:-/tmp}/qmd416-demo.XXXXXX")"
mkdir -p "$DEMO/ports" "$DEMO/profile"
# Qt wants a private runtime folder; a session without one gets the run's folder (mode 0700).
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$DEMO}"
SIM_PID=""
WATCH_PID=""
cleanup() {
  if [ -n "$WATCH_PID" ]; then kill "$WATCH_PID" 2>/dev/null || true; wait "$WATCH_PID" 2>/dev/null || true; fi
  if [ -n "$SIM_PID" ]; then
    kill -CONT "$SIM_PID" 2>/dev/null || true # a paused simulator ends only once it runs again
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# The instruments have been on for a day, so the result boxes show a long uptime as well.
"$BUILD/bin/qmd416-sim" --instruments 5 --port 0 --netfinder-port 0 --broadcast-address 127.255.255.255 \
  --time-scale 20 --uptime 93784 --config "TECE=ON;HVSE=ON;" --link "$DEMO/ports/COM3" >"$DEMO/sim.log" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do
  grep -q '^ready' "$DEMO/sim.log" && break
  kill -0 "$SIM_PID" 2>/dev/null || { cat "$DEMO/sim.log"; echo "demo: qmd416-sim did not start" >&2; exit 1; }
  sleep 0.1
done
grep -q '^ready' "$DEMO/sim.log" || { echo "demo: qmd416-sim did not get ready" >&2; exit 1; }
UDP_PORT="$(sed -n 's/^instrument 1:.* udp=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$DEMO/sim.log")"
NF_PORT="$(sed -n 's/^instrument 1:.* netfinder=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$DEMO/sim.log")"

ARGS=(--profile-dir "$DEMO/profile" --port-dir "$DEMO/ports" --usb sim --usb-devices 2
      --broadcast 127.255.255.255 --netfinder-port "$NF_PORT"
      --device-address 127.0.0.1 --device-port "$UDP_PORT" --report-dir "$DEMO")

echo "demo: qmd416-sim runs five instruments on 127.0.0.1-5 (protocol port $UDP_PORT, discovery port $NF_PORT);"
echo "demo: five, one more than the connection page has boxes: it lists all five replies and shows the first four."
echo "demo: the first one's serial line is COM3 ($DEMO/ports/COM3); USB has two simulated instruments."
echo "demo: status reports go to $DEMO."

if [ -n "${DISPLAY:-}" ] && [ -z "$SHOTS" ]; then
  echo "demo: choose RS232 Serial (COM3, Open Port), USB or Ethernet, then Connect."
  "$BUILD/bin/qmd416" "${ARGS[@]}"
  echo "demo: done. Files of this run are in $DEMO"
  exit 0
fi

# Headless: the program drives itself through the same controls an operator would use.
SHOT_DIR="${SHOTS:-$DEMO}"
cat >"$DEMO/steps.txt" <<STEPS
wait-page 0 10000
print demo: RS232 - opening COM3 and asking the instrument
click 2071
select 2062 COM3
click 2058
wait-visible 2076 10000
print demo: USB - counting and asking the simulated instruments
click 2072
wait-visible 2077 10000
print demo: Ethernet - NetFinder broadcast on 127.255.255.255
click 2073
wait-visible 2063 10000
sleep 500
shot $SHOT_DIR/connect.png
print demo: connecting over Ethernet
click 2063
wait-page 1 5000
wait-text 3020 15000
sleep 2500
shot $SHOT_DIR/status.png
print demo: Trends - a minute of polls, then the last 75 seconds of them
click 1070
sleep 60000
zoom-trends 75
sleep 1000
shot-window $SHOT_DIR/trends.png
print demo: Status Report
click 1033
report 15000
page 2
click 5013
sleep 1500
shot $SHOT_DIR/advanced.png
click 5014
wait-page 1 5000
sleep 2500
print demo: Write Configuration with QMD416.cfg - what it would change; cancelled, nothing is sent
choose $ROOT/config/QMD416.cfg
click-open 1040
wait-window 10000
sleep 500
shot-window $SHOT_DIR/config-diff.png
window-click cancel
sleep 1000
print demo: the simulator stops answering
wait-visible 1043 15000
sleep 3000
shot $SHOT_DIR/stale.png
finish
STEPS

run_headless() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}
# The script says when the simulator is to fall silent; it is paused, not ended, so that its port
# stays taken and nothing but silence reaches the program.
: >"$DEMO/program.log"
(
  for _ in $(seq 2500); do
    if grep -q '^demo: the simulator stops answering' "$DEMO/program.log"; then
      kill -STOP "$SIM_PID"
      exit 0
    fi
    sleep 0.1
  done
) &
WATCH_PID=$!
set +e
run_headless timeout 200 "$BUILD/bin/qmd416" "${ARGS[@]}" --demo-script "$DEMO/steps.txt" | tee "$DEMO/program.log"
rc=${PIPESTATUS[0]}
set -e
if [ $rc -ne 0 ]; then
  echo "demo: the program stopped with exit code $rc; simulator log: $DEMO/sim.log" >&2
  exit $rc
fi

# The screenshots of the program as a desktop citizen: a dark palette, and German at scale 2 on a
# 1280 x 1024 screen. Short runs on the program's own simulated USB instrument.
if [ -n "$SHOTS" ]; then
  desktop_steps() { # $1: the file names' prefix, $2: a first step
    cat <<DSTEPS
wait-page 0 10000
$2
click 2072
wait-visible 2077 10000
sleep 500
shot $SHOT_DIR/$1-connect.png
click 2063
wait-page 1 5000
wait-text 3020 15000
sleep 2500
shot $SHOT_DIR/$1-status.png
click 1070
sleep 4000
shot-window $SHOT_DIR/$1-trends.png
cancel
DSTEPS
  }
  USB_ARGS=(--profile-dir "$DEMO/profile-desktop" --port-dir "$DEMO/ports" --usb sim --usb-devices 1
            --broadcast 127.255.255.255 --device-address 127.0.0.1 --report-dir "$DEMO")
  echo "demo: a dark palette"
  desktop_steps dark "palette dark" >"$DEMO/steps-dark.txt"
  run_headless timeout 60 "$BUILD/bin/qmd416" "${USB_ARGS[@]}" --language en --demo-script "$DEMO/steps-dark.txt"
  echo "demo: German at scale 2"
  desktop_steps german-scale2 "print demo: Deutsch" >"$DEMO/steps-german.txt"
  QT_SCALE_FACTOR=2 run_headless timeout 60 "$BUILD/bin/qmd416" "${USB_ARGS[@]}" --language de \
    --demo-script "$DEMO/steps-german.txt"
fi
echo "demo: done. Files of this run are in $DEMO"
