"""Typed records of what the instrument reports, made from the same field list that
`qmd416ctl status --json` writes, so that a value here and the client's JSON key always agree."""
import json
from dataclasses import dataclass, field, fields
from operator import itemgetter
from typing import Dict, Optional, Tuple

from . import _native

CHANNELS = 7

# (key in the client's JSON, attribute here, unit, kind). kind: "int", "float", "text"; a "[]"
# suffix is one value per channel (channels 1-7), kept in Status.channels.
ARRAY_STATUS_FIELDS = (
    ("DeviceType", "device_type", None, "int"),
    ("FirmwareVersion", "firmware_version", None, "int"),
    ("FirmwareBuild", "firmware_build", None, "int"),
    ("Firmware", "firmware", None, "text"),
    ("SerialNumber", "serial_number", None, "int"),
    ("DateTime", "date_time", None, "text"),
    ("FeatureSet", "feature_set", None, "int"),
    ("GlobalStatus", "global_status", None, "int"),
    ("UptimeHours", "uptime_hours", "h", "int"),
    ("LedState", "led_state", None, "int"),
    ("ChannelState", "state", None, "int[]"),
    ("ChannelStateName", "state_name", None, "text[]"),
    ("Minus5VMonitor", "minus_5v_monitor", "mV", "int"),
    ("Plus3V3Monitor", "plus_3v3_monitor", "mV", "int"),
    ("Plus5VMonitor", "plus_5v_monitor", "mV", "int"),
    ("TecVMonitor", "tec_v_monitor", "mV", "int"),
    ("HvMonitor", "hv_monitor", "V", "float[]"),
    ("DetectorTemp", "detector_temp", "K", "float[]"),
    ("TecVoltage", "tec_voltage", "V", "float[]"),
    ("BoardTemp", "board_temp", "degC", "int"),
    ("CurrentMonitor", "current_monitor", "mA", "int"),
    ("Hv1Setting", "hv1_setting", "V", "int"),
    ("Hv2Setting", "hv2_setting", "V", "int"),
    ("Hv3Setting", "hv3_setting", "V", "int"),
    ("Word90", "word90", None, "int"),
    ("HvSelect", "hv_select", None, "int[]"),
    ("HeatSinkTemp", "heat_sink_temp", "degC", "int"),
    ("FanStatus", "fan_status", None, "int"),
    ("EcoByte", "eco_byte", None, "int"),
    ("Byte99", "byte99", None, "int"),
)

# The unit of every attribute that has one (Status and Channel attributes alike).
UNITS = {attr: unit for _, attr, unit, _ in ARRAY_STATUS_FIELDS if unit}


def _record_of(line):
    """The client's JSON record, key by key, without its time stamp and kind."""
    return {k: v for k, v in json.loads(line).items() if k not in ("timestamp", "kind")}


@dataclass(slots=True)
class Channel:
    """One detector channel (number 1-7)."""
    number: int
    state: int            # state code: 0 init, 1 cooling, 2 prep, 3 ready, 4 fault, 5 disabled
    state_name: str       # "READY", ... ("" for a code without a name)
    hv_monitor: float     # V
    detector_temp: float  # K
    tec_voltage: float    # V
    hv_select: int        # 1-3: the supply (HV1-HV3) feeding the channel; 0: none


@dataclass(slots=True)
class Status:
    """One array status reply. Units are in UNITS (and in each attribute's comment)."""
    timestamp: float      # when the reply came, seconds since the epoch
    time_text: str        # the same instant as the client's "timestamp" field
    link: str             # "live", "stale", "lost" or "connecting"
    last_reply: Optional[str]
    device_type: int
    firmware_version: int
    firmware_build: int
    firmware: str
    serial_number: int
    date_time: str        # the instrument's clock, "MM/DD/YY hh/mm/ss"
    feature_set: int
    global_status: int
    uptime_hours: int     # h
    led_state: int
    channels: Tuple[Channel, ...]
    minus_5v_monitor: int  # mV
    plus_3v3_monitor: int  # mV
    plus_5v_monitor: int   # mV
    tec_v_monitor: int     # mV
    board_temp: int        # degC
    current_monitor: int   # mA
    hv1_setting: int       # V
    hv2_setting: int       # V
    hv3_setting: int       # V
    word90: int
    heat_sink_temp: int    # degC
    fan_status: int
    eco_byte: int
    byte99: int
    alarms: Tuple[str, ...]  # the fields out of the profile's limits ("HvMonitor3", "BoardTemp")
    json: str = field(repr=False)   # the record as `qmd416ctl status --json` writes it
    display: bytes = field(repr=False)
    kind: str = "array_status"

    units = UNITS

    @property
    def table(self) -> str:
        """The status text as the program shows it."""
        return _native.display_text(self.display)

    @property
    def record(self) -> Dict[str, object]:
        """The client's JSON record, key by key (its time stamp and kind apart)."""
        return _record_of(self.json)

    @property
    def monitors(self) -> Dict[str, float]:
        return {a: getattr(self, a) for a in ("minus_5v_monitor", "plus_3v3_monitor", "plus_5v_monitor",
                                              "tec_v_monitor", "board_temp", "current_monitor",
                                              "heat_sink_temp", "fan_status")}

    @property
    def settings(self) -> Dict[str, int]:
        return {a: getattr(self, a) for a in ("hv1_setting", "hv2_setting", "hv3_setting")}


@dataclass(slots=True)
class ProcessorStatus:
    """The processor status, for an instrument that answers the status request with it."""
    timestamp: float
    time_text: str
    link: str
    json: str = field(repr=False)
    display: bytes = field(repr=False)
    kind: str = "processor_status"

    @property
    def table(self) -> str:
        return _native.display_text(self.display)

    @property
    def record(self) -> Dict[str, object]:
        return _record_of(self.json)


@dataclass(slots=True)
class Missed:
    """A poll of a watch that brought no good status, and why."""
    timestamp: float
    time_text: str
    link: str             # "stale" or "lost"
    last_reply: Optional[str]
    reason: str
    kind: str = "missed"


# Where each attribute's value is in a poll's values (the record's field order), taken in the
# order of Status's own fields, so that a Status is made from them by position: the scalars
# before the channels, the channels, the scalars after them.
_PER_CHANNEL = itemgetter(*(i for i, (_, _, _, kind) in enumerate(ARRAY_STATUS_FIELDS) if kind.endswith("[]")))
_INDEX = {attr: i for i, (_, attr, _, kind) in enumerate(ARRAY_STATUS_FIELDS) if not kind.endswith("[]")}
_STATUS_FIELDS = [f.name for f in fields(Status)]
_AT_CHANNELS = _STATUS_FIELDS.index("channels")
_BEFORE = [a for a in _STATUS_FIELDS[:_AT_CHANNELS] if a in _INDEX]
_AFTER = [a for a in _STATUS_FIELDS[_AT_CHANNELS:] if a in _INDEX]
assert _STATUS_FIELDS == ["timestamp", "time_text", "link", "last_reply", *_BEFORE, "channels", *_AFTER,
                          "alarms", "json", "display", "kind"]
_BEFORE_CHANNELS = itemgetter(*(_INDEX[a] for a in _BEFORE))
_AFTER_CHANNELS = itemgetter(*(_INDEX[a] for a in _AFTER))
_CHANNEL_NUMBERS = range(1, CHANNELS + 1)
# The native part makes a good poll's Status itself, by the same positions.
_native._set_status_layout(Status, Channel, [_INDEX[a] for a in _BEFORE],
                           [i for i, (_, _, _, kind) in enumerate(ARRAY_STATUS_FIELDS) if kind.endswith("[]")],
                           [_INDEX[a] for a in _AFTER])


def from_poll(poll):
    """The record of one poll the native session made (a Status or a ProcessorStatus)."""
    timestamp = poll["time_ms"] / 1000.0
    if poll["kind"] != "array_status":
        return ProcessorStatus(timestamp=timestamp, time_text=poll["time_text"], link=poll["link"],
                               json=poll["json"], display=poll["display"])
    values = poll["values"]
    channels = tuple(map(Channel, _CHANNEL_NUMBERS, *_PER_CHANNEL(values)))
    return Status(timestamp, poll["time_text"], poll["link"], poll["last_reply"] or None,
                  *_BEFORE_CHANNELS(values), channels, *_AFTER_CHANNELS(values), tuple(poll["alarms"]),
                  poll["json"], poll["display"])


def missed(poll, reason):
    return Missed(timestamp=poll["time_ms"] / 1000.0, time_text=poll["time_text"], link=poll["link"] if poll["link"] != "live" else "stale",
                  last_reply=poll["last_reply"] or None, reason=reason)


def describe_status(prefix: str, source: str) -> Dict[str, dict]:
    """What read() gives, in the shape of a bluesky describe(): one key per field."""
    out = {}
    for key, attr, unit, kind in ARRAY_STATUS_FIELDS:
        base = kind.rstrip("[]")
        entry = {"source": "%s:%s" % (source, key),
                 "dtype": "string" if base == "text" else ("integer" if base == "int" else "number"),
                 "shape": []}
        if kind.endswith("[]"):
            entry["dtype"] = "array"
            entry["shape"] = [CHANNELS]
        if unit:
            entry["units"] = unit
        out["%s_%s" % (prefix, attr)] = entry
    out["%s_link" % prefix] = {"source": "%s:link" % source, "dtype": "string", "shape": []}
    return out


def read_status(prefix: str, status: Status) -> Dict[str, dict]:
    """A Status as a bluesky read(): {key: {"value": ..., "timestamp": ...}}."""
    out = {}
    for _, attr, _, kind in ARRAY_STATUS_FIELDS:
        if kind.endswith("[]"):
            value = [getattr(c, attr) for c in status.channels]
        else:
            value = getattr(status, attr)
        out["%s_%s" % (prefix, attr)] = {"value": value, "timestamp": status.timestamp}
    out["%s_link" % prefix] = {"value": status.link, "timestamp": status.timestamp}
    return out

