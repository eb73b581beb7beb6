#!/usr/bin/env python3
"""Writes the seed corpora of the codec fuzz targets: real frames of the instrument protocol.

Run from anywhere: python3 fuzz/make_corpus.py. The files are small and kept in git.
"""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def frame(pid1, pid2, data=b""):
    n = len(data)
    f = bytes([0xF5, 0xFA, pid1, pid2, n >> 8, n & 0xFF]) + bytes(data)
    c = ((sum(f) ^ 0xFFFF) + 1) & 0xFFFF
    return f + bytes([c >> 8, c & 0xFF])


SCA = ("SCAW=?;" + "".join("SCAI=%d;SCAL=?;SCAH=?;SCAO=?;" % n for n in range(1, 9))).encode()

FRAMES = {
    "status_request": frame(0x01, 0x01),
    "ack_request": frame(0xF1, 0x00),
    "netfinder_request": frame(0x03, 0x07),
    "config_read": frame(0x20, 0x03, b"RESC=?;"),
    "sca_readback": frame(0x20, 0x03, SCA),
    "misc_write": frame(0xF0, 0x09, bytes(i & 0xFF for i in range(512))),
    "array_status_108": frame(0x80, 0x03, bytes((i * 7) & 0xFF for i in range(100))),
    "processor_status": frame(0x80, 0x01, bytes(range(64))),
    "text_data": frame(0x82, 0x02, b"Halvex QMD416 - S/N 1234\r\n"),
    "config_readback": frame(0x82, 0x07, b"HVSE=ON;TECS=OFF;RESC=Y;"),
    "netfinder_reply": frame(0x82, 0x08, bytes(range(32))),
    "ack_ok": frame(0xFF, 0x00),
    "ack_bad_parameter": frame(0xFF, 0x05),
    "ack_200": frame(0xFF, 0xC8),
    "pid_error": frame(0x80, 0x02),
    "checksum_error": frame(0x80, 0x03, b"\x01\x02\x03")[:-1] + b"\x00",
    "length_error": bytes([0xF5, 0xFA, 0x80, 0x03, 0x80, 0x00, 0x00, 0x00]),
    "short_header": bytes([0xF5, 0xFA, 0x82, 0x02, 0x60, 0x41]),
}


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def datagrams(parts, flags=0):
    out = b""
    for p in parts:
        out += bytes([len(p) >> 8, len(p) & 0xFF, flags]) + p
    return out


def main():
    for name, f in FRAMES.items():
        write("frame_fuzz", name, f)
    # Stream: mode byte 0 (one pass, counts of 1) then frames back to back.
    write("stream_fuzz", "status_reply", b"\x00" + FRAMES["array_status_108"])
    write("stream_fuzz", "replies", b"\x00" + FRAMES["ack_ok"] + FRAMES["processor_status"] + FRAMES["text_data"])
    write("stream_fuzz", "bad_first_byte", b"\x00\x00" + FRAMES["status_request"])
    write("stream_fuzz", "checksum_error", b"\x00" + FRAMES["checksum_error"] + FRAMES["ack_ok"])
    write("stream_fuzz", "length_error", b"\x07" + FRAMES["length_error"] + bytes(200))
    write("stream_fuzz", "repeated_reset", b"\x0b" + FRAMES["config_readback"])
    write("stream_fuzz", "with_counts", b"\x10" + bytes(b for x in FRAMES["ack_ok"] for b in (x, 1)))
    # A frame of 2000 data bytes, longer than the input gets fed in passes.
    big = frame(0x82, 0x02, bytes((i * 13) & 0xFF for i in range(2000)))
    write("stream_fuzz", "large_frame", b"\x00" + big)
    # Mixed (mode bit 5): stream bytes below F0 as they are, FF escapes one, F0 k then a datagram.
    def esc(bs):
        return b"".join(bytes([0xFF, x]) if x >= 0xF0 else bytes([x]) for x in bs)
    d = frame(0x80, 0x03, bytes(64))
    write("stream_fuzz", "mixed", b"\x20" + esc(FRAMES["ack_ok"][:5]) + b"\xf0\x28" + d[:40] +
          esc(FRAMES["ack_ok"][5:]) + b"\xf0\x20" + d[40:])
    write("stream_fuzz", "mixed_ignored", b"\x20" + b"\x42" * 8 + b"\xf0\x10" + d[:16] + b"\x13\x14")
    # Datagrams: [size][flags] records.
    s = FRAMES["array_status_108"]
    write("datagram_fuzz", "status_reply", datagrams([s]))
    write("datagram_fuzz", "split_40_32", datagrams([frame(0x80, 0x03, bytes(64))[:40], frame(0x80, 0x03, bytes(64))[40:]]))
    write("datagram_fuzz", "five_then_frame", datagrams([s[:5], s]))
    write("datagram_fuzz", "bad_first", datagrams([b"\x00" + s[1:], FRAMES["ack_ok"]]))
    write("datagram_fuzz", "large_split", datagrams([big[:1000], big[1000:2000], big[2000:]]))
    write("datagram_fuzz", "overflow", datagrams([bytes([0xF5, 0xFA, 0x82, 0x02, 0x60, 0x40]) + bytes(994)]) +
          datagrams([bytes(1000)], flags=7) * 4)


if __name__ == "__main__":
    main()
