"""qmd416-tango in a real TANGO control system on loopback: a private MariaDB and DataBaseds in a
temporary folder, TANGO's own tools around the server (the admin device, Starter,
TangoAccessControl), PyTango as the client. Every listener binds 127.0.0.1; the servers are
started without -ORBendPoint, as Starter starts them.

Run: /usr/bin/python3 tango_database_tests.py BIN_DIR [unittest arguments]"""

import faulthandler
import getpass
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tango_harness import LOOPBACK, Sim, _Child, _env, free_port, program, wait_until  # noqa: E402

BIN = None
SCHEMA = "/usr/share/dbconfig-common/data/tango-db/install/mysql"
READY_CONFIG = "TECE=ON;HVSE=ON;HVS1=-500;HSL1=1;"
HOST = socket.gethostname().split(".")[0]


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=60, **kw)


class ControlSystem:
    """MariaDB, DataBaseds on TANGO_HOST=127.0.0.1:PORT, and the servers started against them."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qmd416-tango-db-")
        self.children = []
        self.sql_port, self.db_port = free_port(), free_port()
        self.password = "test-" + str(os.getpid())
        user = getpass.getuser()
        install = ["mariadb-install-db", "--no-defaults", f"--user={user}", f"--datadir={self.dir}/data",
                   "--auth-root-authentication-method=socket", f"--auth-root-socket-user={user}", "--skip-test-db"]
        # Several installs at once (other test runs on the machine) have been seen to fail one of
        # them now and then: one more try on a fresh data folder.
        for attempt in range(2):
            result = subprocess.run(install, capture_output=True, text=True, timeout=120)
            if result.returncode == 0:
                break
            shutil.rmtree(f"{self.dir}/data", ignore_errors=True)
            time.sleep(1)
        else:
            raise RuntimeError("mariadb-install-db failed twice:\n" + result.stdout[-2000:] + result.stderr[-2000:])
        self.sql = self.start(["/usr/sbin/mariadbd", "--no-defaults", f"--user={user}", f"--datadir={self.dir}/data",
                               f"--socket={self.dir}/sql.sock", "--bind-address=127.0.0.1", f"--port={self.sql_port}",
                               f"--pid-file={self.dir}/sql.pid", f"--log-error={self.dir}/sql.err",
                               "--innodb-buffer-pool-size=16M", "--skip-name-resolve",
                               # TangoAccessControl leaves columns to their defaults, as older servers allowed.
                               "--sql-mode=NO_ENGINE_SUBSTITUTION"])
        ping = ["mariadb-admin", "--no-defaults", f"--socket={self.dir}/sql.sock", "ping"]
        if not wait_until(lambda: subprocess.run(ping, capture_output=True).returncode == 0, 30):
            raise RuntimeError("MariaDB did not start")
        mysql = ["mariadb", "--no-defaults", f"--socket={self.dir}/sql.sock", "-u", "root"]
        run(mysql + ["-e", f"CREATE DATABASE tango; CREATE USER 'tango'@'127.0.0.1' IDENTIFIED BY '{self.password}';"
                           "GRANT ALL PRIVILEGES ON tango.* TO 'tango'@'127.0.0.1';"])
        with open(SCHEMA) as schema:
            subprocess.run(mysql + ["tango"], stdin=schema, check=True, capture_output=True, timeout=60)
        self.env = _env()
        self.env.update({"TANGO_HOST": f"{LOOPBACK}:{self.db_port}", "MYSQL_HOST": f"{LOOPBACK}:{self.sql_port}",
                         "MYSQL_USER": "tango", "MYSQL_PASSWORD": self.password})
        self.env.pop("ORBendPoint", None)
        os.environ["TANGO_HOST"] = self.env["TANGO_HOST"]
        self.databaseds = self.start_databaseds()
        import tango
        self.db = tango.Database()

    def start(self, args, **kw):
        child = _Child(args, env=kw.pop("env", None) or getattr(self, "env", None), **kw)
        self.children.append(child)
        return child

    def start_databaseds(self):
        child = self.start(["/usr/lib/tango/DataBaseds", "2", "-ORBendPoint", f"giop:tcp:{LOOPBACK}:{self.db_port}"])
        if subprocess.run(["tango_admin", "--ping-database", "20"], env=self.env).returncode != 0:
            raise RuntimeError("DataBaseds did not start:\n" + "\n".join(child.lines))
        return child

    def register(self, server, klass, devices, properties=None):
        import tango
        for name in devices:
            info = tango.DbDevInfo()
            info.name, info._class, info.server = name, klass, server
            self.db.add_device(info)
        for name, props in (properties or {}).items():
            self.db.put_device_property(name, {k: [str(v)] for k, v in props.items()})

    def server(self, instance, extra=()):
        """qmd416-tango INSTANCE with no endpoint given, ready."""
        child = self.start([program(BIN, "qmd416-tango"), instance] + list(extra), cwd=self.dir)
        child.wait_line(lambda line: line == "Ready to accept request", 20)
        return child

    def close(self):
        # Servers first (they unexport), then DataBaseds, then MariaDB.
        for child in reversed(self.children):
            child.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def udp(sim, **more):
    props = {"Interface": "udp", "Address": LOOPBACK, "Port": sim.udp_port, "PollPeriod": "200"}
    props.update(more)
    return props


class DatabaseTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cs = ControlSystem()
        cls.sim = Sim(BIN, "--time-scale", "200", "--config", READY_CONFIG)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.cs.close()

    def proxy(self, name):
        import tango
        d = tango.DeviceProxy(name)
        d.set_timeout_millis(10000)
        return d

    def events(self, device, attribute):
        """Subscribes to change events; the list of arrival times (error events left out)."""
        import tango
        arrived = []
        lock = threading.Lock()

        def keep(event):
            if not event.err:
                with lock:
                    arrived.append(time.monotonic())
        return arrived, device.subscribe_event(attribute, tango.EventType.CHANGE_EVENT, keep)

    def test_admin_restarts_keep_the_server_and_a_subscribers_events(self):
        import tango
        self.cs.register("qmd416-tango/adm", "QMD416", ["t/qmd/adm"], {"t/qmd/adm": udp(self.sim)})
        server = self.cs.server("adm")
        d = self.proxy("t/qmd/adm")
        self.assertTrue(wait_until(lambda: d.read_attribute("LinkState").value == 1, 10), d.status())
        # A facility's setting in the database wins over the class default, also after a restart:
        # with a threshold below the supply's noise, an event at nearly every poll.
        c = d.get_attribute_config("Plus5VMonitor")
        c.events.ch_event.abs_change = "0.001"
        d.set_attribute_config(c)
        arrived, eid = self.events(d, "Plus5VMonitor")
        admin = self.proxy("dserver/qmd416-tango/adm")
        for command, argument in (("DevRestart", "t/qmd/adm"), ("RestartServer", None)):
            with self.subTest(command):
                admin.command_inout(command, argument) if argument else admin.command_inout(command)
                after = time.monotonic()
                self.assertTrue(wait_until(lambda: server.proc.poll() is None and _live(d), 15), server.proc.poll())
                self.assertTrue(wait_until(lambda: len([t for t in arrived if t > after + 0.5]) >= 3, 30),
                                f"no events after {command}")
                self.assertEqual(d.get_attribute_config("Plus5VMonitor").events.ch_event.abs_change, "0.001")
        d.unsubscribe_event(eid)
        self.assertEqual(d.get_attribute_config("HV1Setting").events.ch_event.abs_change, "1")
        self.assertIsNone(server.proc.poll())
        self.assertEqual(server.stop(), 0)

    def test_a_database_outage_goes_unnoticed(self):
        import tango
        self.cs.register("qmd416-tango/out", "QMD416", ["t/qmd/out"], {"t/qmd/out": udp(self.sim)})
        server = self.cs.server("out")
        # Started with no endpoint at all, against a database on loopback: it listens on loopback.
        self.assertEqual(_listening_addresses(server.proc.pid), {LOOPBACK})
        d = self.proxy("t/qmd/out")
        self.assertTrue(wait_until(lambda: d.read_attribute("LinkState").value == 1, 10), d.status())
        errors = []
        eid = d.subscribe_event("Plus5VMonitor", tango.EventType.CHANGE_EVENT,
                                lambda e: errors.append(e.errors[0].reason) if e.err else None)
        self.cs.databaseds.stop()
        try:
            stopped = time.monotonic()
            while time.monotonic() - stopped < 5:
                self.assertEqual(d.read_attribute("SerialNumber").value, 1234)
                self.assertEqual(d.ReadConfiguration("HVS1"), "HVS1=-500;\n")
                time.sleep(0.5)
        finally:
            self.cs.databaseds = self.cs.start_databaseds()
        self.assertEqual(self.proxy("t/qmd/out").state(), d.state())
        d.unsubscribe_event(eid)
        self.assertEqual(errors, [])
        self.assertEqual(server.stop(), 0)

    def test_access_control_refuses_a_read_only_client_its_commands(self):
        import tango
        user = getpass.getuser()
        self.cs.register("TangoAccessControl/1", "TangoAccessControl", ["sys/access_control/1"])
        ac_server = self.cs.start(["/usr/lib/tango/TangoAccessControl", "1", "-ORBendPoint",
                                   f"giop:tcp:{LOOPBACK}:{free_port()}"])
        ac_server.wait_line(lambda line: "Ready to accept request" in line, 20)
        ac = self.proxy("sys/access_control/1")
        ac.AddAddressForUser([user, "*.*.*.*"])
        ac.AddDeviceForUser([user, "*/*/*", "write"])
        ac.AddDeviceForUser([user, "t/qmd/ro", "read"])
        self.cs.register("qmd416-tango/ro", "QMD416", ["t/qmd/ro"], {"t/qmd/ro": udp(self.sim)})
        server = self.cs.server("ro")
        self.cs.db.put_property("CtrlSystem", {"Services": ["AccessControl/tango:sys/access_control/1"]})
        try:
            d = self.proxy("t/qmd/ro")
            self.assertEqual(d.get_access_control(), tango.AccessControlType.ACCESS_READ)
            self.assertTrue(wait_until(lambda: d.read_attribute("LinkState").value == 1, 10), d.status())
            # The pure reads the server lists in the class property AllowedAccessCmd, and attributes.
            self.assertIn("ReadConfiguration",
                          self.cs.db.get_class_property("QMD416", ["AllowedAccessCmd"])["AllowedAccessCmd"])
            self.assertEqual(d.ReadConfiguration("HVS1"), "HVS1=-500;\n")
            self.assertEqual(d.read_attribute("SerialNumber").value, 1234)
            for command, argument in (("Switch", ["fan", "off"]), ("SaveReport", None)):
                with self.subTest(command):
                    with self.assertRaises(tango.DevFailed) as caught:
                        d.command_inout(command, argument) if argument else d.command_inout(command)
                    self.assertEqual(caught.exception.args[0].reason, "API_ReadOnlyMode")
            with self.assertRaises(tango.DevFailed) as caught:
                d.write_attribute("Fan", False)
            self.assertEqual(caught.exception.args[0].reason, "API_ReadOnlyMode")
        finally:
            self.cs.db.delete_property("CtrlSystem", ["Services"])
        self.assertEqual(server.stop(), 0)
        # The access control server stays up with the control system: this client keeps asking it
        # about every device it opens (write everywhere else, as set above).

    def test_starter_starts_and_stops_the_server(self):
        import tango
        self.cs.register(f"Starter/{HOST}", "Starter", [f"tango/admin/{HOST}"],
                         {f"tango/admin/{HOST}": {"StartDsPath": os.path.abspath(BIN)}})
        self.cs.register("qmd416-tango/st", "QMD416", ["t/qmd/st"], {"t/qmd/st": udp(self.sim)})
        info = tango.DbServerInfo()
        info.name, info.host, info.mode, info.level = "qmd416-tango/st", HOST, 1, 1
        self.cs.db.put_server_info(info)
        # Starter's own endpoint comes from the environment, as a service manager would give it.
        env = dict(self.cs.env, ORBendPoint=f"giop:tcp:{LOOPBACK}:")
        starter = self.cs.start(["/usr/lib/tango/Starter", HOST], env=env)
        st = self.proxy(f"tango/admin/{HOST}")
        self.assertTrue(wait_until(lambda: _answers(st), 20), "\n".join(starter.lines))
        st.DevStart("qmd416-tango/st")
        d = self.proxy("t/qmd/st")
        try:
            self.assertTrue(wait_until(lambda: _live(d), 20), "\n".join(starter.lines))
            # Started without an endpoint, it listens on loopback like the rest of this control system.
            self.assertEqual(_listening_addresses(self.cs.db.get_device_info("t/qmd/st").pid), {LOOPBACK})
            self.assertTrue(wait_until(lambda: "qmd416-tango/st" in st.DevGetRunningServers(True), 15))
            st.DevStop("qmd416-tango/st")
            self.assertTrue(wait_until(lambda: not _answers(d), 15))
            self.assertTrue(wait_until(lambda: "qmd416-tango/st" in st.DevGetStopServers(True), 15))
        finally:
            if _answers(d):
                self.proxy("dserver/qmd416-tango/st").Kill()
        starter.stop()


def _listening_addresses(pid):
    """The local addresses of every TCP socket process `pid` listens on ("127.0.0.1", "0.0.0.0" ...)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in list(f)[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    address = fields[1].split(":")[0]
                    found.add(socket.inet_ntoa(bytes.fromhex(address)[::-1]) if len(address) == 8 else address)
    return found


def _live(proxy):
    """The device answers and its link is live (False while it is away, as in a restart)."""
    import tango
    try:
        return proxy.read_attribute("LinkState").value == 1
    except tango.DevFailed:
        return False


def _answers(proxy):
    import tango
    try:
        proxy.ping()
        return True
    except tango.DevFailed:
        return False


if __name__ == "__main__":
    faulthandler.enable()
    BIN = sys.argv.pop(1)
    unittest.main()
