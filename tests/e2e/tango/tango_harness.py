"""Runs qmd416-sim and qmd416-tango as child processes for the device server's tests, the demo and
the benchmarks: free loopback ports, a scratch TANGO file database for properties, readiness from
the programs' own lines, and a bounded stop. Everything listens on 127.0.0.1 only."""

import ctypes
import os
import select
import signal
import socket
import subprocess
import tempfile
import time

LOOPBACK = "127.0.0.1"
SERVER_NAME = "qmd416-tango"


def free_port():
    """A TCP port on 127.0.0.1 that nobody holds now."""
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def program(bin_dir, name):
    path = os.path.join(bin_dir, name)
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"{path} is not built")
    return path


def _env():
    env = dict(os.environ)
    # Discovery broadcasts, should anything send one, stay on loopback.
    env["QMD416_BROADCAST"] = "127.255.255.255"
    return env


def _die_with_parent():
    # A test process that dies (a client library's crash) takes its servers with it.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class _Child:
    """A child process whose standard output is read line by line with a deadline."""

    def __init__(self, args, cwd=None, env=None):
        self.args = args
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd,
                                     env=env or _env(), preexec_fn=_die_with_parent)
        self.lines = []
        self._pending = b""

    def wait_line(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        for line in self.lines:
            if predicate(line):
                return line
        while time.monotonic() < deadline:
            if self.proc.poll() is not None and not self._read(0):
                break
            self._read(min(0.2, max(0.0, deadline - time.monotonic())))
            for line in self.lines:
                if predicate(line):
                    return line
        raise RuntimeError(f"{os.path.basename(self.args[0])}: no line expected within {timeout} s; "
                           f"output so far:\n" + "\n".join(self.lines))

    def _read(self, timeout):
        if self.proc.stdout.closed:
            return False
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            return False
        self._pending += chunk
        *done, self._pending = self._pending.split(b"\n")
        self.lines.extend(line.decode("latin-1") for line in done)
        return True

    def stop(self, timeout=10.0):
        """SIGTERM, then SIGKILL after `timeout` s; the exit code (None when it had to be killed)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
                self._remove_orb_files()
                self.proc.stdout.close()
                return None
        if not self.proc.stdout.closed:
            self._read(0)
            self.proc.stdout.close()
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        self._remove_orb_files()
        if not self.proc.stdout.closed:
            self.proc.stdout.close()

    def _remove_orb_files(self):
        # A killed ORB leaves its unix-socket files behind, named after its process id.
        folder = os.path.join(tempfile.gettempdir(), "omni-" + os.environ.get("USER", "root"))
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                if name.startswith(f"{self.proc.pid}-"):
                    try:
                        os.remove(os.path.join(folder, name))
                    except OSError:
                        pass


class Sim(_Child):
    """qmd416-sim with one instrument; `udp_port` 0 picks a free port."""

    def __init__(self, bin_dir, *extra, udp_port=0, serial=False):
        args = [program(bin_dir, "qmd416-sim"), "--port", str(udp_port), "--no-netfinder"]
        if not serial:
            args.append("--no-serial")
        super().__init__(args + list(extra))
        line = self.wait_line(lambda l: l.startswith("instrument 1:"), 10)
        self.wait_line(lambda l: l == "ready", 10)
        fields = dict(word.split("=", 1) for word in line.split()[2:] if "=" in word)
        self.udp_port = int(fields["udp"].rsplit(":", 1)[1]) if "udp" in fields else 0
        # Every instrument's port (with --port 0 each has a free port of its own, not consecutive ones).
        self.udp_ports = [int(word.rsplit(":", 1)[1]) for l in self.lines if l.startswith("instrument ")
                          for word in l.split() if word.startswith("udp=")]
        self.pty = fields.get("pty", "")

    def replies(self):
        """Array status replies sent so far (with -v, which logs each one)."""
        while self._read(0):
            pass
        return sum(1 for line in self.lines if line.endswith("< 80 03 len=100 array status"))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def file_database(path, instance, devices, class_properties=None):
    """Writes a TANGO file database: `devices` maps each device name to its properties."""
    names = ", ".join(f'"{name}"' for name in devices)
    lines = [f"{SERVER_NAME}/{instance}/DEVICE/QMD416: {names}"]
    for key, value in (class_properties or {}).items():
        lines.append(f'CLASS/QMD416->{key}: "{value}"')
    for name, props in devices.items():
        for key, value in props.items():
            text = str(value).replace("\\", "\\\\").replace('"', '\\"')
            lines.append(f'{name}->{key}: "{text}"')
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


class Server(_Child):
    """qmd416-tango on a free loopback port. With `devices` (name -> properties) the properties come
    from a scratch file database; with `nodb` the devices are served without any."""

    def __init__(self, bin_dir, folder, devices=None, nodb=None, instance="test", port=None, extra=(),
                 class_properties=None):
        self.port = port or free_port()
        args = [program(bin_dir, SERVER_NAME), instance]
        if devices is not None:
            db = os.path.join(folder, f"{instance}-{self.port}.db")
            file_database(db, instance, devices, class_properties)
            args.append(f"-file={db}")
        else:
            args += ["-nodb", "-dlist", ",".join(nodb)]
        args += ["-ORBendPoint", f"giop:tcp:{LOOPBACK}:{self.port}"] + list(extra)
        super().__init__(args, cwd=folder)
        self.wait_line(lambda l: l == "Ready to accept request", 20)

    def url(self, device):
        return f"tango://{LOOPBACK}:{self.port}/{device}#dbase=no"

    def proxy(self, device, timeout_ms=10000):
        import tango
        d = tango.DeviceProxy(self.url(device))
        d.set_timeout_millis(timeout_ms)
        return d

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def wait_until(predicate, timeout, step=0.1):
    """Calls `predicate` until it holds or `timeout` s passed; its last value."""
    deadline = time.monotonic() + timeout
    value = predicate()
    while not value and time.monotonic() < deadline:
        time.sleep(step)
        value = predicate()
    return value
