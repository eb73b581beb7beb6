#!/usr/bin/env python3
"""Runs every benchmark program of a build and writes the performance table into bench/README.md.

    scripts/bench.py BUILD_DIR [--out bench/README.md]

Each bench/*_bench program runs once with JSON output; the terminal client's "status" is timed
beside a minimal Python script doing the same exchange over loopback against qmd416-sim. All
traffic stays on 127.0.0.1. Figures missing from a run (a program that is not built, or failed)
are shown as "-" and named under the table.
"""
import json
import os
import platform
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN = "<!-- performance table: written by scripts/bench.py -->"
END = "<!-- end of the performance table -->"

# The minimal reference for the terminal client: one status request, one whole reply.
PY_STATUS = r"""
import socket, sys
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1.0)
s.sendto(bytes([0xF5, 0xFA, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x0F]), ("127.0.0.1", port))
data = b""
while len(data) < 8 or len(data) < 8 + (data[4] << 8 | data[5]):
    data += s.recv(2048)
sys.exit(0 if data[:4] == bytes([0xF5, 0xFA, 0x80, 0x03]) else 1)
"""


def run_bench(path, out_dir):
    name = os.path.basename(path)
    out = os.path.join(out_dir, name + ".json")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    print("bench: running " + name, flush=True)
    try:
        subprocess.run([path, "--benchmark_out=" + out, "--benchmark_out_format=json"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=900, check=True)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print("bench: %s failed: %s" % (name, e), file=sys.stderr)
        return []
    with open(out) as f:
        return json.load(f).get("benchmarks", [])


def start_sim(build):
    sim = subprocess.Popen([os.path.join(build, "bin", "qmd416-sim"), "--port", "0", "--no-netfinder",
                            "--no-serial"], stdout=subprocess.PIPE, text=True)
    port = None
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        line = sim.stdout.readline()
        if not line:
            break
        for field in line.split():
            if field.startswith("udp=127.0.0.1:"):
                port = int(field.split(":")[1])
        if line.strip() == "ready":
            break
    return sim, port


def time_runs(argv, n):
    times = []
    for _ in range(n):
        t = time.perf_counter()
        r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        times.append((time.perf_counter() - t) * 1000.0)
        if r.returncode != 0:
            return None
    return statistics.median(times)


def ctl_vs_python(build, runs=30):
    ctl = os.path.join(build, "bin", "qmd416ctl")
    if not os.path.exists(ctl):
        return None
    sim, port = start_sim(build)
    try:
        if port is None:
            return None
        ctl_ms = time_runs([ctl, "--udp", "127.0.0.1:%d" % port, "status"], runs)
        py_ms = time_runs([sys.executable, "-c", PY_STATUS, str(port)], runs)
        return ctl_ms, py_ms
    finally:
        sim.terminate()
        sim.wait(timeout=10)


class Results:
    """Benchmarks by "program:name", the name without the modifiers Google Benchmark appends
    (repeats, iterations, real_time ...) but with its numeric arguments: "pumpwait_bench:BM_PumpWait300/20"."""

    def __init__(self, benches_by_program):
        self.by_name = {}
        for program, benches in benches_by_program.items():
            for b in benches:
                # Repeated benchmarks: keep the median aggregate, or the first plain run.
                if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                    continue
                parts = b.get("run_name", b["name"]).split("/")
                key = program + ":" + "/".join([parts[0]] + [p for p in parts[1:] if p.isdigit()])
                if key not in self.by_name or b.get("aggregate_name") == "median":
                    self.by_name[key] = b

    def get(self, name):
        if name is None:
            return None
        if name in self.by_name:
            return self.by_name[name]
        return next((b for k, b in self.by_name.items() if k.startswith(name + "/")), None)

    def time_ns(self, name):
        b = self.get(name)
        if b is None:
            return None
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        return b["real_time"] * scale

    def counter(self, name, key):
        b = self.get(name)
        return None if b is None else b.get(key)


def fmt_time(ns):
    if ns is None:
        return "-"
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.1f µs" % (ns / 1e3)
    return "%.0f ns" % ns


def fmt(value, unit, digits=1):
    return "-" if value is None else ("%." + str(digits) + "f %s") % (value, unit)


def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else "%.2f×" % (a / b)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    out_path = os.path.join(ROOT, "bench", "README.md")
    if "--out" in sys.argv:
        out_path = sys.argv[sys.argv.index("--out") + 1]
    out_dir = os.path.join(build, "bench-results")
    os.makedirs(out_dir, exist_ok=True)

    bin_dir = os.path.join(build, "bin")
    programs = sorted(p for p in os.listdir(bin_dir) if p.endswith("_bench"))
    r = Results({p: run_bench(os.path.join(bin_dir, p), out_dir) for p in programs})
    print("bench: timing qmd416ctl status beside a Python socket script", flush=True)
    ctl = ctl_vs_python(build)

    rows = []
    missing = []

    def row(area, what, value, reference, ref_value, ratio_text):
        if value == "-":
            missing.append(what)
        rows.append("| %s | %s | %s | %s | %s | %s |" % (area, what, value, reference, ref_value, ratio_text))

    def timed(area, what, name, ref_what, ref_name):
        a, b = r.time_ns(name), r.time_ns(ref_name)
        row(area, what, fmt_time(a), ref_what, fmt_time(b), ratio(a, b))

    largest = "largest frame (24648 bytes)"
    timed("Codec", "parse + identify, " + largest, "codec_bench:BM_ParseIdentify_Largest24648", "byte sum of the frame",
          "codec_bench:BM_Reference_ByteSum")
    timed("Codec", "checksum check, " + largest, "codec_bench:BM_VerifyChecksum_Largest24648", "byte sum of the frame",
          "codec_bench:BM_Reference_ByteSum")
    timed("Codec", "stream reassembly, " + largest + ", byte by byte", "codec_bench:BM_StreamReassembly_Largest24648",
          "memcpy of the frame", "codec_bench:BM_Reference_Memcpy")
    timed("Codec", "stream reassembly, " + largest + " in 4096-byte reads (as the serial link takes them)",
          "codec_bench:BM_StreamReassembly_Largest24648_InReads4096", "memcpy of the frame",
          "codec_bench:BM_Reference_Memcpy")
    timed("Codec", "datagram reassembly, " + largest + " in 1024-byte datagrams",
          "codec_bench:BM_DatagramReassembly_Largest24648_By1024", "memcpy of the frame", "codec_bench:BM_Reference_Memcpy")
    timed("Codec", "parse + identify, status reply (108 bytes)", "codec_bench:BM_ParseIdentify_StatusReply108",
          "byte sum of the largest frame", "codec_bench:BM_Reference_ByteSum")
    timed("UDP", "status round trip through CDppSocket and the event loop, to qmd416-sim",
          "udp_bench:BM_DppSocketRoundTrip", "raw socket round trip to qmd416-sim", "udp_bench:BM_RawToSim")
    timed("UDP", "CDppSocket ping-pong with an answering thread", "udp_bench:BM_DppSocketPingPong",
          "raw socket ping-pong", "udp_bench:BM_RawPingPong")
    timed("UDP", "status request through the link to a rebuilt status text", "link_bench:BM_LinkStatusRequest",
          "raw socket ping-pong with the same peer", "link_bench:BM_RawPingPong")
    lv = "link_bench:BM_LinkVsRaw/0"
    ln, lr = r.counter(lv, "link_us"), r.counter(lv, "raw_us")
    row("UDP", "status request through the link to a rebuilt status text, interleaved, in a running "
        "event loop (median)", fmt(ln, "µs"), "raw socket ping-pong, interleaved (median)", fmt(lr, "µs"),
        ratio(ln, lr))
    lc, lrc = r.counter(lv, "link_cpu_us"), r.counter(lv, "raw_cpu_us")
    row("UDP", "CPU per exchange, interleaved: the link", fmt(lc, "µs"), "raw socket ping-pong's CPU per exchange",
        fmt(lrc, "µs"), ratio(lc, lrc))
    # The same through the conversation layer: a poll of the session (the exchange's matching).
    lp = "link_bench:BM_LinkVsRaw/1"
    pn, pr = r.counter(lp, "link_us"), r.counter(lp, "raw_us")
    row("UDP", "status poll through the conversation layer (CInstrumentSession::Poll), interleaved, in a "
        "running event loop (median)", fmt(pn, "µs"), "raw socket ping-pong, interleaved (median)", fmt(pr, "µs"),
        ratio(pn, pr))
    timed("Serial (pty)", "status round trip through CDppComm in a running event loop",
          "serial_bench:BM_SerialRoundTrip", "raw pty ping-pong", "serial_bench:BM_RawPtyPingPong")
    # The interleaved run: every method meets the same machine load; medians of its exchanges.
    peers = "serial_bench:BM_SerialPeers"
    n = r.counter(peers, "exchanges")
    each = "" if n is None else ", %d exchanges each" % n
    raw_us, raw_cpu = r.counter(peers, "raw_us"), r.counter(peers, "raw_cpu_us")
    for key, what in (("ours", "CDppComm, reply reassembled in the event loop"),
                      ("qserialport", "Qt's QSerialPort (write, flush, readyRead)"),
                      ("pyserial", "pyserial script (write, read(108))")):
        us = r.counter(peers, key + "_us")
        row("Serial (pty)", "status round trip, interleaved: %s (median%s)" % (what, each), fmt(us, "µs"),
            "raw pty ping-pong, interleaved (median)", fmt(raw_us, "µs"), ratio(us, raw_us))
    for key, what in (("ours", "CDppComm"), ("qserialport", "QSerialPort"), ("pyserial", "pyserial script")):
        cpu = r.counter(peers, key + "_cpu_us")
        row("Serial (pty)", "CPU per exchange, interleaved: %s" % what, fmt(cpu, "µs"),
            "raw pty loop's CPU per exchange", fmt(raw_cpu, "µs"), ratio(cpu, raw_cpu))
    timed("USB (simulated backend)", "status exchange on the backend", "usb_bench:BM_SimBackendStatusExchange",
          "-", None)
    usb = r.time_ns("usb_bench:BM_UsbTransferStatus")
    row("USB (simulated backend)", "CUsbDevice::Transfer of a status request", fmt_time(usb),
        "the 50 ms pause the transfer holds after its write", "50.00 ms", ratio(usb, 50e6))
    for arg in ("1000", "20"):
        cpu = r.counter("pumpwait_bench:BM_PumpWait300/%s" % arg, "cpu_ms_per_wait")
        row("PumpWait", "CPU of one 300 ms wait (events every %s ms)" % arg, fmt(cpu, "ms", 2),
            "wall time of the wait", "300 ms", "-" if cpu is None else "%.2f%%" % (cpu / 3.0))
    gui, ref = r.counter("statuspoll_bench:BM_StatusPagePolling1Hz", "cpu_percent"), r.counter("statuspoll_bench:BM_MinimalDialogTimer1Hz",
                                                                              "cpu_percent")
    row("GUI", "CPU, status page polling at 1 Hz", fmt(gui, "%", 2), "minimal Qt dialog with a 1 Hz timer",
        fmt(ref, "%", 2), ratio(gui, ref))
    timed("GUI", "start to connection page shown (qmd416)", "startup_bench:BM_Qmd416ConnectionPageShown",
          "start to minimal Qt dialog shown", "startup_bench:BM_MinimalDialogShown")
    rg, rm = (r.counter("startup_bench:BM_Qmd416ConnectionPageShown", "peak_rss_MB"),
              r.counter("startup_bench:BM_MinimalDialogShown", "peak_rss_MB"))
    row("GUI", "peak RSS (qmd416)", fmt(rg, "MB"), "minimal Qt dialog", fmt(rm, "MB"), ratio(rg, rm))
    timed("Device server", "attribute read round trip from a PyTango client: QMD416 HVMonitor (7 values)",
          "tango_bench:BM_ReadHVMonitor", "TangoTest double_spectrum_ro, same client, same run",
          "tango_bench:BM_ReadTangoTestDoubleSpectrumRo")
    timed("Device server", "instrument reply to change event at a subscribed client (median)",
          "tango_bench:BM_ReplyToEvent", "-", None)
    for devices in ("1 device", "10 devices"):
        rss = r.counter("tango_bench:BM_ServerRss", "rss_%s_MB" % devices.replace(" ", "_"))
        ref = r.counter("tango_bench:BM_ServerRss", "rss_tangotest_MB")
        row("Device server", "RSS of qmd416-tango with %s, each on a simulated instrument" % devices,
            fmt(rss, "MB"), "TangoTest", fmt(ref, "MB"), ratio(rss, ref))
    h = "tango_bench:BM_Server100Devices"
    cpu, cpu_ref = r.counter(h, "cpu_percent_of_core"), r.counter(h, "tangotest_cpu_percent_of_core")
    row("Device server", "CPU of qmd416-tango with 100 devices polling 100 simulated instruments at 1 Hz",
        fmt(cpu, "%", 2), "target (TangoTest idle: %s)" % fmt(cpu_ref, "%", 2), "1.00 %", ratio(cpu, 1.0))
    rss, rss_ref = r.counter(h, "rss_MB"), r.counter(h, "tangotest_rss_MB")
    row("Device server", "RSS of qmd416-tango with 100 devices", fmt(rss, "MB"), "TangoTest", fmt(rss_ref, "MB"),
        ratio(rss, rss_ref))
    th, th_ref = r.counter(h, "threads"), r.counter(h, "tangotest_threads")
    row("Device server", "threads of qmd416-tango with 100 devices (one per device)",
        "-" if th is None else str(th), "TangoTest", "-" if th_ref is None else str(th_ref), ratio(th, th_ref))
    timed("Python", "`status()` round trip from the qmd416 module: the session on the calling thread, exchange, "
          "typed record (median)", "python_bench:BM_PythonStatus",
          "the terminal client's exchange and its JSON record, same process and simulator, alternating blocks",
          "python_bench:BM_ClientExchange")
    timed("Python", "`status()` round trip from the qmd416 module (median)", "python_bench:BM_PythonStatus",
          "a whole `qmd416ctl --udp … status --json` run, same simulator (median of 30)",
          "python_bench:BM_CtlStatusProcess")
    hm = r.counter("history_bench:BM_HistoryFullDayMemory", "ring_MB")
    row("History", "memory of a full 24 h history at 1 Hz (86400 samples), one instrument", fmt(hm, "MB"),
        "target", "20.0 MB", ratio(hm, 20.0))
    for what, name in (("append of one status to a full ring", "BM_HistoryAppendToFullRing"),
                       ("alarm evaluation of one status", "BM_AlarmEvaluate"),
                       ("series of the last 10 min (600 points)", "BM_HistoryLast10Minutes"),
                       ("every series of 24 h, each cut to 1000 points (28 series)",
                        "BM_History24hAllSeries1000Points")):
        row("History", what, fmt_time(r.time_ns("history_bench:" + name)), "-", "-", "-")
    closed = r.counter("trends_bench:BM_TrendsWindowClosedPolling1Hz", "cpu_percent")
    for span, arg in (("10 min", "0"), ("24 h", "3")):
        cpu = r.counter("trends_bench:BM_TrendsPolling1Hz/" + arg, "cpu_percent")
        row("Trends", "CPU, status page polling at 1 Hz, trends window open on the %s span of a full 24 h history "
            "(target ≤ 1 %%)" % span, fmt(cpu, "%", 2), "the same page and history, window closed", fmt(closed, "%", 2),
            ratio(cpu, closed))
    for span, arg in (("10 min", "0"), ("1 h", "1"), ("12 h", "2"), ("24 h", "3")):
        timed("Trends", "redraw of the %s span of a full day: series cut to the charts' width, charts painted" % span,
              "trends_bench:BM_TrendsRedraw/%s/0" % arg, "painting the same charts alone (24 h)",
              "trends_bench:BM_TrendsRedraw/3/1")
    tm = r.counter("trends_bench:BM_TrendsFullDayMemory", "history_MB")
    row("Trends", "memory of a full 24 h history, one instrument (the history's own bytes)", fmt(tm, "MB"),
        "target", "20.0 MB", ratio(tm, 20.0))
    grow = r.counter("trends_bench:BM_TrendsFullDayMemory", "rss_growth_day_MB")
    row("Trends", "process growth (RSS) while a full day is recorded", fmt(grow, "MB"), "the history's own bytes",
        fmt(tm, "MB"), ratio(grow, tm))
    win = r.counter("trends_bench:BM_TrendsFullDayMemory", "rss_growth_window_MB")
    row("Trends", "process growth (RSS) while the trends window opens on the 24 h span", fmt(win, "MB"), "-", "-", "-")
    mon, one = "monitor_bench:BM_Monitor/100/0", "monitor_bench:BM_Monitor/1/0"
    mc, oc = r.counter(mon, "cpu_percent"), r.counter(one, "cpu_percent")
    row("Monitor", "CPU, one `qmd416ctl status --watch 1` over 100 instruments (UDP, history folders, metrics "
        "scraped every 15 s; target ≤ 1 %)", fmt(mc, "%", 2), "one watch of one instrument", fmt(oc, "%", 2),
        ratio(mc, oc))
    mr, orr = r.counter(mon, "rss_MB"), r.counter(one, "rss_MB")
    row("Monitor", "RSS of that process (target ≤ 60 MB)", fmt(mr, "MB"), "one watch of one instrument", fmt(orr, "MB"),
        ratio(mr, orr))
    for name, what in ((mon, "100 UDP instruments"), ("monitor_bench:BM_Monitor/100/4", "100 UDP + 4 USB instruments")):
        p99 = r.counter(name, "interval_p99_ms")
        row("Monitor", "poll interval's distance from the 1 s schedule, p99 of the UDP instruments, %s "
            "(target ≤ 5 ms)" % what, fmt(p99, "ms", 0), "target", "5 ms", ratio(p99, 5.0))
    fc, fr = r.counter("fleet_bench:BM_Fleet16/1", "cpu_percent"), r.counter("fleet_bench:BM_Fleet16/0", "cpu_percent")
    row("Fleet", "CPU, fleet window with 16 instruments polled at 1 Hz, 12 UDP and 4 USB, the USB sessions on "
        "threads of their own (target ≤ 2 %)", fmt(fc, "%", 2), "the same fleet, USB sessions on the window's thread",
        fmt(fr, "%", 2), ratio(fc, fr))
    for what, key in (("longest event-loop stall", "longest_stall_ms"), ("99th percentile of the stalls", "p99_stall_ms")):
        sc, sr = r.counter("fleet_bench:BM_Fleet16/1", key), r.counter("fleet_bench:BM_Fleet16/0", key)
        row("Fleet", "%s of the fleet window with 16 instruments (4 USB on their own threads)%s" %
            (what, " (target ≤ 20 ms)" if key == "longest_stall_ms" else ""), fmt(sc, "ms", 2),
            "the same fleet, USB sessions on the window's thread", fmt(sr, "ms", 2), ratio(sc, sr))
    if ctl is not None and None not in ctl:
        row("Terminal client", "`qmd416ctl --udp … status`, whole process (median of 30)",
            fmt(ctl[0], "ms"), "Python script, same exchange", fmt(ctl[1], "ms"), ratio(ctl[0], ctl[1]))
    else:
        row("Terminal client", "`qmd416ctl --udp … status`", "-", "Python script, same exchange", "-", "-")

    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    load = os.getloadavg()[0]
    lines = [
        BEGIN,
        "## Performance table",
        "",
        "Written by `make bench` (`scripts/bench.py`), which runs every `bench/*_bench` once and",
        "replaces this section. Each figure stands beside a reference measured in the same run on the",
        "same machine; the ratio is figure ÷ reference. Raw results: `BUILD/bench-results/*.json`.",
        "",
        "Run: %s, %s, %d cores, load average %.1f at the end, %s." % (
            time.strftime("%Y-%m-%d %H:%M"), cpu or platform.machine(), os.cpu_count() or 0, load,
            platform.platform(terse=True)),
        "",
        "| Area | Figure | Value | Reference | Reference value | Ratio |",
        "|---|---|---|---|---|---|",
    ] + rows + [""]
    if missing:
        lines += ["Not measured in this run (program missing or failed): " + "; ".join(missing) + ".", ""]
    lines += [
        "Notes:",
        "",
        "- Codec figures are per frame; the references walk the same 24648 bytes.",
        "- Round trips include the simulator's own work; the raw references send the same request.",
        "- Serial interleaved figures: each method on its own pseudo-terminal, all answered by one thread,",
        "  in rounds of 10 exchanges, the order turning every round; every method's exchanges are made",
        "  from one processor and answered from another (when there are two); CPU is that of the thread",
        "  making the exchanges (the script's own for pyserial), the answering thread not counted.",
        "- The interleaved link figures: the link and the raw ping-pong talk to the same answering thread.",
        "- GUI figures run offscreen (`QT_QPA_PLATFORM=offscreen`).",
        "- The terminal client figure is a whole process: start-up, one request and reply, exit.",
        "- Trends figures run the status page on the in-process simulated USB instrument over a full day",
        "  of history (86400 polls); the 24 h span redraws once a point of the chart's width has passed",
        "  (about every 3 minutes), so it is watched four times as long as the others.",
        "- Fleet figures: the fleet window offscreen, its 12 UDP instruments in two qmd416-sim processes",
        "  (not counted in the CPU), its 4 USB instruments on the in-process simulated backend (counted);",
        "  a stall is how much later than due a 5 ms timer on the window's thread ticked.",
        "- Device server figures come from Debian's PyTango (tango.h stays in the server's folder); the",
        "  client's own cost is in both sides of the read ratio.",
        "- The Python figure is Debian's python3 calling `Instrument.status()`; the reference polls as",
        "  `qmd416ctl status --json` does (PollAndWait in an event loop of its own thread, then the record).",
        END,
    ]
    table = "\n".join(lines) + "\n"
    # Only the generated section is replaced; the rest of the file is kept as written.
    try:
        with open(out_path) as f:
            text = f.read()
    except OSError:
        text = "# Benchmarks\n\n"
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + table + text[text.index(END) + len(END) + 1:]
    else:
        text = text.rstrip("\n") + "\n\n" + table
    with open(out_path, "w") as f:
        f.write(text)
    print("\n".join(lines[9:9 + 2 + len(rows)]))
    print("bench: table written to " + os.path.relpath(out_path, ROOT))
    return 0


if __name__ == "__main__":
    sys.exit(main())
