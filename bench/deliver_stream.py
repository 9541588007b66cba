#!/usr/bin/env python3
"""Throughput of the request reader end to end: a stream of 1 MiB `deliver`
lines fed through a pipe to the real bridge binary as fast as it takes them,
beside `cat` echoing the same bytes through the same pipes.

Every line is exactly 1,048,576 bytes (the longest line the bridge accepts)
and its text is far over the delivery limit, so each request is read, parsed
and refused with "Transcript exceeds the delivery limit" before any session
is looked at: the time is the reading and parsing of the lines. The text is
mostly plain words with some escapes and multi-byte characters.

Each side runs ROUNDS times, alternating; the figures are the medians.

usage: bench/deliver_stream.py [BRIDGE_BINARY] [--lines N] [--rounds R]
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

LINE_BYTES = 1048576
REFUSAL = b'{"error":"Transcript exceeds the delivery limit","id":7}\n'


def deliver_line():
    head = b'{"id":7,"method":"deliver","session":1,"text":"'
    tail = b'"}\n'
    plain = b"Dictated words, plain ASCII for the most part; "
    special = "caf\u00e9 \u20ac \\\"quoted\\\" tab\\t newline\\n ".encode()
    room = LINE_BYTES - len(head) - len(tail)
    text = bytearray()
    # Whole pieces only, so that no escape or character is cut; plain letters
    # fill the rest to the exact length.
    while len(text) + len(plain) + len(special) <= room:
        text += plain + special
    text += b"x" * (room - len(text))
    line = head + bytes(text) + tail
    assert len(line) == LINE_BYTES
    return line


def run(cmd, line, lines):
    """Feeds `lines` copies of `line` and reads everything back; returns the
    seconds from start to the end of output and the output's size and lines."""
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    view = memoryview(line)

    def feed():
        fd = p.stdin.fileno()
        for _ in range(lines):
            done = 0
            while done < len(view):
                done += os.write(fd, view[done:])
        p.stdin.close()

    t0 = time.perf_counter()
    writer = threading.Thread(target=feed)
    writer.start()
    fd = p.stdout.fileno()
    size = newlines = 0
    first = b""
    while True:
        chunk = os.read(fd, 1 << 20)
        if not chunk:
            break
        if len(first) < len(REFUSAL):
            first += chunk[: len(REFUSAL)]
        size += len(chunk)
        newlines += chunk.count(b"\n")
    rc = p.wait()
    elapsed = time.perf_counter() - t0
    writer.join()
    if rc != 0:
        sys.exit(f"{cmd[0]} exited with {rc}")
    return elapsed, size, newlines, first


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/default/quillora_desktop_bridge")
    ap.add_argument("--lines", type=int, default=256)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()

    line = deliver_line()
    total = LINE_BYTES * args.lines
    bridge, cat = [], []
    for _ in range(args.rounds):
        t, size, n, first = run([args.binary, "42"], line, args.lines)
        if n != args.lines or size != len(REFUSAL) * args.lines or not first.startswith(REFUSAL):
            sys.exit(f"bridge answered {n} lines, {size} bytes, starting {first[:80]!r}")
        bridge.append(t)
        t, size, n, _ = run(["cat"], line, args.lines)
        if size != total or n != args.lines:
            sys.exit(f"cat echoed {size} bytes")
        cat.append(t)

    b, c = statistics.median(bridge), statistics.median(cat)
    mb = total / 1e6
    print(f"{args.lines} deliver lines of 1 MiB through a pipe, median of {args.rounds} rounds")
    print(f"  bridge: {b * 1000:.0f} ms, {mb / b:.0f} MB/s (runs {min(bridge) * 1000:.0f}-{max(bridge) * 1000:.0f} ms)")
    print(f"  cat:    {c * 1000:.0f} ms, {mb / c:.0f} MB/s (runs {min(cat) * 1000:.0f}-{max(cat) * 1000:.0f} ms)")
    print(f"  ratio (median): {b / c:.2f}x cat")


if __name__ == "__main__":
    main()
