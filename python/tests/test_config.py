"""Configuration: diff against a file, send (kept or not), read back, the backup file and its
restore; the six switches verified by their readback; the status report file."""
import os

import pytest

import qmd416
from conftest import LOOPBACK, ctl


@pytest.fixture
def array(sim):
    with qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True) as a:
        yield a


def config_file(path, text):
    path.write_text("[QMD416 Configuration]\r\n" + text.replace(";", "\r\n"))
    return path


@pytest.mark.parametrize("keep", [True, False])
def test_diff_send_read_round_trip(array, sim, tmp_path, keep):
    wanted = {"HVS1": "-200", "TEC1": "230", "FANE": "OFF"}
    path = config_file(tmp_path / "new.cfg", "".join("%s=%s;" % kv for kv in wanted.items()))
    before = array.config.diff(path)
    assert not before.same
    assert {r.name for r in before.rows} == set(wanted)
    assert all(r.file == wanted[r.name] for r in before.rows)
    assert array.config.send(path, keep=keep) == "3 commands sent" + ("" if keep else " (not kept)")
    after = array.config.diff(path)
    assert after.same, after.table
    assert array.config.read(list(wanted)) == wanted
    # The terminal client reads the same back.
    done = ctl("--udp", "%s:%d" % (LOOPBACK, sim.udp_port()), "config", "diff", str(path))
    assert done.returncode == 0 and done.stdout.startswith(after.table.splitlines()[0])


def test_backup_file_gives_the_settings_back(array, tmp_path):
    path = tmp_path / "backup.cfg"
    text = array.config.backup(path)
    assert path.read_text(encoding="latin-1").replace("\r\n", "\n") == text.replace("\r\n", "\n")
    assert "[QMD416 Configuration]" in text
    original = array.config.read(["HVS2", "TEC2"])
    array.config.send(text="HVS2=-90;TEC2=240;")
    assert not array.config.diff(path).same
    array.config.send(path)
    assert array.config.diff(path).same
    assert array.config.read(["HVS2", "TEC2"]) == original


def test_the_six_switches_read_back_as_switched(array):
    for name in qmd416.instrument.SWITCHES:
        for on in (True, False, True):
            assert array.switch(name, on) == "%s=%s" % (name, "ON" if on else "OFF")
    assert array.switch("hv", False) == "HVSE=OFF"
    assert array.switches() == {"HVSE": "OFF", "TECE": "ON", "BOOT": "ON", "FANE": "ON", "PAVE": "ON",
                                "ENDL": "ON"}


def test_status_report_is_written_where_asked(array, tmp_path):
    path = array.report(tmp_path)
    assert os.path.dirname(path) == str(tmp_path)
    assert os.path.getsize(path) > 0
