#!/usr/bin/python3
"""The device server's figures, each beside a reference from the same run, through PyTango:

- attribute read round trip: QMD416's HVMonitor beside TangoTest's double_spectrum_ro, read in
  alternating blocks from one client (the client's own cost is the same on both sides);
- reply to event: from the instrument's reply (the time stamp the server gives the values) to the
  change event's arrival at a subscribed client, median over every event of a few seconds;
- resident memory of one server with 1 and with 10 devices, each on its own simulated instrument,
  beside TangoTest's;
- one server with 100 devices polling 100 simulated instruments once a second: its CPU (share of
  one core over 20 s), resident memory and threads, beside an idle TangoTest's.

Built into BUILD/bin as tango_bench (scripts/bench.py runs it like the Google Benchmark programs
and reads the same JSON). Everything listens on 127.0.0.1. Not a test: nothing is asserted.

    tango_bench [--benchmark_out=FILE] [--benchmark_out_format=json] [--bin=BUILD/bin]
"""
import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "tango"))
import tango  # noqa: E402
from tango_harness import LOOPBACK, Server, Sim, _Child, free_port, wait_until  # noqa: E402

# The programs beside this one (the build links it into BUILD/bin), or --bin DIR.
BIN = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--bin=")),
           os.path.dirname(os.path.abspath(sys.argv[0])))
TANGO_TEST = "/usr/lib/tango/TangoTest"
CONFIG = "TECE=ON;HVSE=ON;HVS1=-500;HSL1=1;"


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return None


def udp(port, period):
    return {"Interface": "udp", "Address": LOOPBACK, "Port": port, "PollPeriod": period}


def all_live(proxies):
    return all(p.read_attribute("LinkState").value == 1 for p in proxies)


def proc_stat(pid):
    """(user + system CPU seconds, threads) of a process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks, int(fields[17])


def cpu_share(pid, seconds):
    """Share of one core `pid` used over `seconds`."""
    before, _ = proc_stat(pid)
    t = time.monotonic()
    time.sleep(seconds)
    after, _ = proc_stat(pid)
    return (after - before) / (time.monotonic() - t)


def read_round_trips(ours, reference, blocks=20, per_block=100):
    """Median seconds per read of each, alternating blocks so that both see the same machine."""
    times = {"ours": [], "reference": []}
    for _ in range(blocks):
        for key, (proxy, attr) in (("ours", ours), ("reference", reference)):
            t = time.perf_counter()
            for _ in range(per_block):
                proxy.read_attribute(attr)
            times[key].append((time.perf_counter() - t) / per_block)
    return statistics.median(times["ours"]), statistics.median(times["reference"])


def reply_to_event(proxy, seconds=5.0):
    latencies = []

    def on_event(event):
        if event.err or event.attr_value is None:
            return
        latencies.append(time.time() - event.attr_value.time.totime())
    ids = [proxy.subscribe_event(name, tango.EventType.CHANGE_EVENT, on_event)
           for name in ("Plus5VMonitor", "Minus5VMonitor", "CurrentMonitor", "DetectorTemperature")]
    # The subscriptions' own first readings are not events of a reply.
    time.sleep(0.5)
    del latencies[:]
    time.sleep(seconds)
    for i in ids:
        proxy.unsubscribe_event(i)
    return statistics.median(latencies) if latencies else None, len(latencies)


def main():
    out = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--benchmark_out=")), None)
    results = []
    folder = tempfile.TemporaryDirectory(prefix="qmd416-tango-bench-")
    sim = Sim(BIN, "--instruments", "10", "--by-port", "--time-scale", "200", "--config", CONFIG)
    ports = sim.udp_ports
    children = []
    try:
        ref_port = free_port()
        reference = _Child([TANGO_TEST, "bench", "-nodb", "-dlist", "sys/tg_test/bench",
                            "-ORBendPoint", f"giop:tcp:{LOOPBACK}:{ref_port}"])
        children.append(reference)
        reference.wait_line(lambda line: "Ready to accept request" in line, 20)
        one = Server(BIN, folder.name, {"bench/qmd416/1": udp(ports[0], 100)}, instance="one")
        children.append(one)
        d = one.proxy("bench/qmd416/1")
        tt = tango.DeviceProxy(f"tango://{LOOPBACK}:{ref_port}/sys/tg_test/bench#dbase=no")
        wait_until(lambda: all_live([d]), 10)
        ours, ref = read_round_trips((d, "HVMonitor"), (tt, "double_spectrum_ro"))
        results.append({"name": "BM_ReadHVMonitor", "run_name": "BM_ReadHVMonitor", "real_time": ours * 1e9,
                        "time_unit": "ns", "iterations": 2000})
        results.append({"name": "BM_ReadTangoTestDoubleSpectrumRo", "run_name": "BM_ReadTangoTestDoubleSpectrumRo",
                        "real_time": ref * 1e9, "time_unit": "ns", "iterations": 2000})
        latency, count = reply_to_event(d)
        results.append({"name": "BM_ReplyToEvent", "run_name": "BM_ReplyToEvent",
                        "real_time": (latency or 0) * 1e9, "time_unit": "ns", "events": count})
        rss_one = rss_mb(one.proc.pid)
        rss_ref = rss_mb(reference.proc.pid)
        one.stop()
        ten = Server(BIN, folder.name, {f"bench/qmd416/{i + 1}": udp(p, 1000) for i, p in enumerate(ports)},
                     instance="ten")
        children.append(ten)
        proxies = [ten.proxy(f"bench/qmd416/{i + 1}") for i in range(10)]
        wait_until(lambda: all_live(proxies), 15)
        time.sleep(2)  # a few polls of each
        rss_ten = rss_mb(ten.proc.pid)
        results.append({"name": "BM_ServerRss", "run_name": "BM_ServerRss", "real_time": 0, "time_unit": "ns",
                        "rss_1_device_MB": rss_one, "rss_10_devices_MB": rss_ten, "rss_tangotest_MB": rss_ref})
        ten.stop()
        # 100 instruments: ten simulators of ten each, one server polling all of them.
        sims = [Sim(BIN, "--instruments", "10", "--by-port", "--time-scale", "1", "--config", CONFIG)
                for _ in range(10)]
        children.extend(sims)
        hundred_ports = [p for s in sims for p in s.udp_ports]
        hundred = Server(BIN, folder.name, {f"bench/qmd416/h{i + 1}": udp(p, 1000) for i, p in enumerate(hundred_ports)},
                         instance="hundred")
        children.append(hundred)
        proxies = [hundred.proxy(f"bench/qmd416/h{i + 1}") for i in range(100)]
        live = wait_until(lambda: all_live(proxies), 30)
        time.sleep(3)
        cpu = cpu_share(hundred.proc.pid, 20.0)
        cpu_ref = cpu_share(reference.proc.pid, 5.0)
        results.append({"name": "BM_Server100Devices", "run_name": "BM_Server100Devices", "real_time": 0,
                        "time_unit": "ns", "all_live": bool(live), "cpu_percent_of_core": cpu * 100.0,
                        "rss_MB": rss_mb(hundred.proc.pid), "threads": proc_stat(hundred.proc.pid)[1],
                        "tangotest_cpu_percent_of_core": cpu_ref * 100.0,
                        "tangotest_rss_MB": rss_mb(reference.proc.pid),
                        "tangotest_threads": proc_stat(reference.proc.pid)[1]})
    finally:
        for child in reversed(children):
            child.stop()
        sim.stop()
        folder.cleanup()
    text = json.dumps({"context": {"executable": sys.argv[0]}, "benchmarks": results}, indent=1)
    if out:
        with open(out, "w") as f:
            f.write(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
