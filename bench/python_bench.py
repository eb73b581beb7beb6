#!/usr/bin/python3
"""The Python module's status() round trip beside the terminal client's exchange, in one run:

- Python: qmd416.Instrument.status() on a simulated instrument over loopback UDP: the object's
  lock, the session moved onto the calling thread and off it again, the exchange in that thread's
  event loop, the record handed back and the typed Status made of it;
- reference: the terminal client's exchange, a session on a thread of its own polled as qmd416ctl
  polls (PollAndWait in an event loop of its own, then the JSON record), in the same process, on
  the same simulator;
- the process's CPU per exchange of each (all threads: the caller's, the session's);
- a whole `qmd416ctl --udp ... status --json` run (start, one exchange, exit), median of 30, for
  scripts that would otherwise run the client once per reading.

Both in alternating blocks, so that both meet the same machine; medians of every exchange. Built
into BUILD/bin as python_bench (scripts/bench.py runs it like the Google Benchmark programs and
reads the same JSON). Everything stays on 127.0.0.1. Not a test: nothing is asserted.

    python_bench [--benchmark_out=FILE] [--benchmark_out_format=json] [--bin=BUILD/bin]
"""
import json
import os
import select
import statistics
import subprocess
import sys
import time

BIN = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--bin=")),
           os.path.dirname(os.path.abspath(sys.argv[0])))
sys.path.insert(0, os.path.join(BIN, "..", "python"))
import qmd416  # noqa: E402
from qmd416 import _native  # noqa: E402

BLOCKS = 20
PER_BLOCK = 50


def start_sim():
    sim = subprocess.Popen([os.path.join(BIN, "qmd416-sim"), "--port", "0", "--no-netfinder", "--no-serial"],
                           stdout=subprocess.PIPE)
    port, pending, deadline = None, b"", time.monotonic() + 10
    while time.monotonic() < deadline and b"ready" not in pending:
        if select.select([sim.stdout], [], [], 0.5)[0]:
            chunk = os.read(sim.stdout.fileno(), 4096)
            if not chunk:
                break
            pending += chunk
    for field in pending.decode().split():
        if field.startswith("udp=127.0.0.1:"):
            port = int(field.split(":")[1])
    return sim, port


def main():
    out = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--benchmark_out=")), None)
    sim, port = start_sim()
    ours, client = [], []
    cpu = {"ours": 0.0, "client": 0.0}
    try:
        with qmd416.open(udp="127.0.0.1", port=port, loopback_only=True) as array:
            for _ in range(5):
                array.status()  # warm both sides
            _native._client_exchange_times("127.0.0.1", port, 5)
            for _ in range(BLOCKS):
                c = time.process_time()
                for _ in range(PER_BLOCK):
                    t = time.perf_counter()
                    array.status()
                    ours.append(time.perf_counter() - t)
                cpu["ours"] += time.process_time() - c
                c = time.process_time()
                client += _native._client_exchange_times("127.0.0.1", port, PER_BLOCK)
                cpu["client"] += time.process_time() - c
        ctl = []
        argv = [os.path.join(BIN, "qmd416ctl"), "--udp", "127.0.0.1:%d" % port, "status", "--json"]
        for _ in range(30):
            t = time.perf_counter()
            done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
            if done.returncode == 0:
                ctl.append(time.perf_counter() - t)
    finally:
        sim.terminate()
        sim.wait(5)
    results = [
        {"name": "BM_PythonStatus", "run_name": "BM_PythonStatus", "real_time": statistics.median(ours) * 1e9,
         "time_unit": "ns", "iterations": len(ours), "cpu_us": cpu["ours"] / len(ours) * 1e6},
        {"name": "BM_ClientExchange", "run_name": "BM_ClientExchange",
         "real_time": statistics.median(client) * 1e9 if client else 0, "time_unit": "ns",
         "iterations": len(client), "cpu_us": cpu["client"] / max(1, len(client)) * 1e6},
        {"name": "BM_CtlStatusProcess", "run_name": "BM_CtlStatusProcess",
         "real_time": statistics.median(ctl) * 1e9 if ctl else 0, "time_unit": "ns", "iterations": len(ctl)},
    ]
    text = json.dumps({"context": {"executable": sys.argv[0]}, "benchmarks": results}, indent=1)
    if out:
        with open(out, "w") as f:
            f.write(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
