"""The device server qmd416-tango against qmd416-sim, without a TANGO database: properties from a
scratch file database (or none with -nodb), PyTango as the client, all on loopback.

Run: /usr/bin/python3 tango_device_tests.py BIN_DIR [unittest arguments]"""

import contextlib
import faulthandler
import os
import sys
import tempfile
import threading
import time
import unittest

import tango

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tango_harness import Server, Sim, wait_until  # noqa: E402

BIN = None
FAST = "200"  # poll period (ms) of the tests' devices
STATES = ["INIT", "COOLING", "PREP", "READY", "FAULT", "DISABLED", "UNKNOWN"]
READY_CONFIG = "TECE=ON;HVSE=ON;HVS1=-500;HVS2=-300;HVS3=-150;HSL1=1;HSL2=1;HSL3=2;HSL4=2;HSL5=3;HSL6=3;HSL7=3;"


def udp_device(sim, **more):
    props = {"Interface": "udp", "Address": "127.0.0.1", "Port": sim.udp_port, "PollPeriod": FAST}
    props.update(more)
    return props


class Folder:
    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="qmd416-tango-test-")
        return self._tmp.name

    def __exit__(self, *exc):
        self._tmp.cleanup()


def value(proxy, name):
    """The attribute's value as read (enumerations as their numbers; None when invalid)."""
    v = proxy.read_attribute(name).value
    return list(v) if hasattr(v, "__len__") and not isinstance(v, str) else v


def live(proxy):
    return value(proxy, "LinkState") == 1


class AttributeTests(unittest.TestCase):
    """What the attributes show is what the simulator was told, decoded as the program decodes it."""

    def test_values_match_the_simulated_instrument(self):
        with Folder() as folder, Sim(BIN, "--time-scale", "200", "--config", READY_CONFIG, "--serial-number", "4711",
                                     "--device-type", "23", "--firmware", "35", "--build", "7",
                                     "--fault-channel", "3", "--disable-channel", "5") as sim, \
                Server(BIN, folder, {"t/qmd/a": udp_device(sim)}) as server:
            d = server.proxy("t/qmd/a")
            self.assertTrue(wait_until(lambda: (value(d, "ChannelState") or []).count(STATES.index("READY")) == 5, 15),
                            d.status())
            states = [STATES[v] for v in value(d, "ChannelState")]
            self.assertEqual(states, ["READY", "READY", "FAULT", "READY", "DISABLED", "READY", "READY"])
            self.assertEqual(d.SerialNumber, 4711)
            self.assertEqual(d.Firmware, "2.03.07")
            self.assertEqual(d.DeviceType, "QM1700")
            self.assertEqual([d.HV1Setting, d.HV2Setting, d.HV3Setting], [-500, -300, -150])
            # Channels follow the supply they select once the ramp is done; the faulty and the
            # disabled channel stay at 0 V.
            self.assertTrue(wait_until(lambda: list(d.HVMonitor) == [-500, -500, 0, -300, 0, -150, -150], 10),
                            list(d.HVMonitor))
            self.assertTrue(live(d))
            self.assertLess(d.LastReplyAge, 1.0)
            table = d.StatusText
            self.assertIn("    3       FAULT", table)
            self.assertIn("    5    DISABLED", table)
            self.assertIn("HV2 Supply Setting: -300V", table)
            self.assertIn("Board Temp: ", table)
            self.assertIn("\u00b0C", table)
            # A FAULT channel: alarm quality on the channel states, and State ALARM naming it.
            self.assertEqual(d.read_attribute("ChannelState").quality, tango.AttrQuality.ATTR_ALARM)
            self.assertEqual(d.read_attribute("HV1Setting").quality, tango.AttrQuality.ATTR_VALID)
            self.assertEqual(d.read_attribute("DetectorTemperature").quality, tango.AttrQuality.ATTR_VALID)
            self.assertEqual(d.state(), tango.DevState.ALARM)
            self.assertIn("channel 3 FAULT", d.status())

    def test_a_devices_alarm_limits_decide_the_quality(self):
        # The same limits as the program's profile keys: a detector limit below the READY channels'
        # temperature puts that spectrum in alarm, the HV monitor (at its settings) stays valid.
        with Folder() as folder, Sim(BIN, "--time-scale", "200", "--config", READY_CONFIG) as sim, \
                Server(BIN, folder, {"t/qmd/lim": udp_device(sim, AlarmLimits="DetectorTempMaxK=100")}) as server:
            d = server.proxy("t/qmd/lim")
            self.assertTrue(wait_until(lambda: d.state() == tango.DevState.ALARM, 15), d.status())
            self.assertIn("DetectorTemperature in alarm", d.status())
            # The alarm list names each channel out of range, for an alarm handler.
            self.assertTrue(wait_until(lambda: len(d.Alarms or ()) >= 5, 5), d.Alarms)
            self.assertTrue(all(text.startswith("CH ") and "(allowed up to 100" in text for text in d.Alarms), d.Alarms)
            self.assertEqual(d.read_attribute("DetectorTemperature").quality, tango.AttrQuality.ATTR_ALARM)
            self.assertTrue(wait_until(lambda: d.read_attribute("HVMonitor").quality == tango.AttrQuality.ATTR_VALID,
                                       10), list(d.HVMonitor))

    def test_configuration_of_the_attributes(self):
        with Folder() as folder, Server(BIN, folder, nodb=["t/qmd/cfg"]) as server:
            d = server.proxy("t/qmd/cfg")
            cases = [  # name, data format, unit, format, min_alarm, max_alarm
                ("HVMonitor", tango.AttrDataFormat.SPECTRUM, "V", "%6.1f", None, None),
                ("DetectorTemperature", tango.AttrDataFormat.SPECTRUM, "K", "%6.1f", None, None),
                ("TECVoltage", tango.AttrDataFormat.SPECTRUM, "V", "%6.3f", None, None),
                ("BoardTemperature", tango.AttrDataFormat.SCALAR, "\u00b0C", "%3.0f", None, "70"),
                ("HeatSinkTemperature", tango.AttrDataFormat.SCALAR, "\u00b0C", "%3.0f", None, "60"),
                ("Plus5VMonitor", tango.AttrDataFormat.SCALAR, "V", "%5.2f", "4.75", "5.25"),
                ("Minus5VMonitor", tango.AttrDataFormat.SCALAR, "V", "%5.2f", "-5.25", "-4.75"),
                ("Plus3V3Monitor", tango.AttrDataFormat.SCALAR, "V", "%5.2f", "3.135", "3.465"),
                ("HV1Setting", tango.AttrDataFormat.SCALAR, "V", "%5.0f", None, None),
                ("LastReplyAge", tango.AttrDataFormat.SCALAR, "s", "%6.1f", None, None),
            ]
            for name, data_format, unit, fmt, lo, hi in cases:
                with self.subTest(name):
                    c = d.get_attribute_config(name)
                    self.assertEqual(c.data_format, data_format)
                    self.assertEqual(c.unit, unit)
                    self.assertEqual(c.format, fmt)
                    self.assertTrue(c.description and c.description != "No description")
                    self.assertEqual(c.alarms.min_alarm, lo or "Not specified")
                    self.assertEqual(c.alarms.max_alarm, hi or "Not specified")
                    if data_format == tango.AttrDataFormat.SPECTRUM:
                        self.assertEqual(c.max_dim_x, 7)
            cases = [  # name, label, standard_unit, min_warning, max_warning
                ("BoardTemperature", "Board temperature", "No standard unit", None, "65"),
                ("Plus5VMonitor", "+5 V supply", "1", "4.8", "5.2"),
                ("CurrentMonitor", "Supply current", "0.001", None, None),
                ("HVMonitor", "HV monitor", "1", None, None),
            ]
            for name, label, standard_unit, lo, hi in cases:
                with self.subTest(name):
                    c = d.get_attribute_config(name)
                    self.assertEqual((c.label, c.standard_unit, c.display_unit), (label, standard_unit, "1"))
                    self.assertEqual((c.alarms.min_warning, c.alarms.max_warning),
                                     (lo or "Not specified", hi or "Not specified"))
            writable = {c.name for c in d.attribute_list_query() if c.writable == tango.AttrWriteType.READ_WRITE}
            self.assertEqual(writable, {"HV1Setting", "HV2Setting", "HV3Setting", "HighVoltage", "Cooler",
                                        "BootPower", "Fan", "PreampPower", "DummyLoad"})
            info = d.info()
            self.assertEqual(info.dev_class, "QMD416")
            self.assertEqual(info.dev_type, "QMD416 X-ray detector array")
            self.assertTrue(info.doc_url.endswith("tango/README.md"), info.doc_url)
            self.assertEqual(list(d.get_attribute_config("ChannelState").enum_labels), STATES)
            self.assertEqual(list(d.get_attribute_config("LinkState").enum_labels),
                             ["connecting", "live", "stale", "lost", "recovering"])


class StateTests(unittest.TestCase):
    def test_init_while_cooling_then_on_when_all_ready(self):
        with Folder() as folder, Sim(BIN, "--time-scale", "4", "--config", READY_CONFIG) as sim, \
                Server(BIN, folder, {"t/qmd/s": udp_device(sim)}) as server:
            d = server.proxy("t/qmd/s")
            self.assertTrue(wait_until(lambda: d.state() == tango.DevState.INIT, 5), d.status())
            self.assertRegex(d.status(), r"channel \d (INIT|COOLING|PREP)")
            self.assertTrue(wait_until(lambda: d.state() == tango.DevState.ON, 30), d.status())
            self.assertEqual(d.status(), "every enabled channel READY")

    def test_unknown_before_the_first_reply(self):
        # An instrument that never answers: UNKNOWN, values invalid, until the lost time makes it FAULT.
        with Folder() as folder, Sim(BIN, "--stop-after", "0") as sim, \
                Server(BIN, folder, {"t/qmd/u": udp_device(sim)}) as server:
            d = server.proxy("t/qmd/u")
            self.assertEqual(d.state(), tango.DevState.UNKNOWN)
            self.assertEqual(d.read_attribute("HVMonitor").quality, tango.AttrQuality.ATTR_INVALID)
            self.assertEqual(value(d, "LinkState"), 0)  # connecting

    def test_fault_when_the_instrument_stops_and_back_when_it_answers_again(self):
        if _isolated(self):
            return
        with Folder() as folder:
            sim = Sim(BIN, "--time-scale", "200", "--config", READY_CONFIG)
            port = sim.udp_port
            try:
                with Server(BIN, folder, {"t/qmd/f": udp_device(sim)}) as server, contextlib.ExitStack() as cleanup:
                    d = server.proxy("t/qmd/f")
                    self.assertTrue(wait_until(lambda: d.state() == tango.DevState.ON, 15), d.status())
                    # The events wait in the client library's queue: no callback of the library's
                    # thread runs while the subscription ends (which has crashed PyTango under load).
                    eid = d.subscribe_event("State", tango.EventType.CHANGE_EVENT, 100)
                    cleanup.callback(_unsubscribe, d, eid)
                    states = []

                    def state_events():
                        states.extend(e.attr_value.value for e in d.get_events(eid) if not e.err)
                        return states
                    sim.stop()
                    stopped = time.monotonic()
                    # Stale first: the values stay, marked as not current; a report is refused.
                    self.assertTrue(wait_until(lambda: value(d, "LinkState") == 2, 3))
                    self.assertEqual(d.read_attribute("HV1Setting").quality, tango.AttrQuality.ATTR_INVALID)
                    with self.assertRaises(tango.DevFailed) as refused:
                        d.SaveReport()
                    self.assertIn("not current", refused.exception.args[0].desc)
                    # Lost after 10 s without a reply: FAULT, saying since when.
                    self.assertTrue(wait_until(lambda: d.state() == tango.DevState.FAULT, 13), d.status())
                    self.assertGreater(time.monotonic() - stopped, 9)
                    self.assertRegex(d.status(), r"^no reply since \d\d:\d\d:\d\d, retrying")
                    self.assertEqual(value(d, "LinkState"), 3)
                    self.assertGreater(d.LastReplyAge, 9)
                    sim = Sim(BIN, "--time-scale", "200", "--config", READY_CONFIG, udp_port=port)
                    self.assertTrue(wait_until(lambda: d.state() == tango.DevState.ON, 5), d.status())
                    self.assertTrue(live(d))
                    self.assertTrue(wait_until(lambda: state_events()[-1:] == [tango.DevState.ON], 2), states)
                    self.assertIn(tango.DevState.FAULT, states)
            finally:
                sim.stop()


    def test_a_vanished_serial_port_is_opened_again(self):
        # The simulator's terminal goes away with it; a new one appears under the same name.
        with Folder() as folder:
            link = os.path.join(folder, "COM9")
            sim = Sim(BIN, "--no-udp", "--link", link, "--time-scale", "200", "--config", READY_CONFIG, serial=True)
            try:
                with Server(BIN, folder, {"t/qmd/p": {"Interface": "serial", "SerialPort": link,
                                                      "PollPeriod": FAST}}) as server:
                    d = server.proxy("t/qmd/p")
                    self.assertTrue(wait_until(lambda: live(d), 5), d.status())
                    sim.stop()
                    self.assertTrue(wait_until(lambda: d.state() == tango.DevState.FAULT, 13), d.status())
                    self.assertIn("retrying", d.status())
                    sim = Sim(BIN, "--no-udp", "--link", link, "--time-scale", "200", "--config", READY_CONFIG,
                              serial=True)
                    self.assertTrue(wait_until(lambda: d.state() == tango.DevState.ON, 15), d.status())
            finally:
                sim.stop()


class EventTests(unittest.TestCase):
    def test_change_events_follow_each_poll_that_changed_something(self):
        # Cooling at this pace changes the detector temperatures at every poll; the serial number
        # and the supply settings never change. The simulator logs each status reply it sends, so
        # the polls are counted where they are answered.
        with Folder() as folder, Sim(BIN, "-v", "--time-scale", "2", "--config", READY_CONFIG) as sim, \
                Server(BIN, folder, {"t/qmd/e": udp_device(sim)}) as server:
            d = server.proxy("t/qmd/e")
            self.assertTrue(wait_until(lambda: live(d), 5))
            lock = threading.Lock()
            received = {"DetectorTemperature": [], "SerialNumber": [], "HV1Setting": []}

            def keeper(name):
                def keep(event):
                    if not event.err:
                        with lock:
                            v = event.attr_value.value
                            received[name].append(list(v) if hasattr(v, "__len__") else v)
                return keep
            ids = [d.subscribe_event(name, tango.EventType.CHANGE_EVENT, keeper(name)) for name in received]
            archive = []
            ids.append(d.subscribe_event("DetectorTemperature", tango.EventType.ARCHIVE_EVENT,
                                         lambda e: e.err or archive.append(1)))
            time.sleep(0.3)
            with lock:
                first_polls, first_events, first_archive = sim.replies(), len(received["DetectorTemperature"]), len(archive)
            time.sleep(2.0)
            # A poll's event reaches the client a little after the simulator counted its reply; on a
            # loaded machine more than one can be on the way, so the counts are taken again (for a
            # few seconds at most) until those on the way have come.
            deadline = time.monotonic() + 3
            while True:
                with lock:
                    polls = sim.replies() - first_polls
                    events = len(received["DetectorTemperature"]) - first_events
                    archived = len(archive) - first_archive
                if (events >= polls - 1 and archived >= polls - 1) or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            for i in ids:
                d.unsubscribe_event(i)
            self.assertGreaterEqual(polls, 3)
            # The reply of the last poll may still be on its way as an event.
            self.assertGreaterEqual(events, polls - 1, (events, polls))
            self.assertLessEqual(events, polls + 1, (events, polls))
            self.assertGreaterEqual(archived, polls - 1, (archived, polls))
            temps = received["DetectorTemperature"]
            self.assertTrue(all(a != b for a, b in zip(temps, temps[1:])), "an event repeated an unchanged value")
            # Unchanged values: only the subscription's reading.
            self.assertEqual(received["SerialNumber"], [1234])
            self.assertEqual(received["HV1Setting"], [-500])


class EventCriteriaTests(unittest.TestCase):
    """Pushes go through TANGO's criteria: the class defaults filter the noise, a facility's settings
    replace them."""

    def test_abs_change_and_archive_period(self):
        with Folder() as folder, Sim(BIN, "--time-scale", "200", "--config", READY_CONFIG) as sim, \
                Server(BIN, folder, {"t/qmd/ev": udp_device(sim)}) as server:
            d = server.proxy("t/qmd/ev")
            self.assertTrue(wait_until(lambda: d.state() == tango.DevState.ON, 15), d.status())
            c = d.get_attribute_config("Plus5VMonitor")
            self.assertEqual((c.events.ch_event.abs_change, c.events.arch_event.archive_period), ("0.02", "3600000"))
            # A threshold far above the supply's few millivolts of noise: no change event after the
            # subscription's first reading.
            c.events.ch_event.abs_change = "1"
            d.set_attribute_config(c)
            # A constant value archived every second.
            h = d.get_attribute_config("HV1Setting")
            h.events.arch_event.archive_period = "1000"
            d.set_attribute_config(h)
            lock = threading.Lock()
            seen = {"change": [], "archive": []}

            def keeper(kind):
                def keep(event):
                    if not event.err:
                        with lock:
                            seen[kind].append((time.monotonic(), event.attr_value.value,
                                               event.attr_value.quality))
                return keep
            start = time.monotonic()
            ids = [d.subscribe_event("Plus5VMonitor", tango.EventType.CHANGE_EVENT, keeper("change")),
                   d.subscribe_event("HV1Setting", tango.EventType.ARCHIVE_EVENT, keeper("archive"))]
            time.sleep(4.5)
            for i in ids:
                d.unsubscribe_event(i)
            valid = tango.AttrQuality.ATTR_VALID
            with lock:
                # TANGO passes the first push after a subscription whatever the threshold (it has
                # nothing to compare with), and a change of quality (a poll missed on a loaded
                # machine) too; after those, a value that moved while valid is what abs_change judges.
                events = seen["change"][2:]
                change = [t for (t, _, q), (_, _, q0) in zip(events[1:], events) if q == q0 == valid]
                archive = [(t, v) for t, v, _ in seen["archive"] if t > start + 0.3]
            self.assertEqual(change, [])
            self.assertTrue(3 <= len(archive) <= 6, archive)
            self.assertEqual({v for _, v in archive}, {-500})
            gaps = [b[0] - a[0] for a, b in zip(archive, archive[1:])]
            self.assertTrue(all(0.7 < g < 1.5 for g in gaps), gaps)
            # Periodic events once the facility polls the attribute in TANGO.
            d.poll_attribute("HV1Setting", 500)
            p = d.get_attribute_config("HV1Setting")
            p.events.per_event.period = "500"
            d.set_attribute_config(p)
            periodic = []
            eid = d.subscribe_event("HV1Setting", tango.EventType.PERIODIC_EVENT,
                                    lambda e: e.err or periodic.append(e.attr_value.value))
            time.sleep(2.2)
            d.unsubscribe_event(eid)
            self.assertTrue(3 <= len(periodic) <= 7 and set(periodic) == {-500}, periodic)
            # Back at the class default, the noise-free threshold still lets a real change through:
            # a setting moved by the instrument's configuration.
            c.events.ch_event.abs_change = "0.02"
            d.set_attribute_config(c)
            settings = []
            eid = d.subscribe_event("HV2Setting", tango.EventType.CHANGE_EVENT,
                                    lambda e: e.err or settings.append(e.attr_value.value))
            d.WriteConfiguration([[0], ["[QMD416 Configuration]\nHVS2=-280\n"]])
            self.assertTrue(wait_until(lambda: -280 in settings, 3), settings)
            d.unsubscribe_event(eid)


class SwitchAttributeTests(unittest.TestCase):
    def test_switches_read_back_and_written_with_verification(self):
        # The instrument keeps the high voltage off while its coolers are off.
        with Folder() as folder, Sim(BIN, "--time-scale", "200", "--config", "TECE=OFF;FANE=ON;") as sim, \
                Server(BIN, folder, {"t/qmd/sw": udp_device(sim)}) as server:
            d = server.proxy("t/qmd/sw")
            self.assertTrue(wait_until(lambda: live(d) and d.state() != tango.DevState.UNKNOWN, 5), d.status())
            names = ["HighVoltage", "Cooler", "BootPower", "Fan", "PreampPower", "DummyLoad"]
            readback = d.ReadConfiguration("HVSE TECE BOOT FANE PAVE ENDL")
            expected = [f"{n}=ON;" in readback for n in ("HVSE", "TECE", "BOOT", "FANE", "PAVE", "ENDL")]
            self.assertEqual([d.read_attribute(n).value for n in names], expected)
            for name in names:
                with self.subTest(name):
                    c = d.get_attribute_config(name)
                    self.assertEqual((c.data_type, c.writable), (tango.CmdArgType.DevBoolean, tango.AttrWriteType.READ_WRITE))
                    self.assertIn(str(c.memorized), ("NONE", "NOT_KNOWN", "AttrMemorizedType.NONE"))
                    self.assertNotIn(c.description, ("", "No description"))
            cases = [  # attribute, value written, setting read back afterwards
                ("Fan", False, "FANE=OFF;\n"),
                ("Fan", True, "FANE=ON;\n"),
                ("Cooler", True, "TECE=ON;\n"),
                ("HighVoltage", True, "HVSE=ON;\n"),
                ("HighVoltage", False, "HVSE=OFF;\n"),
            ]
            for name, value, setting in cases:
                with self.subTest(name=name, value=value):
                    d.write_attribute(name, value)
                    self.assertEqual(d.read_attribute(name).value, value)
                    self.assertEqual(d.ReadConfiguration(setting[:4]), setting)
            # Refused by the instrument or not taken: a DevFailed naming it, the readback unchanged.
            d.write_attribute("Cooler", False)
            with self.assertRaises(tango.DevFailed) as caught:
                d.write_attribute("HighVoltage", True)
            self.assertIn("HVSE", caught.exception.args[0].desc)
            self.assertFalse(d.read_attribute("HighVoltage").value)
            # A high-voltage setting, written and read back.
            d.write_attribute("HV3Setting", -175)
            self.assertEqual(d.ReadConfiguration("HVS3"), "HVS3=-175;\n")
            self.assertTrue(wait_until(lambda: d.HV3Setting == -175, 3))
            with self.assertRaises(tango.DevFailed) as caught:
                d.write_attribute("HV3Setting", -175.5)
            self.assertIn("whole volts", caught.exception.args[0].desc)
            with self.assertRaises(tango.DevFailed) as caught:
                d.write_attribute("HV3Setting", -900)
            self.assertIn("ACK", caught.exception.args[0].desc)


class StateRuleTests(unittest.TestCase):
    def test_commands_refused_at_once_in_fault_and_unknown(self):
        with Folder() as folder, Sim(BIN, "--stop-after", "0") as silent, \
                Server(BIN, folder, {"t/qmd/flt": {"Interface": "serial", "SerialPort": "/nonexistent/tty"},
                                     "t/qmd/unk": udp_device(silent)}) as server:
            fault, unknown = server.proxy("t/qmd/flt"), server.proxy("t/qmd/unk")
            self.assertTrue(wait_until(lambda: fault.state() == tango.DevState.FAULT, 10), fault.status())
            self.assertEqual(unknown.state(), tango.DevState.UNKNOWN)
            cases = [  # device, command or attribute write, argument, reason
                (fault, "Switch", ["fan", "on"], "the device is in FAULT"),
                (fault, "SaveReport", None, "the device is in FAULT"),
                (fault, "ReadConfiguration", "HVS1", "the device is in FAULT"),
                (fault, "WriteConfiguration", [[0], ["[QMD416 Configuration]\nHVS1=-1\n"]], "the device is in FAULT"),
                (fault, "Fan", True, "the device is in FAULT"),
                (unknown, "Switch", ["fan", "on"], "UNKNOWN: no status reply"),
                (unknown, "HV1Setting", -100.0, "UNKNOWN: no status reply"),
            ]
            for device, name, argument, reason in cases:
                with self.subTest(device=device.name(), name=name):
                    start = time.monotonic()
                    with self.assertRaises(tango.DevFailed) as caught:
                        if name in ("Fan", "HV1Setting"):
                            device.write_attribute(name, argument)
                        elif argument is None:
                            device.command_inout(name)
                        else:
                            device.command_inout(name, argument)
                    self.assertLess(time.monotonic() - start, 0.5)
                    self.assertIn(reason, caught.exception.args[0].desc)
            # Reconnect is the remedy, and reads work in every state.
            self.assertEqual(fault.read_attribute("LinkState").quality, tango.AttrQuality.ATTR_VALID)
            with self.assertRaises(tango.DevFailed) as caught:
                fault.Reconnect()
            self.assertIn("/nonexistent/tty", caught.exception.args[0].desc)

    def test_logging_through_tango(self):
        # -v4: TANGO's console target at DEBUG. Commands at DEBUG, what the server does and
        # refuses at INFO.
        with Folder() as folder, Sim(BIN, "--time-scale", "200", "--config", READY_CONFIG) as sim, \
                Server(BIN, folder, {"t/qmd/log": udp_device(sim)}, extra=["-v4"]) as server:
            d = server.proxy("t/qmd/log")
            self.assertTrue(wait_until(lambda: d.state() == tango.DevState.ON, 15), d.status())
            d.Switch(["fan", "off"])
            with self.assertRaises(tango.DevFailed):
                d.Switch(["lamp", "on"])
            server.stop()
            lines = [line for line in server.lines if " t/qmd/log " in line]
            for level, text in (("DEBUG", "Switch fan off"), ("INFO", "Switch: FANE=OFF"),
                                ("INFO", "State ON: every enabled channel READY"),
                                ("INFO", 'Switch failed: "lamp" is not a switch')):
                with self.subTest(text):
                    self.assertTrue(any(f" {level} t/qmd/log {text}" in line for line in lines), lines[-20:])


class CommandTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder_ctx = Folder()
        cls.folder = cls.folder_ctx.__enter__()
        cls.reports = os.path.join(cls.folder, "reports")
        os.mkdir(cls.reports)
        cls.sim = Sim(BIN, "--time-scale", "200", "--config", READY_CONFIG)
        cls.server = Server(BIN, cls.folder, {"t/qmd/c": udp_device(cls.sim, ReportFolder=cls.reports)})
        cls.d = cls.server.proxy("t/qmd/c")
        if not wait_until(lambda: live(cls.d), 5):
            raise RuntimeError(cls.d.status())

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.sim.stop()
        cls.folder_ctx.__exit__(None, None, None)

    def refused(self, command, argument=None):
        with self.assertRaises(tango.DevFailed) as caught:
            self.d.command_inout(command, argument) if argument is not None else self.d.command_inout(command)
        return caught.exception.args[0].desc

    def test_write_configuration(self):
        d = self.d
        self.assertEqual(d.WriteConfiguration([[1], ["[QMD416 Configuration]\r\nHVS2=-250\r\nHVS3=-125\r\n"]]),
                         "2 commands sent")
        self.assertTrue(wait_until(lambda: d.HV2Setting == -250 and d.HV3Setting == -125, 3))
        self.assertEqual(d.WriteConfiguration([[0], ["[QMD416 Configuration]\nHVS2=-260\n"]]),
                         "1 commands sent (not kept)")
        # A text longer than one request goes in several, each after the previous one's
        # acknowledge, and is confirmed by reading back.
        many = "[QMD416 Configuration]\n" + "".join(f"TEC{1 + i % 7}={220 + i % 5}\n" for i in range(80))
        self.assertEqual(d.WriteConfiguration([[0], [many]]), "80 commands sent (not kept)")
        self.assertEqual(d.ReadConfiguration("TEC1 TEC7"), "TEC1=222;\nTEC7=221;\n")  # the last written

    def test_write_configuration_refusals(self):
        cases = [
            ("[QMD416 Configuration]\nXXXX=1\n", "ACK: Unrecognized Command - XXXX=1;"),
            ("[Other]\nHVS1=-100\n", "no commands in a [QMD416 Configuration] section; nothing was sent"),
            ("[QMD416 Configuration]\nHVS1=" + "1" * 600 + "\n", "longer than one request"),
            # The second of two requests refused: the first one has been applied.
            ("[QMD416 Configuration]\n" + "TEC1=230\n" * 70 + "XXXX=1\n",
             "ACK: Unrecognized Command - XXXX=1; (that was request 2 of 2; the one before it was applied)"),
        ]
        for text, reason in cases:
            with self.subTest(reason):
                self.assertIn(reason, self.refused("WriteConfiguration", [[1], [text]]))
        self.assertIn("one number", self.refused("WriteConfiguration", [[1, 0], ["x"]]))
        for keep in (2, -1):
            with self.subTest(keep=keep):
                self.assertIn(f"keep is {keep}; give 1 to keep the settings or 0",
                              self.refused("WriteConfiguration", [[keep], ["[QMD416 Configuration]\nHVS1=-100\n"]]))
        self.assertEqual(self.d.HV1Setting, -500)  # nothing of the refused texts applied

    def test_read_configuration(self):
        self.assertEqual(self.d.ReadConfiguration("hvs1, TECE"), "HVS1=-500;\nTECE=ON;\n")
        self.assertTrue(self.d.ReadConfiguration("").startswith("RESC="))
        self.assertIn("four-character", self.refused("ReadConfiguration", "HVS"))
        self.assertIn("ACK", self.refused("ReadConfiguration", "ZZZZ"))

    def test_switch(self):
        d = self.d
        self.assertEqual(d.Switch(["fan", "off"]), "FANE=OFF")
        self.assertEqual(d.ReadConfiguration("FANE"), "FANE=OFF;\n")
        self.assertEqual(d.Switch(["FANE", "ON"]), "FANE=ON")
        self.assertIn("not a switch", self.refused("Switch", ["lamp", "on"]))
        self.assertIn("give on or off", self.refused("Switch", ["fan", "dim"]))

    def test_save_report(self):
        path = self.d.SaveReport()
        self.assertEqual(os.path.dirname(path), self.reports)
        self.assertRegex(os.path.basename(path), r"^QMD416StatusReport_\d{8}_\d{6}\.txt$")
        with open(path, "rb") as f:
            body = f.read()
        self.assertIn(b"QMD416 Serial Number: 1234\r\n", body)
        self.assertIn(b"HVSE=ON;\r\n", body)

    def test_reports_of_a_taken_second_keep_their_own_names(self):
        # Every second the calls could fall in already has a report (another device's): each call
        # writes a name of its own with "_1", "_2" before ".txt", and the reports there stay.
        start = time.time()
        planted = [os.path.join(self.reports, time.strftime("QMD416StatusReport_%Y%m%d_%H%M%S.txt",
                                                            time.localtime(start + i))) for i in range(15)]
        try:
            for name in planted:
                with open(name, "x") as f:
                    f.write("another device's report\n")
            paths = [self.d.SaveReport(), self.d.SaveReport()]
            self.assertNotEqual(paths[0], paths[1])
            for path in paths:
                self.assertRegex(os.path.basename(path), r"^QMD416StatusReport_\d{8}_\d{6}_[12]\.txt$")
                with open(path, "rb") as f:
                    self.assertIn(b"QMD416 Serial Number: 1234\r\n", f.read())
            for name in planted:
                with open(name) as f:
                    self.assertEqual(f.read(), "another device's report\n")
        finally:
            for name in planted:
                os.remove(name)

    def test_reconnect(self):
        self.d.Reconnect()
        self.assertTrue(wait_until(lambda: live(self.d), 3))
        self.assertEqual(self.d.SerialNumber, 1234)


class PropertyTests(unittest.TestCase):
    def test_bad_or_missing_properties_give_fault_with_a_clear_status(self):
        with Folder() as folder:
            good = {"Interface": "serial", "SerialPort": "/dev/null"}
            cases = {  # device: (properties, what the Status must say)
                "t/bad/noif": ({"Address": "127.0.0.1"}, "property Interface is not set"),
                "t/bad/if": ({"Interface": "can"}, 'property Interface "can" is not one of udp, serial, usb'),
                "t/bad/noaddr": ({"Interface": "udp"}, "property Address is not set"),
                "t/bad/addr": ({"Interface": "udp", "Address": "127.0.0.300"}, 'property Address "127.0.0.300"'),
                "t/bad/bcast": ({"Interface": "udp", "Address": "255.255.255.255"},
                                "property Address 255.255.255.255 is not an instrument address"),
                "t/bad/mcast": ({"Interface": "udp", "Address": "239.1.2.3"}, "a multicast address"),
                "t/bad/port": ({"Interface": "udp", "Address": "127.0.0.1", "Port": "70000"},
                               'property Port "70000"'),
                "t/bad/noser": ({"Interface": "serial"}, "property SerialPort is not set"),
                "t/bad/ser": ({"Interface": "serial", "SerialPort": "ttyS0"}, 'property SerialPort "ttyS0"'),
                "t/bad/usb": ({"Interface": "usb", "UsbDevice": "first"}, 'property UsbDevice "first"'),
                "t/bad/poll": (dict(good, PollPeriod="10"), 'property PollPeriod "10"'),
                "t/bad/pollw": (dict(good, PollPeriod="fast"), 'property PollPeriod "fast"'),
                "t/bad/folder": (dict(good, ReportFolder="/nonexistent/reports"), 'property ReportFolder'),
                "t/bad/alarm": (dict(good, AlarmLimits="BoardTempMax=50"),
                                'property AlarmLimits: unknown alarm limit "BoardTempMax"'),
                # Properties that are fine but a port that is no serial port: a transport failure.
                "t/bad/tty": (good, "not a serial port: /dev/null"),
            }
            with Server(BIN, folder, {name: props for name, (props, _) in cases.items()}) as server:
                for name, (_, says) in cases.items():
                    with self.subTest(name):
                        d = server.proxy(name)
                        # Refused properties are FAULT at once; a port that is no serial port once
                        # the device's poll has tried it (later on a loaded machine).
                        self.assertTrue(wait_until(lambda: d.state() == tango.DevState.FAULT, 10), d.status())
                        self.assertIn(says, d.status())
                # The server keeps serving; a command explains why it cannot work.
                with self.assertRaises(tango.DevFailed) as caught:
                    server.proxy("t/bad/if").SaveReport()
                self.assertIn("property Interface", caught.exception.args[0].desc)

    def test_class_properties_are_every_devices_defaults(self):
        # A class property (here ReportFolder) applies to every device that does not set its own.
        with Folder() as folder, Sim(BIN, "--time-scale", "200", "--config", READY_CONFIG) as sim:
            shared, own = os.path.join(folder, "shared"), os.path.join(folder, "own")
            os.mkdir(shared)
            os.mkdir(own)
            server = Server(BIN, folder, {"t/qmd/ca": udp_device(sim), "t/qmd/cb": udp_device(sim, ReportFolder=own)},
                            class_properties={"ReportFolder": shared})
            with server:
                for name, where in (("t/qmd/ca", shared), ("t/qmd/cb", own)):
                    with self.subTest(name):
                        d = server.proxy(name)
                        self.assertTrue(wait_until(lambda: d.state() == tango.DevState.ON, 15), d.status())
                        self.assertEqual(os.path.dirname(d.SaveReport()), where)

    def test_no_database_means_no_properties(self):
        with Folder() as folder, Server(BIN, folder, nodb=["t/qmd/n1", "t/qmd/n2"]) as server:
            for name in ("t/qmd/n1", "t/qmd/n2"):
                d = server.proxy(name)
                self.assertEqual(d.state(), tango.DevState.FAULT)
                self.assertIn("property Interface is not set", d.status())
            self.assertEqual(server.stop(), 0)


class TwoInstrumentTests(unittest.TestCase):
    def test_two_devices_on_one_server_never_mix(self):
        with Folder() as folder, \
                Sim(BIN, "--time-scale", "200", "--serial-number", "1111", "--config",
                    "TECE=ON;HVSE=ON;FANE=ON;HVS1=-410;HSL1=1;", "--fault-channel", "2") as sim_a, \
                Sim(BIN, "--time-scale", "200", "--serial-number", "2222", "--config",
                    "TECE=ON;HVSE=ON;HVS1=-420;HSL1=1;", "--disable-channel", "6", serial=True) as sim_b, \
                Server(BIN, folder, {
                    "t/two/a": udp_device(sim_a),
                    "t/two/b": {"Interface": "serial", "SerialPort": sim_b.pty, "PollPeriod": FAST},
                }) as server:
            a, b = server.proxy("t/two/a"), server.proxy("t/two/b")
            self.assertTrue(wait_until(lambda: live(a) and live(b), 5), (a.status(), b.status()))
            seen = 0
            deadline = time.monotonic() + 10
            while seen < 10 and time.monotonic() < deadline:  # over several polls of both
                readings = [[x.value for x in d.read_attributes(["SerialNumber", "HV1Setting", "ChannelState"])]
                            for d in (a, b)]
                # A reading while a link is briefly stale (a loaded machine) is invalid: no value.
                if all(v is not None for r in readings for v in r):
                    (sa, ha, ca), (sb, hb, cb) = readings
                    self.assertEqual((sa, ha, STATES[ca[1]]), (1111, -410, "FAULT"))
                    self.assertEqual((sb, hb, STATES[cb[5]]), (2222, -420, "DISABLED"))
                    seen += 1
                time.sleep(0.1)
            self.assertEqual(seen, 10)
            self.assertEqual(a.state(), tango.DevState.ALARM)
            self.assertNotEqual(b.state(), tango.DevState.ALARM)
            b.Switch(["fan", "off"])
            self.assertEqual((a.ReadConfiguration("FANE"), b.ReadConfiguration("FANE")), ("FANE=ON;\n", "FANE=OFF;\n"))


ISOLATED = "QMD416_TANGO_TEST_ISOLATED"


def _isolated(test):
    """Runs `test` alone in a fresh client process and reports its outcome; False inside that process.
    The client library tears down an event channel that outlived a lost instrument with the admin
    proxy it had freed before (a crash in unsubscribe_event, seen only after other tests' event
    channels had come and gone in the same process): the test keeps its subscription and its checks,
    without that history."""
    if os.environ.get(ISOLATED) == test.id():
        return False
    import subprocess
    env = dict(os.environ, **{ISOLATED: test.id()})
    name = test.id().split(".", 1)[1]
    child = subprocess.run([sys.executable, os.path.abspath(__file__), BIN, name], env=env, timeout=120,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    test.assertEqual(child.returncode, 0, child.stdout[-4000:])
    test.assertIn("Ran 1 test", child.stdout)
    return True


def _unsubscribe(proxy, event_id):
    try:
        proxy.unsubscribe_event(event_id)
    except tango.DevFailed:
        pass


if __name__ == "__main__":
    faulthandler.enable()  # a crash in the client library shows where it happened
    BIN = sys.argv.pop(1)
    # Each test named as it ends, so that a failure is told even if the client library crashes later.
    unittest.main(verbosity=2)
