#!/usr/bin/env bash
# The unpacked packages run by an ordinary user (nobody), whose program folder (usr/bin of a copy
# of ROOT/root in a scratch folder, so that nobody reaches it wherever the build is, /root too) is
# root's: status reports from qmd416ctl and from the program (offscreen, driven by a demo
# script) land in the documents fallback ~/Documents/QMD416 Reports, and so does a capture made
# while the current folder cannot be written.
set -euo pipefail
root="$1"
fail() { echo "unprivileged-reports: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1; then
  echo "unprivileged-reports: needs root to run programs as nobody; skipped"
  exit 77
fi

# A scratch folder that nobody can reach: under TMPDIR, else /tmp.
scratch=""
for base in "${TMPDIR:-/tmp}" /tmp; do
  scratch="$(mktemp -d "$base/qmd416-nobody.XXXXXX")"
  chmod 755 "$scratch"
  runuser -u nobody -- test -x "$scratch" && break
  rm -rf "$scratch"
  scratch=""
done
if [ -z "$scratch" ]; then
  echo "unprivileged-reports: nobody can reach no folder under ${TMPDIR:-/tmp} or /tmp; skipped"
  exit 77
fi
home="$scratch/home"
mkdir -p "$home/run"
chown -R nobody "$home"
chmod 700 "$home/run"
# The programs as installed, root's and out of nobody's reach for writing.
cp -a "$root/root" "$scratch/tree"
tree="$scratch/tree"
log="$scratch/sim.log"
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

"$tree/usr/bin/qmd416-sim" --port 0 --netfinder-port 0 --no-serial --broadcast-address 127.255.255.255 \
  >"$log" 2>&1 &
sim=$!
for _ in $(seq 100); do
  grep -q '^ready' "$log" && break
  kill -0 "$sim" 2>/dev/null || { cat "$log"; fail "qmd416-sim did not start"; }
  sleep 0.1
done
port="$(sed -n 's/^instrument 1:.* udp=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")"
nf="$(sed -n 's/^instrument 1:.* netfinder=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")"
[ -n "$port" ] && [ -n "$nf" ] || { cat "$log"; fail "no ports from qmd416-sim"; }

reports="$home/Documents/QMD416 Reports"
# As nobody, with a clean environment, from a folder nobody cannot write (the installed usr/).
as_nobody() {
  (cd "$tree/usr" && runuser -u nobody -- env -i HOME="$home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$home/run" \
     QMD416_BROADCAST=127.255.255.255 QT_QPA_PLATFORM=offscreen "$@")
}
! as_nobody touch "$tree/usr/bin/probe" 2>/dev/null || fail "nobody can write the program folder"

path="$(as_nobody "$tree/usr/bin/qmd416ctl" --udp "127.0.0.1:$port" report)" || fail "qmd416ctl report failed: $path"
case "$path" in
  "$reports"/QMD416StatusReport_*.txt) ;;
  *) fail "qmd416ctl wrote its report to $path, not to $reports" ;;
esac
[ -s "$path" ] || fail "no report at $path"
[ "$(stat -c %U "$path")" = nobody ] || fail "report $path is not the user's"
echo "qmd416ctl report: $path"

as_nobody "$tree/usr/bin/qmd416ctl" --udp "127.0.0.1:$port" --capture status >/dev/null || fail "capture failed"
ls "$reports"/Packet_*.hm >/dev/null 2>&1 || fail "no capture in $reports: $(ls "$reports")"
echo "qmd416ctl capture: $(ls "$reports"/Packet_*.hm | head -1)"

rm -f "$reports"/QMD416StatusReport_*.txt
cat >"$home/steps.txt" <<STEPS
wait-page 0 10000
click 2073
wait-visible 2063 10000
click 2063
wait-page 1 5000
wait-text 3020 15000
click 1033
report 15000
finish
STEPS
chown nobody "$home/steps.txt"
out="$(as_nobody timeout 120 "$tree/usr/bin/qmd416" --profile-dir "$home/profile" --usb sim --usb-devices 0 \
         --broadcast 127.255.255.255 --netfinder-port "$nf" --device-address 127.0.0.1 --device-port "$port" \
         --demo-script "$home/steps.txt" 2>&1)" || { echo "$out"; fail "qmd416 stopped with an error"; }
echo "$out"
shown="$(sed -n 's/^status report: //p' <<<"$out")"
case "$shown" in
  "$reports"/QMD416StatusReport_*.txt) ;;
  *) fail "qmd416 wrote its report to '$shown', not to $reports" ;;
esac
[ -s "$shown" ] || fail "no report at $shown"
echo "unprivileged-reports: all good"
