"""Fixtures of the Python module's tests: the simulator of this build on loopback (UDP and a
pseudo-terminal), a stand-in that answers every status request with one recorded reply (so that
the module and the terminal client decode the very same bytes), and a socket that never answers.
Every socket is on 127.0.0.1; the profile and the report folder are in a scratch HOME."""
import os
import select
import socket
import subprocess
import threading
import time

import pytest

BIN = os.environ.get("QMD416_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin")
LOOPBACK = "127.0.0.1"
# "SEND STATUS" as the instrument takes it.
STATUS_REQUEST = bytes([0xF5, 0xFA, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x0F])


def program(name):
    path = os.path.join(BIN, name)
    if not os.access(path, os.X_OK):
        pytest.fail("%s is not built" % path)
    return path


@pytest.fixture(autouse=True)
def scratch_home(tmp_path, monkeypatch):
    """A HOME of its own: no profile of the user's, reports written under it."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.delenv("XDG_CONFIG_HOME", raising=False)
    monkeypatch.setenv("QMD416_BROADCAST", "127.255.255.255")
    return home


class Sim:
    """qmd416-sim on free loopback ports; its endpoints from its own lines."""

    def __init__(self, *args, link=None):
        argv = [program("qmd416-sim"), "--port", "0", "--netfinder-port", "0"] + list(args)
        if link:
            argv += ["--link", str(link)]
        else:
            argv += ["--no-serial"]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.instruments = []
        pending = b""
        deadline = time.monotonic() + 10
        ready = False
        while not ready and time.monotonic() < deadline:
            if not select.select([self.proc.stdout], [], [], 0.5)[0]:
                continue
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                line = line.decode()
                if line.startswith("instrument"):
                    self.instruments.append(dict(f.split("=", 1) for f in line.split() if "=" in f))
                ready = ready or line.strip() == "ready"
        if not ready:
            self.stop()
            pytest.fail("qmd416-sim did not get ready")
        self.link = str(link) if link else None

    def udp_port(self, i=0):
        return int(self.instruments[i]["udp"].rsplit(":", 1)[1])

    def netfinder_port(self, i=0):
        return int(self.instruments[i]["netfinder"].rsplit(":", 1)[1])

    def serial_number(self, i=0):
        return int(self.instruments[i]["serial-number"])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def sim_factory():
    sims = []

    def make(*args, link=None):
        s = Sim(*args, link=link)
        sims.append(s)
        return s
    yield make
    for s in sims:
        s.stop()


@pytest.fixture
def sim(sim_factory, tmp_path):
    """One simulated instrument with its UDP port and a pseudo-terminal linked at tmp/COM7."""
    return sim_factory("--config", "TECE=ON;", link=tmp_path / "COM7")


def record_status_reply(port):
    """One whole status reply (array or processor status) of the instrument at 127.0.0.1:port."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(2.0)
        s.sendto(STATUS_REQUEST, (LOOPBACK, port))
        data = b""
        while len(data) < 8 or len(data) < 8 + (data[4] << 8 | data[5]):
            data += s.recv(4096)
    assert data[2] == 0x80, "not a status reply"
    return data


class Replay:
    """Answers every status request with the same recorded reply, over UDP and a pseudo-terminal;
    any other request goes unanswered."""

    def __init__(self, reply, link_path):
        self.reply = reply
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((LOOPBACK, 0))
        self.port = self.udp.getsockname()[1]
        self.master, slave = os.openpty()
        self.link = str(link_path)
        os.symlink(os.ttyname(slave), self.link)
        self._slave = slave
        self._stop = os.pipe()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        pending = b""
        while True:
            ready, _, _ = select.select([self.udp, self.master, self._stop[0]], [], [])
            if self._stop[0] in ready:
                return
            if self.udp in ready:
                data, peer = self.udp.recvfrom(4096)
                if data == STATUS_REQUEST:
                    self.udp.sendto(self.reply, peer)
            if self.master in ready:
                try:
                    pending += os.read(self.master, 4096)
                except OSError:
                    pending = b""
                while STATUS_REQUEST in pending:
                    pending = pending[pending.index(STATUS_REQUEST) + len(STATUS_REQUEST):]
                    os.write(self.master, self.reply)
                pending = pending[-len(STATUS_REQUEST):]

    def close(self):
        os.write(self._stop[1], b"x")
        self.thread.join(5)
        for fd in (self.master, self._slave, *self._stop):
            os.close(fd)
        self.udp.close()
        os.unlink(self.link)


@pytest.fixture
def replay(sim, tmp_path):
    r = Replay(record_status_reply(sim.udp_port()), tmp_path / "COM8")
    yield r
    r.close()


@pytest.fixture
def silent_port():
    """A UDP port on 127.0.0.1 where a socket takes every datagram and never answers."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((LOOPBACK, 0))
    yield s.getsockname()[1]
    s.close()


@pytest.fixture
def silent_pty(tmp_path):
    """A pseudo-terminal linked at tmp/COM9 whose other end reads and never answers."""
    master, slave = os.openpty()
    link = tmp_path / "COM9"
    os.symlink(os.ttyname(slave), link)
    stop = threading.Event()

    def drain():
        while not stop.is_set():
            if select.select([master], [], [], 0.1)[0]:
                try:
                    os.read(master, 4096)
                except OSError:
                    return
    t = threading.Thread(target=drain, daemon=True)
    t.start()
    yield str(link)
    stop.set()
    t.join(2)
    os.close(master)
    os.close(slave)


def ctl(*args, timeout=30):
    """qmd416ctl of this build; its completed process."""
    return subprocess.run([program("qmd416ctl")] + list(args), capture_output=True, text=True, timeout=timeout)
