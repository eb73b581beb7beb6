#!/usr/bin/env bash
# make tango-demo: qmd416-tango in a real TANGO control system, on this machine, without hardware.
#
# Starts a private MariaDB and the TANGO database server (DataBaseds) on free loopback ports in a
# temporary folder, registers a server "qmd416-tango/demo" with two devices for two simulated
# instruments (demo/qmd416/udp over UDP, demo/qmd416/serial over a pseudo-terminal), starts it,
# prints every attribute of both devices, a few change events, the switches and an archive event
# tuned by the facility through PyTango, and stops everything it started, in order. Exit 0 when
# every step worked; the end-to-end test runs it.
#
#   BUILD=build scripts/tango-demo.sh     the programs from BUILD/bin (make tango-demo builds them)
#
# Needs mariadb-server, tango-db, libtango-tools and python3-tango (scripts/install-deps.sh). Every
# listener binds 127.0.0.1; nothing is registered outside the temporary database.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
BIN="$BUILD/bin"
PY=/usr/bin/python3
export QMD416_BROADCAST=127.255.255.255

for tool in "$BIN/qmd416-tango" "$BIN/qmd416-sim" /usr/sbin/mariadbd /usr/bin/mariadb-install-db \
  /usr/lib/tango/DataBaseds /usr/bin/tango_admin "$PY"; do
  if [ ! -x "$tool" ]; then
    echo "tango-demo: $tool is missing (scripts/install-deps.sh and make build provide it)" >&2
    exit 2
  fi
done
SCHEMA=/usr/share/dbconfig-common/data/tango-db/install/mysql
[ -r "$SCHEMA" ] || { echo "tango-demo: $SCHEMA is missing (package tango-db)" >&2; exit 2; }

W="$(mktemp -d "${TMPDIR:-/tmp}/qmd416-tango-demo.XXXXXX")"
PIDS_SERVER="" PID_DB="" PID_SQL="" PIDS_SIM=""

# Stops a process: SIGTERM, then up to 10 s, then SIGKILL.
stop() {
  local pid
  for pid in "$@"; do
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
cleanup() {
  # Device server first (it unexports its devices), then DataBaseds, then the database.
  stop $PIDS_SERVER
  stop $PID_DB
  stop $PID_SQL
  stop $PIDS_SIM
  rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() { "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Waits up to $1 s for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
step() { printf '%6.1f s  %s\n' "$(($(date +%s%N) / 1000000 - START_MS))e-3" "$*"; }
START_MS=$(($(date +%s%N) / 1000000))

SQL_PORT=$(free_port)
DB_PORT=$(free_port)
SERVER_PORT=$(free_port)
USER_NAME=$(id -un)
PASSWORD="demo-$RANDOM$RANDOM"

step "MariaDB: a private instance in $W, 127.0.0.1:$SQL_PORT"
install_db() {
  mariadb-install-db --no-defaults --user="$USER_NAME" --datadir="$W/data" --auth-root-authentication-method=socket \
    --auth-root-socket-user="$USER_NAME" --skip-test-db >"$W/install-db.log" 2>&1
}
# Several installs at once on one machine have been seen to fail one of them now and then: once more.
install_db || { rm -rf "$W/data"; sleep 1; install_db; } || { cat "$W/install-db.log" >&2; exit 1; }
/usr/sbin/mariadbd --no-defaults --user="$USER_NAME" --datadir="$W/data" --socket="$W/sql.sock" \
  --bind-address=127.0.0.1 --port="$SQL_PORT" --pid-file="$W/sql.pid" --log-error="$W/sql.err" \
  --innodb-buffer-pool-size=16M --skip-name-resolve &
PID_SQL=$!
wait_for 30 mariadb-admin --no-defaults --socket="$W/sql.sock" ping || { cat "$W/sql.err" >&2; exit 1; }
SQL=(mariadb --no-defaults --socket="$W/sql.sock" -u root)
"${SQL[@]}" -e "CREATE DATABASE tango; CREATE USER 'tango'@'127.0.0.1' IDENTIFIED BY '$PASSWORD';
  GRANT ALL PRIVILEGES ON tango.* TO 'tango'@'127.0.0.1';"
# The schema's stored procedures name the database tango.
"${SQL[@]}" tango <"$SCHEMA" >"$W/schema.log"

step "DataBaseds on 127.0.0.1:$DB_PORT"
export TANGO_HOST="127.0.0.1:$DB_PORT"
MYSQL_HOST="127.0.0.1:$SQL_PORT" MYSQL_USER=tango MYSQL_PASSWORD="$PASSWORD" \
  /usr/lib/tango/DataBaseds 2 -ORBendPoint "giop:tcp:127.0.0.1:$DB_PORT" >"$W/databaseds.log" 2>&1 &
PID_DB=$!
tango_admin --ping-database 20 || { cat "$W/databaseds.log" >&2; exit 1; }

step "two simulated instruments: one over UDP, one over a pseudo-terminal"
"$BIN/qmd416-sim" --port 0 --no-netfinder --no-serial --serial-number 4101 --time-scale 20 \
  --config "TECE=ON;HVSE=ON;HVS1=-500;HSL1=1;" --fault-channel 4 >"$W/sim-udp.log" 2>&1 &
PIDS_SIM="$!"
"$BIN/qmd416-sim" --no-udp --no-netfinder --serial-number 4102 --time-scale 20 \
  --config "TECE=ON;HVSE=ON;HVS2=-300;HSL2=2;" --disable-channel 7 >"$W/sim-serial.log" 2>&1 &
PIDS_SIM="$PIDS_SIM $!"
wait_for 10 grep -q '^ready' "$W/sim-udp.log"
wait_for 10 grep -q '^ready' "$W/sim-serial.log"
SIM_PORT=$(grep -o 'udp=127.0.0.1:[0-9]*' "$W/sim-udp.log" | head -1 | cut -d: -f2)
SIM_PTY=$(grep -o 'pty=[^ ]*' "$W/sim-serial.log" | head -1 | cut -d= -f2)
[ -n "$SIM_PORT" ] && [ -n "$SIM_PTY" ] || { cat "$W"/sim-*.log >&2; exit 1; }

step "register qmd416-tango/demo with demo/qmd416/udp (127.0.0.1:$SIM_PORT) and demo/qmd416/serial ($SIM_PTY)"
tango_admin --add-server qmd416-tango/demo QMD416 demo/qmd416/udp,demo/qmd416/serial
tango_admin --add-property demo/qmd416/udp Interface udp
tango_admin --add-property demo/qmd416/udp Address 127.0.0.1
tango_admin --add-property demo/qmd416/udp Port "$SIM_PORT"
tango_admin --add-property demo/qmd416/udp PollPeriod 500
tango_admin --add-property demo/qmd416/serial Interface serial
tango_admin --add-property demo/qmd416/serial SerialPort "$SIM_PTY"
tango_admin --add-property demo/qmd416/serial PollPeriod 500
mkdir -p "$W/reports"
tango_admin --add-property demo/qmd416/udp ReportFolder "$W/reports"

step "qmd416-tango demo on 127.0.0.1:$SERVER_PORT"
"$BIN/qmd416-tango" demo -ORBendPoint "giop:tcp:127.0.0.1:$SERVER_PORT" >"$W/server.log" 2>&1 &
PIDS_SERVER=$!
wait_for 20 grep -q '^Ready to accept request' "$W/server.log" || { cat "$W/server.log" >&2; exit 1; }
tango_admin --ping-device demo/qmd416/udp 10

step "a PyTango session"
"$PY" - "$W/reports" <<'EOF'
import sys
import time

import tango

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("  FAILED:", what)


def wait(predicate, seconds):
    deadline = time.monotonic() + seconds
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.1)
    return predicate()


db = tango.Database()
devices = {name: tango.DeviceProxy(name) for name in ("demo/qmd416/udp", "demo/qmd416/serial")}
for name, d in devices.items():
    check(wait(lambda: d.read_attribute("LinkState").value == 1, 10), f"{name} answers")
    check(wait(lambda: d.state() in (tango.DevState.ON, tango.DevState.ALARM), 20), f"{name} is ready")
for name, d in devices.items():
    print(f"\n{name}: State {d.state()}, Status {d.status()!r}")
    print("  properties:", {k: list(v) for k, v in d.get_property(list(db.get_device_property_list(name, "*"))).items()})
    for attr in d.get_attribute_list():
        if attr in ("State", "Status"):
            continue
        a = d.read_attribute(attr)
        c = d.get_attribute_config(attr)
        value = a.value
        if c.enum_labels and value is not None:
            value = [c.enum_labels[v] for v in value] if hasattr(value, "__len__") else c.enum_labels[value]
        elif hasattr(value, "tolist"):
            value = [round(v, 3) for v in value.tolist()]
        if attr == "StatusText":
            print(f"  {attr}:\n    " + "\n    ".join(value.splitlines()))
        else:
            print(f"  {attr:20} {value} {c.unit}  ({a.quality})")

udp, serial = devices["demo/qmd416/udp"], devices["demo/qmd416/serial"]
check(udp.SerialNumber == 4101 and serial.SerialNumber == 4102, "each device shows its own instrument")
check(udp.state() == tango.DevState.ALARM, "a FAULT channel puts the device in ALARM")

print("\nchange events for 2 s:")
events = []
ids = []
for d, attr in ((udp, "DetectorTemperature"), (serial, "LastReplyAge"), (serial, "State")):
    ids.append((d, d.subscribe_event(attr, tango.EventType.CHANGE_EVENT,
                                     lambda e: events.append(e) if not e.err else None)))
time.sleep(2)
for d, i in ids:
    d.unsubscribe_event(i)
for e in events[:8]:
    v = e.attr_value.value
    print(f"  {e.attr_name.split('/', 3)[-1]:32} {v.tolist() if hasattr(v, 'tolist') else v}  {e.attr_value.quality}")
check(len(events) >= 3, "change events arrive")

print("\nswitches (attributes from the readback, written with verification):")
names = ("HighVoltage", "Cooler", "BootPower", "Fan", "PreampPower", "DummyLoad")
print("  " + ", ".join(f"{n}={serial.read_attribute(n).value}" for n in names))
serial.write_attribute("Fan", False)
print("  Fan <- False; read back:", serial.read_attribute("Fan").value, "/", serial.ReadConfiguration("FANE").strip())
check(serial.read_attribute("Fan").value is False, "a switch written through its attribute reads back")
serial.write_attribute("Fan", True)

print("\na tuned archive event: HV1Setting (constant) archived every second instead of hourly:")
c = udp.get_attribute_config("HV1Setting")
print("  class default archive_period:", c.events.arch_event.archive_period, "ms")
c.events.arch_event.archive_period = "1000"
udp.set_attribute_config(c)
archived = []
eid = udp.subscribe_event("HV1Setting", tango.EventType.ARCHIVE_EVENT,
                          lambda e: archived.append(e) if not e.err else None)
time.sleep(3.2)
udp.unsubscribe_event(eid)
for e in archived:
    print(f"  {e.attr_value.time.todatetime().strftime('%H:%M:%S.%f')[:-3]}  HV1Setting = {e.attr_value.value}")
check(len(archived) >= 3, "archive_period gives periodic archive events")

print("\ncommands:")
print("  Switch(fan, off)        ->", serial.Switch(["fan", "off"]))
print("  ReadConfiguration(FANE) ->", serial.ReadConfiguration("FANE").strip())
print("  SaveReport()            ->", udp.SaveReport())
try:
    udp.WriteConfiguration([[0], ["[QMD416 Configuration]\nNOPE=1\n"]])
    check(False, "a refused command fails")
except tango.DevFailed as e:
    print("  WriteConfiguration(NOPE=1) refused:", e.args[0].desc)
sys.exit(1 if failures else 0)
EOF

step "stopping everything"
cleanup
trap - EXIT
step "done"
