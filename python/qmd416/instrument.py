"""One instrument per object, each with its own session, run by the thread that calls it."""
import atexit
import os
import time
import weakref
from dataclasses import dataclass
from typing import Iterator, List, Optional, Tuple, Union

from . import _native
from ._native import BadInput, Error, LinkLost, NoReply, Refused
from . import records

# The six switches by their readback names; switch() also takes the labels ("hv", "fan", ...).
SWITCHES = ("HVSE", "TECE", "BOOT", "FANE", "PAVE", "ENDL")

_open_instruments = weakref.WeakSet()


@atexit.register
def _close_all():
    # Sessions end before the interpreter goes.
    for instrument in list(_open_instruments):
        instrument.close()


def _error(kind, text):
    """An exception of ours raised here, with its text where the native ones carry it."""
    error = kind(text)
    error.text = text
    return error


def _timing(timeout, retries, deadline=0.0):
    return _native.Timing(int(retries), max(1, int(round(timeout * 1000))), float(deadline or 0.0))


@dataclass(frozen=True)
class DiffRow:
    name: str
    sca: int          # the SCA number of a per-SCA setting; 0 otherwise
    file: str         # the value the file sets
    instrument: str   # the value the instrument reads back ("" when it does not read it back)
    state: str        # "same", "differs", "not readable", ...


@dataclass(frozen=True)
class Diff:
    rows: Tuple[DiffRow, ...]
    same: bool        # every setting of the file is what the instrument has
    table: str        # the table as `qmd416ctl config diff` prints it
    summary: str
    unreadable: Tuple[str, ...]


class Configuration:
    """The instrument's configuration: instrument.config.diff / send / read / backup."""

    def __init__(self, instrument):
        self._instrument = instrument

    @staticmethod
    def _text(path, text):
        if (path is None) == (text is None):
            raise _error(BadInput, "give a configuration file or a text, not both or neither")
        if text is not None:
            return text
        return _native.read_configuration_file(os.fspath(path))

    def diff(self, path=None, *, text=None, deadline=None) -> Diff:
        """The file's (or text's) settings beside what the instrument reads back."""
        i = self._instrument
        r = i._call(i._session.diff, self._text(path, text), i._timing(deadline, 30.0))
        return Diff(rows=tuple(DiffRow(**row) for row in r["rows"]), same=r["same"], table=r["table"],
                    summary=r["summary"], unreadable=tuple(r["unreadable"]))

    def send(self, path=None, *, text=None, keep=True, deadline=None) -> str:
        """Sends the configuration (kept over a restart unless keep=False); "N commands sent"."""
        i = self._instrument
        return i._call(i._session.write, self._text(path, text), bool(keep), i._timing(deadline, 30.0))["text"]

    def read(self, names=None, *, deadline=None) -> dict:
        """The settings named (four characters each; none: the configuration readback), as a dict."""
        if names is not None and not isinstance(names, str):
            names = " ".join(names)
        i = self._instrument
        r = i._call(i._session.read_settings, names or "", i._timing(deadline, 10.0))
        return _settings(r["data"])

    def readback_text(self, names=None, *, deadline=None) -> str:
        """The same readback as the text `qmd416ctl config read` prints."""
        if names is not None and not isinstance(names, str):
            names = " ".join(names)
        i = self._instrument
        return i._call(i._session.read_settings, names or "", i._timing(deadline, 10.0))["text"]

    def backup(self, path=None, *, deadline=None) -> str:
        """Every setting a configuration file can give back, as such a file's text; with a path it is
        also written there (atomically). Settings the instrument does not read back are left out."""
        i = self._instrument
        r = i._call(i._session.backup, "" if path is None else os.fspath(path), i._timing(deadline, 30.0))
        self.last_backup_notes = tuple(r["notes"])
        return r["data"]


def _settings(readback: str) -> dict:
    out = {}
    for part in readback.split(";"):
        if "=" in part:
            name, value = part.split("=", 1)
            out[name.strip()] = value
    return out


class Instrument:
    """One QMD416, reached over UDP (udp="ADDRESS", port), a serial port (serial=7, "COM7" or a
    path) or USB (usb=N, 1-based). Every call waits at most its time-out and raises an Error
    subclass when it does not get what it needs; Ctrl-C ends a wait."""

    def __init__(self, udp: Optional[str] = None, port: int = 0, *, serial: Union[int, str, None] = None,
                 usb: Optional[int] = None, name: str = "qmd416", timeout: float = 1.0, retries: int = 2,
                 loopback_only: bool = False, usb_sim: int = 0, network: Tuple[str, ...] = ()):
        given = [x is not None for x in (udp, serial, usb)]
        if sum(given) != 1:
            raise _error(BadInput, "give one of udp=, serial= or usb=")
        if timeout <= 0 or retries < 0:
            raise _error(BadInput, "the time-out must be positive and the retries 0 or more")
        self.name = name
        self.timeout = float(timeout)
        self.retries = int(retries)
        self._poll_timing_key = None
        self._session = _native.Session(int(usb_sim), list(network))
        self.config = Configuration(self)
        if udp is not None:
            self._session.open("udp", address=udp, port=int(port), loopback_only=loopback_only)
        elif usb is not None:
            self._session.open("usb", usb=int(usb))
        else:
            number = serial if isinstance(serial, int) else _com_number(serial)
            if number:
                self._session.open("serial", serial=number)
            else:
                self._session.open("serial", serial_path=os.fspath(serial))
        self.source = "qmd416:%s" % self._session.name()
        _open_instruments.add(self)

    # ---- life ----

    def close(self):
        session, self._session = getattr(self, "_session", None), None
        if session is not None:
            session.close()
            _open_instruments.discard(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return "<qmd416.Instrument %s%s>" % (self.source, "" if self._session else " closed")

    def _live(self):
        if self._session is None:
            raise _error(Error, "the instrument has been closed")
        return self._session

    def _timing(self, deadline=None, default=0.0):
        return _timing(self.timeout, self.retries, default if deadline is None else deadline)

    def _call(self, method, *args):
        self._live()
        return method(*args)

    # ---- status ----

    def _poll(self, deadline=None):
        session = self._session or self._live()
        if deadline is not None:
            return session.poll(self._timing(deadline), True)
        # The usual timing is made once, and again when the time-out or the retries change.
        key = (self.timeout, self.retries)
        if key != self._poll_timing_key:
            self._poll_timing, self._poll_timing_key = self._timing(), key
        return session.poll(self._poll_timing, True)

    def status(self, *, deadline: Optional[float] = None) -> Union[records.Status, records.ProcessorStatus]:
        """One status request; the record of the reply. Raises NoReply, LinkLost, Refused or Error."""
        poll = self._poll(deadline)
        if poll.__class__ is not dict:
            return poll  # a whole array status, made a Status by the native part
        if poll["shown"]:
            return records.from_poll(poll)
        _raise_for(poll)

    def table(self, *, deadline: Optional[float] = None) -> str:
        """The status text as the program shows it, from a fresh status reply."""
        return self.status(deadline=deadline).table

    def watch(self, period: float, count: Optional[int] = None) -> Iterator[Union[records.Status, records.Missed]]:
        """Polls every `period` seconds on a fixed schedule and yields each poll's record: a Status, or
        a Missed record for a poll without a good reply (the watch goes on). A poll ends before the
        next one is due; one that overran skips the times already past."""
        if period <= 0:
            raise _error(BadInput, "the period must be positive")
        session = self._live()
        session.start_watch(period)
        margin = min(period / 10.0, 0.05)
        try:
            tick = time.monotonic()
            n = 0
            while count is None or n < count:
                deadline = max(0.001, tick + period - margin - time.monotonic())
                poll = session.poll(self._timing(deadline), True)
                if poll.__class__ is not dict:
                    yield poll
                elif poll["shown"]:
                    yield records.from_poll(poll)
                else:
                    yield records.missed(poll, poll["problem"] or poll["error"])
                n += 1
                if count is not None and n >= count:
                    break
                now = time.monotonic()
                tick += period
                if tick <= now:
                    tick += period * (int((now - tick) / period) + 1)
                time.sleep(max(0.0, tick - time.monotonic()))
        finally:
            if self._session is not None:
                session.stop_watch()

    @property
    def link(self) -> str:
        """The link's state while a watch runs ("live", "stale", "lost", "connecting"); "" otherwise."""
        return self._live().link()[0]

    # ---- switches and the report ----

    def switch(self, name: str, on: bool, *, deadline: Optional[float] = None) -> str:
        """Switches one of the six switches and verifies it by reading it back: "HVSE=ON". Raises
        NotConfirmed when the instrument still reads back the other state."""
        if not _native.switch_name(name):
            raise _error(BadInput, _native.switch_unknown_text(name))
        return self._call(self._live().switch, name, bool(on), self._timing(deadline, 10.0))["text"]

    def switches(self, *, deadline: Optional[float] = None) -> dict:
        """The six switches as the instrument reads them back: {"HVSE": "OFF", ...}."""
        return self.config.read(SWITCHES, deadline=deadline)

    def report(self, folder=None, *, deadline: Optional[float] = None) -> str:
        """A fresh status and the supplies' readback written as the status report; its path."""
        folder = "" if folder is None else os.fspath(folder)
        return self._call(self._live().report, folder, self._timing(deadline, 10.0))["text"]

    # ---- the bluesky shape ----

    def read(self) -> dict:
        """A fresh status as {key: {"value": ..., "timestamp": ...}}, keys as describe() gives them."""
        status = self.status()
        if not isinstance(status, records.Status):
            raise _error(Error, "the instrument answers with the processor status, not the array status")
        return records.read_status(self.name, status)

    def describe(self) -> dict:
        """{key: {"source", "dtype", "shape", "units"}} for every key read() gives."""
        return records.describe_status(self.name, self.source)

    def cancel(self):
        """Ends the request under way (from another thread); its call raises."""
        self._live().cancel()


def _raise_for(poll):
    text = poll["problem"] or poll["error"] or "no status"
    end = poll["end"]
    if poll["refused"]:
        error = Refused(text)
        error.text, error.ack = text, poll["ack"]
        raise error
    if end in ("lost", "port_refused"):
        error = LinkLost(text)
    elif end in ("no_reply", "not_sent"):
        error = NoReply(text)
    else:
        error = Error(text)
    error.text = text
    raise error


def _com_number(name) -> int:
    if isinstance(name, str) and name.upper().startswith("COM") and name[3:].isdigit():
        return int(name[3:])
    return 0


def open(udp=None, port=0, **kwargs) -> Instrument:
    """Instrument(...) under the usual name: `with qmd416.open(udp="127.0.0.1") as a: ...`."""
    return Instrument(udp, port, **kwargs)


def serial_ports() -> List[Tuple[str, str]]:
    """The COMn names with the device each one is (the program's alias folder)."""
    return _native.serial_ports()


def _found(record, transport, target):
    out = dict(record)
    out["transport"] = transport
    out["target"] = target
    return out


def _serial_key(port):
    """How a port given to discover() is asked: (number, "") or (0, its device path). Raises as
    Instrument(serial=port) does for what names no port at all."""
    number = port if isinstance(port, int) else _com_number(port)
    return (number, "") if number else (0, os.fsdecode(port))


def discover(interface: str = "udp", *, address: Optional[str] = None, port: int = 0, serial=None,
             timeout: float = 1.0,
             retries: int = 0, usb_sim: int = 0, network: Tuple[str, ...] = ()) -> List[dict]:
    """Instruments found on one interface ("udp", "serial", "usb") or "all", each as its discovery
    record (name, serial_number, ip_address, port, mac_address, ...) with the transport and the
    target to open it by. UDP: a broadcast (the QMD416_BROADCAST address), or one address (asked at
    `port`, the instrument's port; 0: the settings' one). The discovery record does not carry the
    instrument's port: a target opens on the settings' one unless a port is added. Serial:
    the ports given (a list of numbers, names or paths) or every COMn alias, all asked at once;
    USB: every device present, beside them."""
    interfaces = ("udp", "serial", "usb") if interface == "all" else (interface,)
    for kind in interfaces:
        if kind not in ("udp", "serial", "usb"):
            raise _error(BadInput, "unknown interface \"%s\" (udp, serial, usb or all)" % kind)
    found = []
    timing = _timing(timeout, retries)
    if "udp" in interfaces:
        session = _native.Session(0, list(network))
        try:
            for fields in session.find_network(address or "", int(port), timing):
                record = _found(fields, "udp", None)
                record["target"] = {"udp": record["ip_address"]}
                found.append(record)
        except NoReply:
            if address:
                raise
        finally:
            session.close()
    given = []
    if "serial" in interfaces:
        given = serial if serial is not None else [name for name, _ in serial_ports()]
        if isinstance(given, (str, int)):
            given = [given]
        # None names no port: it was always passed over.
        given = [p for p in given if p is not None]
    usb = "usb" in interfaces
    if not given and not usb:
        return found
    if timeout <= 0:
        raise _error(BadInput, "the time-out must be positive and the retries 0 or more")
    keys = [_serial_key(p) for p in given]
    # A port is opened by one session at a time: one given twice (7 and "COM7") is asked once, and
    # one given by its number and by its device path is asked again by the other name once the
    # first request has let go of it, so that each record names the port as it was given.
    devices = dict(serial_ports()) if any(n for n, _ in keys) else {}
    rounds = []
    for key in dict.fromkeys(keys):
        number, path = key
        named = devices.get("COM%d" % number) if number else path
        device = os.path.realpath(named) if named else key
        for asked in rounds:
            if device not in asked:
                asked[device] = key
                break
        else:
            rounds.append({device: key})
    by_port, by_usb = {}, []
    for i, asked in enumerate(rounds or [{}]):
        ports = list(asked.values())
        session = _native.Session(int(usb_sim), [])
        try:
            ones = session.find_ports([n for n, _ in ports if n], [p for n, p in ports if not n], usb and i == 0,
                                      timing)
        finally:
            session.close()
        for transport, number, path, usb_device, fields in ones:
            if transport == "serial":
                by_port[(number, path)] = fields
            else:
                by_usb.append(_found(fields, "usb", {"usb": usb_device}))
    for key, given_port in zip(keys, given):
        if key in by_port:
            found.append(_found(by_port[key], "serial", {"serial": given_port}))
    found.extend(by_usb)
    return found
