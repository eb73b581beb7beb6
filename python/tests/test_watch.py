"""watch(period): polls on a fixed schedule from its first poll, without drift; a poll that gets no
good reply is a Missed record and the watch goes on; a slow reply does not push the schedule."""
import time

import qmd416
from conftest import LOOPBACK


def test_watch_keeps_its_schedule_without_drift(sim_factory):
    # Every reply takes 30 ms: a watch that waited a period after each poll would fall 30 ms
    # further behind at every poll; one on a schedule stays 30 ms behind its times.
    sim = sim_factory("--delay", "30")
    period = 0.1
    with qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True) as array:
        start = time.monotonic()
        records = [(time.monotonic() - start, r) for r in array.watch(period, count=15)]
        links = [r.link for r in array.watch(period, count=3)]
    late = [offset - k * period for k, (offset, _) in enumerate(records)]
    assert all(r.kind == "array_status" for _, r in records)
    assert min(late) >= 0.025, late
    assert max(late) - min(late) < 0.05, late
    assert links == ["live"] * 3


def test_watch_goes_on_through_silence_and_says_since_when(sim_factory):
    # The instrument answers its first three requests and then nothing.
    sim = sim_factory("--stop-after", "3")
    period = 0.2
    with qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True, timeout=0.05) as array:
        start = time.monotonic()
        records = []
        for record in array.watch(period, count=6):
            records.append((time.monotonic() - start, record))
    kinds = [r.kind for _, r in records]
    assert kinds == ["array_status"] * 3 + ["missed"] * 3
    last_good = records[2][1]
    for offset, missed in records[3:]:
        assert isinstance(missed, qmd416.Missed)
        assert missed.link in ("stale", "lost")
        assert missed.last_reply == last_good.time_text
        assert "no reply" in missed.reason
    # Unanswered polls end before the next one is due: the schedule holds.
    for k, (offset, _) in enumerate(records):
        assert k * period - 0.005 <= offset < (k + 1) * period, (k, offset)


def test_watch_skips_the_times_a_slow_poll_overran(sim_factory):
    # Each reply takes 250 ms, longer than a 100 ms period: each poll ends by its next one's
    # time (unanswered, or taking a late reply), and the polls stay on the 100 ms grid.
    sim = sim_factory("--delay", "250")
    period = 0.1
    with qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True, timeout=1.0) as array:
        start = time.monotonic()
        records = [(time.monotonic() - start, r) for r in array.watch(period, count=5)]
    offsets = [offset for offset, _ in records]
    assert len(offsets) == 5 and records[0][1].kind == "missed"
    for k, offset in enumerate(offsets):
        assert offset < (k + 1) * period + 0.03, (k, offset)


def test_link_between_a_watch_s_polls_counts_the_time_since_the_last(sim):
    # Nothing polls while the watch's loop is held up: the link goes stale after two periods of
    # silence, whatever the last poll said.
    with qmd416.open(udp=LOOPBACK, port=sim.udp_port(), loopback_only=True) as array:
        watch = array.watch(0.1)
        assert next(watch).link == "live"
        assert array.link == "live"
        time.sleep(1.3)
        assert array.link == "stale"
        watch.close()
        assert array.link == ""
