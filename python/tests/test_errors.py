"""Failures as exceptions with the operator's texts: refusals with the acknowledge text, silence
within the time-out, a port where nothing listens, a serial link that goes away, bad input before
anything is sent; Ctrl-C ends a wait."""
import os
import signal
import socket
import subprocess
import sys
import time

import pytest

import qmd416
from conftest import LOOPBACK


@pytest.mark.parametrize("call, ack", [
    (lambda a: a.config.send(text="XXXX=1;"), "ACK: Unrecognized Command - XXXX=1;"),
    (lambda a: a.config.send(text="HVS1=-100;QQQQ=2;"), "ACK: Unrecognized Command - QQQQ=2;"),
])
def test_refusal_raises_with_the_acknowledge_text(sim, call, ack):
    with qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True) as array:
        with pytest.raises(qmd416.Refused) as raised:
            call(array)
    assert raised.value.ack == ack
    assert raised.value.text.startswith("the instrument refused: " + ack)
    assert isinstance(raised.value, qmd416.Error)


SILENT_CALLS = {
    "status": lambda a: a.status(),
    "config read": lambda a: a.config.read(["HVSE"]),
    "config send": lambda a: a.config.send(text="HVS1=-100;"),
    "switch": lambda a: a.switch("tec", True),
    "table": lambda a: a.table(),
}


@pytest.mark.parametrize("transport", ["udp", "serial"])
@pytest.mark.parametrize("name", sorted(SILENT_CALLS))
def test_silent_instrument_raises_within_the_time_out(silent_port, silent_pty, transport, name):
    target = dict(udp=LOOPBACK, port=silent_port, loopback_only=True) if transport == "udp" \
        else dict(serial=silent_pty)
    with qmd416.Instrument(timeout=0.1, retries=1, **target) as array:
        start = time.monotonic()
        with pytest.raises(qmd416.NoReply) as raised:
            SILENT_CALLS[name](array)
        took = time.monotonic() - start
    # Two attempts of 100 ms; the raise comes with them, not after some longer wait.
    assert 0.19 <= took < 1.0, took
    assert "no reply" in raised.value.text
    assert isinstance(raised.value, TimeoutError)


def test_a_call_deadline_ends_the_retries(silent_port):
    with qmd416.Instrument(udp=LOOPBACK, port=silent_port, loopback_only=True, timeout=1.0, retries=5) as array:
        start = time.monotonic()
        with pytest.raises(qmd416.NoReply):
            array.status(deadline=0.3)
        assert time.monotonic() - start < 0.8


def test_nothing_listening_is_a_lost_link_at_once():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((LOOPBACK, 0))
        port = s.getsockname()[1]
    with qmd416.Instrument(udp=LOOPBACK, port=port, loopback_only=True, timeout=2.0) as array:
        start = time.monotonic()
        with pytest.raises(qmd416.LinkLost) as raised:
            array.status()
        assert time.monotonic() - start < 1.0
    assert "nothing is listening at 127.0.0.1:%d" % port in raised.value.text


def test_serial_port_that_goes_away_is_a_lost_link(sim_factory, tmp_path):
    # The simulator closes its terminal halfway through the second reply.
    sim = sim_factory("--close-pty-after", "1", link=tmp_path / "COM5")
    with qmd416.Instrument(serial=sim.link, timeout=0.3, retries=0) as array:
        array.status()
        with pytest.raises((qmd416.LinkLost, qmd416.NoReply)):
            array.status()
        with pytest.raises(qmd416.LinkLost) as raised:
            array.status()
    assert sim.link in raised.value.text


def test_serial_port_that_comes_back_answers_again(sim_factory, tmp_path):
    # Nothing runs between calls: the port is tried again by the calls, one every reopening period.
    link = tmp_path / "COM5"
    first = sim_factory(link=link)
    with qmd416.Instrument(serial=str(link), timeout=0.3, retries=0) as array:
        assert array.status().serial_number == first.serial_number()
        first.stop()
        with pytest.raises((qmd416.LinkLost, qmd416.NoReply)):
            array.status()
        second = sim_factory("--serial-number", "4242", link=link)
        deadline = time.monotonic() + 15
        serial = None
        while serial is None and time.monotonic() < deadline:
            try:
                serial = array.status().serial_number
            except (qmd416.LinkLost, qmd416.NoReply):
                time.sleep(0.2)
        assert serial == second.serial_number() == 4242


@pytest.mark.parametrize("kwargs, words", [
    (dict(), "give one of"),
    (dict(udp="127.0.0.1", serial=3), "give one of"),
    (dict(udp="300.1.1.1"), "is not an IPv4 address"),
    (dict(udp="127.0.0.1", port=70000), "is not a UDP port"),
    (dict(udp="127.255.255.255"), "not an instrument address"),
    (dict(udp="10.1.2.3", loopback_only=True), "not a loopback address"),
    (dict(udp="127.0.0.1", timeout=0), "time-out"),
    (dict(serial="/nonexistent/ttyX"), "/nonexistent/ttyX"),
])
def test_bad_input_raises_before_anything_is_sent(kwargs, words):
    with pytest.raises(qmd416.BadInput) as raised:
        qmd416.Instrument(**kwargs)
    assert words in str(raised.value)
    assert raised.value.text == str(raised.value)
    assert isinstance(raised.value, ValueError)


@pytest.mark.parametrize("call, words", [
    (lambda a: a.switch("laser", True), "is not a switch"),
    (lambda a: a.config.send("/nonexistent/file.cfg"), "/nonexistent/file.cfg"),
    (lambda a: a.config.send(), "not both or neither"),
    (lambda a: next(a.watch(0)), "period"),
])
def test_bad_arguments_of_calls(silent_port, call, words):
    with qmd416.Instrument(udp=LOOPBACK, port=silent_port, loopback_only=True) as array:
        with pytest.raises(qmd416.BadInput) as raised:
            call(array)
    assert words in str(raised.value)
    assert raised.value.text == str(raised.value)


# What the interrupted call waits for: its own request, or another thread's call to the same
# object (a request that waits 30 s) before its own can start.
CTRL_C_WAITS = {
    "its own request": ("", ""),
    "another thread's call": (
        "def other():\n"
        "    try:\n"
        "        a.status()\n"
        "    except qmd416.Error:\n"
        "        pass\n"
        "t = threading.Thread(target=other)\n"
        "t.start()\n"
        "time.sleep(0.2)\n",
        "a.cancel()\n"
        "t.join(5)\n"
        "assert not t.is_alive()\n"),
}


@pytest.mark.parametrize("waits", sorted(CTRL_C_WAITS))
def test_ctrl_c_interrupts_a_wait(silent_port, waits):
    before, after = CTRL_C_WAITS[waits]
    script = (
        "import qmd416, sys, threading, time\n"
        "a = qmd416.open(udp='127.0.0.1', port=%d, loopback_only=True, timeout=30, retries=0)\n"
        "%s"
        "print('waiting', flush=True)\n"
        "start = time.monotonic()\n"
        "try:\n"
        "    a.status()\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted after %%.2f' %% (time.monotonic() - start), flush=True)\n"
        "%s"
        "a.status  # the object is still usable\n"
        "a.close()\n" % (silent_port, before, after))
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    try:
        assert child.stdout.readline().strip() == "waiting"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=10)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0
    assert out.startswith("interrupted after ")
    assert float(out.split()[-1]) < 2.0


def test_a_call_from_inside_a_call_on_its_thread_raises_instead_of_waiting_for_itself(silent_port):
    # A signal handler runs while the call waits, on the same thread; its call of the same
    # object cannot wait for the call it interrupted.
    with qmd416.Instrument(udp=LOOPBACK, port=silent_port, loopback_only=True, timeout=1.0, retries=0) as array:
        previous = signal.signal(signal.SIGALRM, lambda *_: array.status())
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.1)
            start = time.monotonic()
            with pytest.raises(qmd416.Error) as raised:
                array.status()
            took = time.monotonic() - start
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        assert "under way on this thread" in raised.value.text
        assert took < 0.8, took
