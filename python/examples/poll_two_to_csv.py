#!/usr/bin/python3
"""Polls two QMD416 arrays at once, each on its own schedule, and writes one CSV row per poll.

Try it on two simulated instruments on loopback:

    qmd416-sim --instruments 2 --by-port --config "TECE=ON;" &
    python3 poll_two_to_csv.py --udp 127.0.0.1:10001 --udp 127.0.0.1:10002 --period 1 --count 10 out.csv

A poll without a good reply is a row too (kind "missed", the reason in the last column), so that
gaps show in the file. Ctrl-C stops both watches; the rows so far stay in the file.
"""
import argparse
import csv
import sys
import threading

import qmd416

CHANNEL_COLUMNS = ("state_name", "hv_monitor", "detector_temp", "tec_voltage")
COLUMNS = (["time", "instrument", "kind", "link", "serial_number", "board_temp", "current_monitor"]
           + ["%s_%d" % (name, n) for name in CHANNEL_COLUMNS for n in range(1, 8)] + ["reason"])


def row(name, record):
    if isinstance(record, qmd416.Status):
        out = {"time": record.time_text, "instrument": name, "kind": record.kind, "link": record.link,
               "serial_number": record.serial_number, "board_temp": record.board_temp,
               "current_monitor": record.current_monitor, "reason": ""}
        for channel in record.channels:
            for column in CHANNEL_COLUMNS:
                out["%s_%d" % (column, channel.number)] = getattr(channel, column)
        return out
    return {"time": record.time_text, "instrument": name, "kind": record.kind, "link": record.link,
            "reason": getattr(record, "reason", "")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--udp", action="append", required=True, metavar="ADDRESS:PORT",
                        help="an instrument's address (give two)")
    parser.add_argument("--period", type=float, default=1.0, help="seconds between polls (default 1)")
    parser.add_argument("--count", type=int, default=None, help="polls of each instrument (default: until Ctrl-C)")
    parser.add_argument("--timeout", type=float, default=0.5, help="seconds to wait for each reply")
    parser.add_argument("out", help="the CSV file to write")
    args = parser.parse_args()
    if len(args.udp) != 2:
        parser.error("give --udp twice")

    arrays = []
    for i, target in enumerate(args.udp):
        address, _, port = target.rpartition(":")
        arrays.append(qmd416.open(udp=address, port=int(port), name="array%d" % (i + 1), timeout=args.timeout))
    lock = threading.Lock()
    stop = threading.Event()
    failures = []

    with open(args.out, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=COLUMNS)
        writer.writeheader()

        def watch(array):
            try:
                for record in array.watch(args.period, count=args.count):
                    with lock:
                        writer.writerow(row(array.name, record))
                        f.flush()
                    if stop.is_set():
                        break
            except qmd416.Error as e:
                failures.append("%s: %s" % (array.name, e))

        # One thread per instrument: each waits for its replies without holding the interpreter.
        threads = [threading.Thread(target=watch, args=(a,)) for a in arrays]
        for t in threads:
            t.start()
        try:
            for t in threads:
                while t.is_alive():
                    t.join(0.2)
        except KeyboardInterrupt:
            stop.set()
            for t in threads:
                t.join()
    for a in arrays:
        a.close()
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
