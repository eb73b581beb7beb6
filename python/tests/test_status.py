"""Status records: the same reply gives the same values as the terminal client's JSON, over UDP and
over a pseudo-terminal; the typed record, read()/describe() and the status text agree with it."""
import dataclasses
import json

import pytest

import qmd416
from qmd416 import records
from qmd416.records import ARRAY_STATUS_FIELDS
from conftest import LOOPBACK, Replay, ctl, record_status_reply


def targets(replay):
    return {
        "udp": (dict(udp=LOOPBACK, port=replay.port, loopback_only=True),
                ["--udp", "%s:%d" % (LOOPBACK, replay.port)]),
        "serial": (dict(serial=replay.link), ["--serial", replay.link]),
    }


@pytest.mark.parametrize("transport", ["udp", "serial"])
def test_status_equals_client_json_for_the_same_reply(replay, transport):
    kwargs, ctl_target = targets(replay)[transport]
    done = ctl(*ctl_target, "status", "--json")
    assert done.returncode == 0, done.stderr
    client = json.loads(done.stdout)
    with qmd416.Instrument(**kwargs) as array:
        status = array.status()
        # The native part makes a whole status's record itself; the package's maker, used for
        # the rest, makes the same one of the poll's values.
        made = array._session.poll(array._timing(), True)
        by_package = records.from_poll(array._session.poll(array._timing()))
    assert isinstance(status, records.Status) and isinstance(made, records.Status)
    # Two polls: each has its own time and sees the other's reply as the last one before it.
    untimed = [dict(dataclasses.asdict(s), timestamp=None, time_text=None, json=None, last_reply=None)
               for s in (made, by_package)]
    assert untimed[0] == untimed[1]
    assert made.record == by_package.record
    ours = json.loads(status.json)
    # Every key and value, the time stamp apart (each side stamps its own reply).
    assert {k: v for k, v in ours.items() if k != "timestamp"} == \
        {k: v for k, v in client.items() if k != "timestamp"}
    assert status.record == {k: v for k, v in client.items() if k not in ("timestamp", "kind")}
    # The typed record: each attribute is the client's value of its key, channel i the list's i.
    for key, attr, _, kind in ARRAY_STATUS_FIELDS:
        if kind.endswith("[]"):
            assert [getattr(c, attr) for c in status.channels] == client[key], key
        else:
            assert getattr(status, attr) == client[key], key
    assert list(status.alarms) == client["alarms"]
    assert [c.number for c in status.channels] == list(range(1, 8))


def test_processor_status_equals_client_json(sim_factory, tmp_path):
    # An instrument that answers the status request with the processor status.
    sim = sim_factory("--processor-status", "22")
    replay = Replay(record_status_reply(sim.udp_port()), tmp_path / "COM6")
    try:
        done = ctl("--udp", "%s:%d" % (LOOPBACK, replay.port), "status", "--json")
        with qmd416.Instrument(serial=replay.link) as array:
            status = array.status()
            with pytest.raises(qmd416.Error, match="processor status"):
                array.read()
    finally:
        replay.close()
    client = json.loads(done.stdout)
    assert isinstance(status, qmd416.ProcessorStatus) and client["kind"] == "processor_status"
    assert status.record == {k: v for k, v in client.items() if k not in ("timestamp", "kind")}
    assert "DeviceTypeName" in status.record


def test_status_record_units_time_and_table(sim):
    with qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True) as array:
        status = array.status()
        text = ctl("--udp", "%s:%d" % (LOOPBACK, sim.udp_port()), "status").stdout
    assert status.serial_number == sim.serial_number()
    assert status.link == "live"
    assert status.units["hv_monitor"] == "V" and status.units["detector_temp"] == "K"
    assert status.units["tec_voltage"] == "V" and status.units["plus_5v_monitor"] == "mV"
    assert abs(status.timestamp - __import__("time").time()) < 5
    assert set(status.monitors) >= {"plus_5v_monitor", "board_temp", "current_monitor"}
    assert set(status.settings) == {"hv1_setting", "hv2_setting", "hv3_setting"}
    # The status text has the client's (and the program's) lines; the values differ between polls.
    first_line = lambda t: t.replace("\r\n", "\n").splitlines()[:2]
    assert first_line(status.table) == first_line(text)


def test_read_and_describe_in_the_bluesky_shape(sim):
    with qmd416.open(udp=LOOPBACK, port=sim.udp_port(), name="det", loopback_only=True) as array:
        described = array.describe()
        reading = array.read()
    assert set(reading) == set(described)
    for key, entry in described.items():
        assert key.startswith("det_")
        assert {"source", "dtype", "shape"} <= set(entry)
        value = reading[key]["value"]
        assert isinstance(reading[key]["timestamp"], float)
        if entry["dtype"] == "array":
            assert entry["shape"] == [7] and len(value) == 7
        else:
            assert entry["shape"] == []
            expected = {"integer": int, "number": float, "string": str}[entry["dtype"]]
            assert isinstance(value, expected), key
    assert described["det_hv_monitor"]["units"] == "V"
    assert described["det_detector_temp"]["units"] == "K"
    assert reading["det_serial_number"]["value"] == sim.serial_number()
