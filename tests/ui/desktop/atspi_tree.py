#!/usr/bin/python3
# What a screen reader finds in qmd416: the program runs on its simulated USB instrument under a
# private X server and D-Bus session, drives itself to each page and window, and at every stop the
# AT-SPI tree is read and checked (names, roles, the lamps' states against the status table); then
# the fleet window over one simulated instrument, its rows and lamps read as text.
#
#   atspi_tree.py QMD416      (run by ctest under xvfb-run and dbus-run-session)

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

PROGRAM = sys.argv[1]
SCRATCH = tempfile.mkdtemp(prefix="qmd416-atspi-")
# Each stop waits until the test has read the tree (it writes the stop's name into GO); the program
# is never ahead of the reading.
STOPS = [
    ("connect", ""),
    ("status", "click 2063\nwait-page 1 5000\nwait-text 3020 15000\nsleep 1500\n"),
    ("windows", "click 1070\nclick 1046\nclick 1047\nsleep 1500\n"),
    ("advanced", "page 2\nsleep 800\n"),
]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def walk(node, depth=0, out=None):
    """(role name, name, description, node) of every node below `node`, depth first."""
    if out is None:
        out = []
    if depth > 14:
        return out
    try:
        out.append((node.getRoleName(), node.name or "", node.description or "", node))
        count = node.childCount
    except Exception:  # a node that went while it was read
        return out
    for i in range(min(count, 200)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, out)
    return out


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for _ in range(100):
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "qmd416":
                return app
        time.sleep(0.1)
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def nodes(app, role=None, name=None, visible=True):
    found = []
    for r, n, d, node in walk(app):
        if (role is None or r == role) and (name is None or n == name) and (not visible or showing(node)):
            found.append((r, n, d, node))
    return found


def has(app, role, name, what=None):
    check(nodes(app, role, name), what or f"{role} '{name}' is shown")


def check_connect(app):
    for radio in ("RS232 Serial", "USB", "Ethernet"):
        has(app, "radio button", radio)
    for n in ("first", "second", "third", "fourth"):
        has(app, "text", f"IP address, {n} number")
    has(app, "text", "UDP port")
    has(app, "push button", "Connect")
    has(app, "spin button", "Select Device")
    # Every control that takes the focus has a name.
    for r, n, d, node in walk(app):
        if showing(node) and node.getState().contains(pyatspi.STATE_FOCUSABLE) and r != "list item":
            check(n != "", f"the focusable {r} has a name (description '{d}')")


def check_status(app):
    lamps = nodes(app, "image", "Channel lamps")
    check(len(lamps) == 1, "one 'Channel lamps' picture")
    tables = nodes(app, "table", "QMD416 Status")
    check(len(tables) == 1, "one 'QMD416 Status' table")
    if lamps and tables:
        lamp_names = [lamps[0][3].getChildAtIndex(i).name for i in range(lamps[0][3].childCount)]
        cells = [c.name for c in (tables[0][3].getChildAtIndex(i) for i in range(tables[0][3].childCount))]
        check(len(lamp_names) == 7, f"seven lamps: {lamp_names}")
        for i, lamp in enumerate(lamp_names):
            m = re.fullmatch(r"Channel (\d): (INIT|COOLING|PREP|READY|FAULT|DISABLED)", lamp)
            check(m is not None and m.group(1) == str(i + 1), f"lamp {i + 1} reads as a state: '{lamp}'")
            if m:
                check(f"Channel {i + 1} Status: {m.group(2)}" in cells,
                      f"lamp '{lamp}' agrees with the table's cell")
        check(any(re.fullmatch(r"Channel 3 HV Mon: -?\d+\.\d", c) for c in cells), f"HV cell of channel 3: {cells}")
        check(any(c.startswith("Board Temp: ") for c in cells), "the board temperature cell")
    has(app, "image", "Detector head, seven windows")
    for button in ("Exit", "Status Report", "Write Configuration", "Change Connection", "Switches",
                   "Alarms", "Trends", "Report Folder"):
        has(app, "push button", button)


def check_windows(app):
    frames = {n: node for r, n, d, node in walk(app) if r in ("frame", "dialog", "window") and showing(node)}
    check("QMD416 Trends" in frames, f"the trends window: {sorted(frames)}")
    check("Switches" in frames, f"the switches window: {sorted(frames)}")
    check("Alarms" in frames, f"the alarm list: {sorted(frames)}")
    # The span buttons and Pause are toggles: Qt gives them the check box role, with their state.
    for button in ("10 min", "1 h", "12 h", "24 h", "Pause"):
        has(app, "check box", button)
    spans = {n: node.getState().contains(pyatspi.STATE_CHECKED)
             for r, n, d, node in nodes(app, "check box") if n in ("10 min", "1 h", "12 h", "24 h")}
    check(spans.get("10 min") and not any(v for k, v in spans.items() if k != "10 min"),
          f"only the shown span reads as checked: {spans}")
    for button in ("Zoom Out", "Export CSV...", "Export PNG..."):
        has(app, "push button", button)
    for switch in ("HV", "TEC", "FAN"):
        check(any(re.fullmatch(switch + r": (ON|OFF)", n) for r, n, d, node in nodes(app, "label")),
              f"the switches window's {switch} state reads as text")
    toggles = [n for r, n, d, node in nodes(app, "push button") if re.fullmatch(r"Switch .+ (on|off)", n)]
    check(len(toggles) == 6 and len(set(toggles)) == 6, f"six distinct switch buttons: {toggles}")
    charts = [n for r, n, d, node in walk(app) if n.startswith("HV Monitor [")]
    check(charts, "the HV chart has its title as name")


def check_advanced(app):
    has(app, "push button", "Advanced Operations Done")
    has(app, "push button", "Read Configuration")
    has(app, "text", "Advanced display")
    has(app, "text", "Data Block")


def check_fleet(app):
    frames = [n for r, n, d, node in walk(app) if r in ("frame", "window") and showing(node)]
    check("QMD416 Fleet" in frames, f"the fleet window: {frames}")
    for button in ("Find", "Add...", "Remove", "Rename...", "Status", "Trends", "Alarms", "Switches"):
        has(app, "push button", button)
    tables = nodes(app, "table", "Instruments")
    check(len(tables) == 1, "one 'Instruments' table")
    cells = [n for r, n, d, node in walk(tables[0][3])] if tables else []
    check("Bench" in cells, f"the instrument's row: {cells}")
    check("live" in cells, f"its link state: {cells}")
    lamps = [c for c in cells if c.startswith("Channel 1: ")]
    check(len(lamps) == 1 and re.fullmatch(r"(Channel \d: (INIT|COOLING|PREP|READY|FAULT|DISABLED)(; )?){7}",
                                            lamps[0]) is not None, f"the seven lamps as text: {lamps}")


def run_fleet():
    """The fleet window over one simulated USB instrument, read while it waits."""
    profile = os.path.join(SCRATCH, "fleet-profile")
    os.makedirs(os.path.join(profile, "Halvex"))
    with open(os.path.join(profile, "Halvex", "QMD416.ini"), "w") as f:
        f.write("[Fleet]\n1\\Name=Bench\n1\\Interface=usb\n1\\UsbDevice=1\nsize=1\n")
    steps_path = os.path.join(SCRATCH, "fleet-steps.txt")
    with open(steps_path, "w") as f:
        f.write("wait-live 1 15000\nsleep 1500\nprint atspi: fleet\nsleep 10000\nfinish\n")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
               XDG_RUNTIME_DIR=SCRATCH, QMD416_BROADCAST="127.255.255.255", QMD416_DEVICE_ADDRESS="127.0.0.1")
    program = subprocess.Popen(
        [PROGRAM, "--fleet", "--usb", "sim", "--usb-devices", "1", "--profile-dir", profile,
         "--demo-script", steps_path], stdout=subprocess.PIPE, text=True, env=env)
    reached = False
    try:
        for line in program.stdout:
            if line.startswith("atspi: fleet"):
                reached = True
                app = application()
                if app is None:
                    failures.append("qmd416 --fleet is not on the accessibility bus")
                    break
                before = len(failures)
                check_fleet(app)
                for f in failures[before:]:
                    print(f"fleet: {f}")
        code = program.wait(timeout=60)
    finally:
        if program.poll() is None:
            program.kill()
    check(reached, "the fleet's stop was reached")
    check(code == 0, f"qmd416 --fleet ended with {code}")


def main():
    steps_path = os.path.join(SCRATCH, "steps.txt")
    script = "wait-page 0 10000\nclick 2072\nwait-visible 2077 10000\nsleep 300\n"
    for name, before in STOPS:
        script += before + f"print atspi: {name}\n" + f"wait-file 30000 {SCRATCH}/go-{name}\n"
    script += "cancel\n"
    with open(steps_path, "w") as f:
        f.write(script)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
               XDG_RUNTIME_DIR=SCRATCH, QMD416_BROADCAST="127.255.255.255", QMD416_DEVICE_ADDRESS="127.0.0.1")
    program = subprocess.Popen(
        [PROGRAM, "--usb", "sim", "--usb-devices", "1", "--profile-dir", os.path.join(SCRATCH, "profile"),
         "--report-dir", SCRATCH, "--demo-script", steps_path],
        stdout=subprocess.PIPE, text=True, env=env)
    checks = {"connect": check_connect, "status": check_status, "windows": check_windows,
              "advanced": check_advanced}
    app = None
    seen = []
    try:
        for line in program.stdout:
            m = re.match(r"atspi: (\w+)", line)
            if not m:
                continue
            stop = m.group(1)
            seen.append(stop)
            app = app or application()
            if app is None:
                failures.append("qmd416 is not on the accessibility bus")
                break
            before = len(failures)
            checks[stop](app)
            for f in failures[before:]:
                print(f"{stop}: {f}")
            open(os.path.join(SCRATCH, f"go-{stop}"), "w").close()
        code = program.wait(timeout=60)
    finally:
        if program.poll() is None:
            program.kill()
    check(seen == [s for s, _ in STOPS], f"every stop was reached: {seen}")
    check(code == 0, f"the program ended with {code}")
    run_fleet()
    if failures:
        print(f"{len(failures)} checks failed", file=sys.stderr)
        return 1
    print("atspi: every check held")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)
