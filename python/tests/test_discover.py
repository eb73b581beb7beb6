"""discover() over serial ports and USB: every port given asked in one request, each reported by
the name it was given in the order given, the records those of an open session's discovery, bad
input refused as before, and Ctrl-C ending the search with its ports let go."""
import os
import select
import signal
import subprocess
import sys
import threading

import pytest

import qmd416
from conftest import LOOPBACK

# The discovery request as a serial port receives it.
DISCOVERY_REQUEST = bytes([0xF5, 0xFA, 0x03, 0x07, 0x00, 0x00, 0xFE, 0x07])


def frame(pid1, pid2, data=b""):
    body = bytes([0xF5, 0xFA, pid1, pid2, len(data) >> 8, len(data) & 0xFF]) + bytes(data)
    checksum = (-sum(body)) & 0xFFFF
    return body + bytes([checksum >> 8, checksum & 0xFF])


# "Unrecognized command" for the discovery request.
REFUSAL = frame(0xFF, 0x07, b"\x03\x07")


class ScriptedPort:
    """A pseudo-terminal linked at `link` that answers each discovery request with `reply` (or,
    with none, never answers) and counts the requests."""

    def __init__(self, link, reply=b""):
        self.reply = reply
        self.requests = 0
        self.master, self.slave = os.openpty()
        self.link = str(link)
        os.symlink(os.ttyname(self.slave), self.link)
        self._stop = os.pipe()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        pending = b""
        while True:
            ready, _, _ = select.select([self.master, self._stop[0]], [], [])
            if self._stop[0] in ready:
                return
            try:
                pending += os.read(self.master, 4096)
            except OSError:
                pending = b""
            while DISCOVERY_REQUEST in pending:
                pending = pending[pending.index(DISCOVERY_REQUEST) + len(DISCOVERY_REQUEST):]
                self.requests += 1
                if self.reply:
                    os.write(self.master, self.reply)

    def close(self):
        os.write(self._stop[1], b"x")
        self._thread.join(5)
        for fd in (self.master, self.slave, *self._stop):
            os.close(fd)


@pytest.fixture
def ports(sim_factory, tmp_path, monkeypatch):
    """The alias folder: the simulator on COM4, a port that refuses on COM5, a silent one on COM6,
    nothing on COM7, and "plain", a file that is no terminal."""
    folder = tmp_path / "ports"
    folder.mkdir()
    monkeypatch.setenv("QMD416_PORT_DIR", str(folder))
    sim = sim_factory(link=folder / "COM4")
    refusing = ScriptedPort(folder / "COM5", REFUSAL)
    silent = ScriptedPort(folder / "COM6")
    (folder / "plain").write_text("")
    yield folder, sim, refusing, silent
    refusing.close()
    silent.close()


def given_port(folder, token):
    """A case's port as discover() is given it: a number, a "COMn" name, or ("path", name)."""
    if isinstance(token, tuple):
        return str(folder / token[1])
    return token


def connection(folder, token):
    """How the record names the port: "RS232 - COM4" by number or name, the path by path."""
    if isinstance(token, tuple):
        return "RS232 - " + str(folder / token[1])
    return "RS232 - COM%d" % (token if isinstance(token, int) else int(token[3:]))


SERIAL_CASES = {
    # given, found (as given, in order), the refusing and the silent port asked
    "the answering port among refusing, silent, missing and no-terminal ones (None is passed over)":
        (["COM5", 6, "COM4", 7, ("path", "plain"), None], ["COM4"], True, True),
    "device paths as serial ports":
        ([("path", "COM5"), ("path", "COM4"), ("path", "COM6"), ("path", "COM9")], [("path", "COM4")], True, True),
    "numbers, names and paths, in the order given; one port given twice is reported twice":
        ([("path", "COM4"), 6, 4, "com4"], [("path", "COM4"), 4, "com4"], False, True),
    "the number first, then the same port by its path":
        ([4, ("path", "COM4"), "COM5"], [4, ("path", "COM4")], True, False),
    "only silent and refusing ports":
        ([6, 5], [], True, True),
}


@pytest.mark.parametrize("case", sorted(SERIAL_CASES))
def test_serial_ports_asked_in_one_request(ports, case):
    folder, sim, refusing, silent = ports
    given, expected, refusing_asked, silent_asked = SERIAL_CASES[case]
    found = qmd416.discover("serial", serial=[given_port(folder, t) for t in given], timeout=0.3, retries=1)
    assert [f["target"] for f in found] == [{"serial": given_port(folder, t)} for t in expected]
    assert [f["connection"] for f in found] == [connection(folder, t) for t in expected]
    assert {f["transport"] for f in found} <= {"serial"}
    assert [f["serial_number"] for f in found] == [sim.serial_number()] * len(expected)
    # A refusal ends its port's request at the first answer; a silent port is asked again.
    assert refusing.requests == (1 if refusing_asked else 0)
    assert silent.requests == (2 if silent_asked else 0)


def test_every_alias_asked_when_no_port_is_given(ports):
    folder, sim, refusing, silent = ports
    found = qmd416.discover("serial", timeout=0.3, retries=0)
    assert [f["target"] for f in found] == [{"serial": "COM4"}]
    assert (refusing.requests, silent.requests) == (1, 1)


def test_records_are_those_of_an_open_sessions_discovery(ports):
    folder, sim, _, _ = ports
    opened = [dict(serial=4), dict(serial=str(folder / "COM4")), dict(usb=1, usb_sim=2), dict(usb=2, usb_sim=2)]
    expected = []
    for target in opened:
        with qmd416.Instrument(timeout=1.0, **target) as one:
            expected += one._session.find_local(one._timing())
    found = qmd416.discover("serial", serial=[4, str(folder / "COM4")], timeout=1.0)
    found += qmd416.discover("usb", usb_sim=2, timeout=1.0)
    assert [f["target"] for f in found] == [{"serial": 4}, {"serial": str(folder / "COM4")}, {"usb": 1}, {"usb": 2}]
    for f in found:
        f.pop("target")
        f.pop("transport")
    assert found == expected


def test_all_interfaces_network_then_serial_then_usb(ports):
    folder, sim, _, _ = ports
    found = qmd416.discover("all", serial=["COM6", "COM4"], usb_sim=1, timeout=0.3,
                            network=("--netfinder-port", str(sim.netfinder_port())))
    assert [(f["transport"], f["target"]) for f in found] == [
        ("udp", {"udp": LOOPBACK}), ("serial", {"serial": "COM4"}), ("usb", {"usb": 1})]


BAD_INPUT = {
    "an unknown interface": (dict(interface="rs485"), qmd416.BadInput),
    "port 0": (dict(interface="serial", serial=[0]), TypeError),
    "a port that is neither number, name nor path": (dict(interface="serial", serial=[4, 1.5]), TypeError),
    "negative retries": (dict(interface="usb", retries=-1, usb_sim=1), qmd416.BadInput),
    "no time-out for the ports": (dict(interface="serial", serial=["COM4"], timeout=0), qmd416.BadInput),
}


@pytest.mark.parametrize("case", sorted(BAD_INPUT))
def test_bad_input_is_refused(ports, case):
    kwargs, error = BAD_INPUT[case]
    with pytest.raises(error):
        qmd416.discover(**kwargs)


def test_ctrl_c_ends_the_search_and_lets_the_ports_go(ports):
    folder, _, _, silent = ports
    script = (
        "import qmd416\n"
        "print('waiting', flush=True)\n"
        "try:\n"
        "    qmd416.discover('serial', serial=[%r], timeout=30, retries=0)\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', flush=True)\n"
        # The search's own session has closed the port: it opens again at once.
        "with qmd416.Instrument(serial=%r, timeout=0.2, retries=0):\n"
        "    print('opened', flush=True)\n" % (silent.link, silent.link))
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=dict(os.environ))
    try:
        assert child.stdout.readline().strip() == "waiting"
        # Sent once the request is on the port, so that the search is under way.
        ready = False
        for _ in range(500):
            if silent.requests:
                ready = True
                break
            select.select([], [], [], 0.01)
        assert ready, "the port was not asked"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out.split() == ["interrupted", "opened"], err
    assert child.returncode == 0, err
