#!/usr/bin/env python3
"""Listing a folder of 100,000 regular files (plus subfolders and symbolic
links) through the bridge binary's watch_scan, side by side with
`find DIR -maxdepth 1 -type f -printf '%f %s %T@\\n'` on the same folder.

Each side runs ROUNDS times after a warm-up; the figures are the medians.
For the bridge, one round is the time from writing the scan request line to
reading its whole response line (the binary stays up; the folder is
registered once). For find, one round is one run of the command.

usage: bench/scan_vs_find.py [BRIDGE_BINARY] [--files N] [--rounds R]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_folder(root, files):
    for i in range(files):
        with open(os.path.join(root, f"clip-{i:06d}.mp4"), "wb") as f:
            f.write(b"x" * (i % 64))
    for i in range(100):
        os.mkdir(os.path.join(root, f"sub-{i:03d}"))
        os.symlink(f"clip-{i:06d}.mp4", os.path.join(root, f"link-{i:03d}"))
        os.symlink(f"sub-{i:03d}", os.path.join(root, f"dirlink-{i:03d}"))


def time_find(root, rounds):
    cmd = ["find", root, "-maxdepth", "1", "-type", "f", "-printf", "%f %s %T@\n"]
    times, lines = [], 0
    for r in range(rounds + 1):
        t0 = time.perf_counter()
        out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
        dt = time.perf_counter() - t0
        if r:
            times.append(dt)
        lines = out.count(b"\n")
    return times, lines


def time_bridge(binary, root, rounds):
    proc = subprocess.Popen([binary, str(os.getpid())], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)

    def call(request):
        proc.stdin.write((json.dumps(request) + "\n").encode())
        proc.stdin.flush()
        return proc.stdout.readline()

    reply = json.loads(call({"id": 1, "method": "watch_register", "path": root}))
    token = reply["result"]["token"]
    times, count = [], 0
    for r in range(rounds + 1):
        t0 = time.perf_counter()
        line = call({"id": 2 + r, "method": "watch_scan", "token": token})
        dt = time.perf_counter() - t0
        if r:
            times.append(dt)
        count = len(json.loads(line)["result"])
    proc.stdin.close()
    proc.wait(timeout=30)
    return times, count


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_binary = os.path.join(here, "..", "build", "default", "quillora_desktop_bridge")
    p = argparse.ArgumentParser()
    p.add_argument("binary", nargs="?", default=default_binary)
    p.add_argument("--files", type=int, default=100_000)
    p.add_argument("--rounds", type=int, default=7)
    a = p.parse_args()

    root = tempfile.mkdtemp(prefix="qdb-bench-scan-")
    try:
        make_folder(root, a.files)
        find_times, find_lines = time_find(root, a.rounds)
        bridge_times, listed = time_bridge(a.binary, root, a.rounds)
        # A second find run after the bridge, so that neither side has the
        # advantage of a warmer cache.
        find_times2, _ = time_find(root, a.rounds)
    finally:
        shutil.rmtree(root)

    f = statistics.median(find_times + find_times2)
    b = statistics.median(bridge_times)
    print(f"files listed: bridge {listed}, find {find_lines}")
    print(f"find   median {f * 1000:8.1f} ms  (min {min(find_times + find_times2) * 1000:.1f})")
    print(f"bridge median {b * 1000:8.1f} ms  (min {min(bridge_times) * 1000:.1f})")
    print(f"ratio bridge/find: {b / f:.2f}x (goal <= 1.5x)")
    return 0 if listed == find_lines == a.files else 1


if __name__ == "__main__":
    sys.exit(main())
