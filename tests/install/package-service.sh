#!/usr/bin/env bash
# The device server as its systemd unit runs it, from the unpacked packages (package-build.sh):
# systemd-analyze verify finds nothing to say about the template; the server started as the unit's
# ExecStart starts it (its default loopback endpoint, the instance, the log level) serves a device
# from a file database; with JOURNAL_STREAM naming its standard error, as systemd sets it, its log
# lines carry their priority, and a link that goes and comes back is told once per change, not
# once per poll. The terminal client's errors take the same form.
set -euo pipefail
root="$1"
tree="$root/root"
unit="$tree/usr/lib/systemd/system/qmd416-tango@.service"
fail() { echo "package-service: $*" >&2; exit 1; }
export QMD416_BROADCAST=127.255.255.255

command -v systemd-analyze >/dev/null || fail "systemd-analyze missing (scripts/install-deps.sh package installs systemd)"
work="$(mktemp -d)"
sim="" server=""
cleanup() {
  for pid in $server $sim; do
    kill -CONT "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# verify checks each unit the packages ship against this system's systemd, including that
# ExecStart's program exists: the copy names the unpacked programs (a template as the instance
# pkgtest), and man finds the unpacked pages.
mkdir "$work/units"
units=("$tree"/usr/lib/systemd/system/*.service)
[ -e "${units[0]}" ] || fail "no systemd unit in the packages"
for file in "${units[@]}"; do
  name="$(basename "$file")"
  name="${name/@./@pkgtest.}"
  sed "s|/usr/bin/|$tree/usr/bin/|g" "$file" >"$work/units/$name"
  verify_rc=0
  verify="$(MANPATH="$tree/usr/share/man" systemd-analyze verify "$work/units/$name" 2>&1)" || verify_rc=$?
  [ "$verify_rc" = 0 ] && [ -z "$verify" ] || fail "systemd-analyze verify $name (exit $verify_rc): $verify"
done
echo "systemd-analyze verify: clean"

# What the unit gives the server: its own defaults, the instance as the first argument.
default_of() { sed -n "s/^Environment=$1=//p" "$unit"; }
endpoint="$(default_of QMD416_TANGO_ENDPOINT)"
level="$(default_of QMD416_LOG_LEVEL)"
[[ "$endpoint" == giop:tcp:127.0.0.1:* ]] || fail "the unit's default endpoint is not on loopback: $endpoint"
grep -qx 'ExecStart=/usr/bin/qmd416-tango %i -ORBendPoint ${QMD416_TANGO_ENDPOINT}' "$unit" ||
  fail "ExecStart is not the program with the instance and the endpoint"

"$tree/usr/bin/qmd416-sim" --port 0 --no-netfinder --no-serial >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do
  grep -q '^ready' "$work/sim.log" && break
  kill -0 "$sim" 2>/dev/null || { cat "$work/sim.log"; fail "qmd416-sim did not start"; }
  sleep 0.1
done
port="$(sed -n 's/^instrument 1:.* udp=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log")"
[ -n "$port" ] || { cat "$work/sim.log"; fail "no UDP port from qmd416-sim"; }

cat >"$work/devices.db" <<DB
qmd416-tango/pkgtest/DEVICE/QMD416: "test/qmd416/pkg"
test/qmd416/pkg->Interface: "udp"
test/qmd416/pkg->Address: "127.0.0.1"
test/qmd416/pkg->Port: "$port"
test/qmd416/pkg->PollPeriod: "100"
DB
: >"$work/stderr"
journal="$(stat -c '%d:%i' "$work/stderr")"
(cd "$work" && exec env JOURNAL_STREAM="$journal" QMD416_LOG_LEVEL="$level" \
   "$tree/usr/bin/qmd416-tango" pkgtest -file="$work/devices.db" -ORBendPoint "$endpoint" \
   >"$work/stdout" 2>>"$work/stderr") &
server=$!
wait_for() { # SECONDS REGEX: a line of the server's standard error
  for _ in $(seq $(($1 * 10))); do
    grep -qE "$2" "$work/stderr" && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/stdout" "$work/stderr"
  fail "no line like '$2' from the server"
}
where="qmd416-tango: udp 127\.0\.0\.1:$port: link"
wait_for 20 "^<5>$where live$"
grep -q '^Ready to accept request' "$work/stdout" || fail "the server did not say it is ready"
kill -STOP "$sim"
wait_for 10 "^<4>$where stale"
# Twenty polls of silence: still the one line.
sleep 2
kill -CONT "$sim"
wait_for 10 "^<5>$where live$"
sleep 0.5
lines="$(grep -c "$where" "$work/stderr" || true)"
[ "$lines" = 3 ] || { cat "$work/stderr"; fail "$lines link lines for live, stale, live (one per change wanted)"; }
# TANGO's own lines are its library's; the server's own all carry a priority.
if grep -E '^qmd416-tango:' "$work/stderr"; then fail "the server's lines without a priority on the journal stream"; fi
echo "device server log:"
cat "$work/stderr"

# qmd416ctl's error: with the priority on the journal, as before elsewhere.
closed="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
for case in journal plain; do
  : >"$work/ctl.err"
  stream=""
  [ "$case" = plain ] || stream="$(stat -c '%d:%i' "$work/ctl.err")"
  rc=0
  JOURNAL_STREAM="$stream" "$tree/usr/bin/qmd416ctl" --udp "127.0.0.1:$closed" --timeout 0.2 --retries 0 status \
    2>>"$work/ctl.err" >/dev/null || rc=$?
  [ "$rc" = 1 ] || fail "qmd416ctl status on a silent port exited $rc"
  prefix="qmd416ctl: status: "
  [ "$case" = plain ] || prefix="<3>$prefix"
  [[ "$(head -1 "$work/ctl.err")" == "$prefix"* ]] || fail "qmd416ctl's error ($case): $(cat "$work/ctl.err")"
done
echo "package-service: all good"
