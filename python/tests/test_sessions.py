"""Several instruments in one interpreter: each object its own session, waits without the GIL so
that two calls overlap, one object used from several threads, cancel, and discovery on each
interface."""
import threading
import time

import pytest

import qmd416
from conftest import LOOPBACK


def test_two_instruments_at_once(sim_factory):
    sim = sim_factory("--instruments", "2", "--by-port", "--delay", "200")
    arrays = [qmd416.open(udp=LOOPBACK, port=sim.udp_port(i), loopback_only=True) for i in range(2)]
    try:
        results = {}

        def poll(i):
            results[i] = arrays[i].status().serial_number
        start = time.monotonic()
        threads = [threading.Thread(target=poll, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(10)
        took = time.monotonic() - start
        # Each reply takes 200 ms: one after the other would take 400 ms.
        assert took < 0.35, took
        assert results == {0: sim.serial_number(0), 1: sim.serial_number(1)}
        assert sim.serial_number(1) == sim.serial_number(0) + 1
        # Watches of both, taking turns in one thread, each on its own schedule.
        watches = [a.watch(0.3, count=3) for a in arrays]
        serials = [[r.serial_number for r in w] for w in watches]
        assert serials == [[sim.serial_number(0)] * 3, [sim.serial_number(1)] * 3]
    finally:
        for a in arrays:
            a.close()


TARGETS = {
    "udp": lambda sim: dict(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True),
    "serial": lambda sim: dict(serial=sim.link),
    "usb": lambda sim: dict(usb=1, usb_sim=1),
}


@pytest.mark.parametrize("transport", sorted(TARGETS))
def test_one_instrument_from_several_threads(sim, transport):
    # Opened here, then used by threads that each end before the next one starts, by several at
    # once, and here again: every call gets its own whole reply, whichever thread it runs on.
    with qmd416.Instrument(timeout=2.0, **TARGETS[transport](sim)) as array:
        expected = array.status().serial_number
        settings = array.config.read(["TECE", "HVSE"])
        seen, errors = [], []

        def poll(n):
            try:
                for k in range(n):
                    if k % 2:
                        assert array.config.read(["TECE", "HVSE"]) == settings
                    seen.append(array.status().serial_number)
            except Exception as e:  # noqa: BLE001 (the test reports it below)
                errors.append(e)
        for _ in range(3):
            one = threading.Thread(target=poll, args=(2,))
            one.start()
            one.join(20)
        threads = [threading.Thread(target=poll, args=(5,)) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert errors == []
        assert seen == [expected] * (3 * 2 + 4 * 5)
        assert array.config.read(["TECE", "HVSE"]) == settings
        assert array.status().serial_number == expected


def test_cancel_ends_only_the_call_under_way(sim, silent_port):
    with qmd416.Instrument(udp=LOOPBACK, port=silent_port, loopback_only=True, timeout=30, retries=0) as array:
        timer = threading.Timer(0.2, array.cancel)
        timer.start()
        start = time.monotonic()
        with pytest.raises(qmd416.Error) as raised:
            array.status()
        timer.join()
        assert 0.15 <= time.monotonic() - start < 2.0
        assert not isinstance(raised.value, qmd416.NoReply)
    # A cancel while no call waits leaves the next call alone.
    with qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True) as array:
        array.cancel()
        assert array.status().serial_number == sim.serial_number()


def test_closed_instrument_refuses_calls_and_others_go_on(sim):
    first = qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True)
    second = qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True)
    first.close()
    first.close()
    try:
        first.status()
        raise AssertionError("a closed instrument answered")
    except qmd416.Error as e:
        assert "closed" in str(e)
    assert second.status().serial_number == sim.serial_number()
    second.close()


def test_discover_on_each_interface(sim_factory, tmp_path):
    sim = sim_factory(link=tmp_path / "COM4")
    network = ("--netfinder-port", str(sim.netfinder_port()))
    by_broadcast = qmd416.discover("udp", network=network, timeout=0.3)
    directed = qmd416.discover("udp", address=LOOPBACK, port=sim.udp_port(), network=network, timeout=0.3)
    serial = qmd416.discover("serial", serial=[sim.link, str(tmp_path / "COM99")], timeout=0.3)
    usb = qmd416.discover("usb", usb_sim=2, timeout=0.3)
    for found in (by_broadcast, directed, serial):
        assert [f["serial_number"] for f in found] == [sim.serial_number()]
    assert by_broadcast[0]["target"] == {"udp": LOOPBACK}
    assert serial[0]["target"] == {"serial": sim.link}
    assert [f["target"] for f in usb] == [{"usb": 1}, {"usb": 2}]
    # What discovery gives opens the instrument.
    with qmd416.open(**by_broadcast[0]["target"], port=sim.udp_port(), loopback_only=True) as array:
        assert array.status().serial_number == sim.serial_number()
    with qmd416.Instrument(**usb[1]["target"], usb_sim=2) as array:
        assert array.status().kind == "array_status"


def test_example_polls_two_instruments_into_a_csv(sim_factory, tmp_path):
    import csv
    import os
    import subprocess
    import sys
    sim = sim_factory("--instruments", "2", "--by-port")
    out = tmp_path / "polls.csv"
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "poll_two_to_csv.py")
    done = subprocess.run([sys.executable, example, "--udp", "%s:%d" % (LOOPBACK, sim.udp_port(0)),
                           "--udp", "%s:%d" % (LOOPBACK, sim.udp_port(1)), "--period", "0.2", "--count", "3",
                           str(out)], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    with open(out, newline="") as f:
        rows = list(csv.DictReader(f))
    by_array = {}
    for r in rows:
        by_array.setdefault(r["instrument"], []).append(r)
    assert sorted(by_array) == ["array1", "array2"]
    for i, name in enumerate(("array1", "array2")):
        assert [r["serial_number"] for r in by_array[name]] == [str(sim.serial_number(i))] * 3
        assert all(r["kind"] == "array_status" and r["hv_monitor_7"] != "" for r in by_array[name])
        times = [r["time"] for r in by_array[name]]
        assert times == sorted(times) and len(set(times)) == 3
