#!/usr/bin/env python3
"""Round trip of sequential ping requests through the real bridge binary over
pipes, beside the same lines echoed back through `cat`; and the resident
memory of an idle bridge and of one that has read a 1 MiB line.

usage: bench/roundtrip.py [path/to/quillora_desktop_bridge] [count]
"""
import os
import statistics
import subprocess
import sys
import time

binary = sys.argv[1] if len(sys.argv) > 1 else "build/default/quillora_desktop_bridge"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000


def round_trips(cmd, line):
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    out = p.stdout
    samples = []
    data = line.encode()
    for _ in range(count):
        t0 = time.perf_counter_ns()
        p.stdin.write(data)
        got = b""
        while not got.endswith(b"\n"):
            got += out.read1(65536) if hasattr(out, "read1") else os.read(out.fileno(), 65536)
        samples.append(time.perf_counter_ns() - t0)
    p.stdin.close()
    p.wait()
    samples.sort()
    return statistics.median(samples) / 1000.0, samples[int(len(samples) * 0.99)] / 1000.0


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1])
    return -1


line = '{"id":1,"method":"ping"}\n'
b_med, b_p99 = round_trips([binary, "42"], line)
c_med, c_p99 = round_trips(["cat"], line)
print(f"ping round trip, {count} sequential requests")
print(f"  bridge: median {b_med:.1f} us, p99 {b_p99:.1f} us")
print(f"  cat:    median {c_med:.1f} us, p99 {c_p99:.1f} us")
print(f"  ratio (median): {b_med / c_med:.2f}x")

p = subprocess.Popen([binary, "42"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
time.sleep(0.3)
idle = rss_kib(p.pid)
big = '{"id":2,"method":"ping","pad":"' + "a" * (1048576 - 40) + '"}\n'
p.stdin.write(big.encode())
p.stdout.readline()
time.sleep(0.3)
after = rss_kib(p.pid)
p.stdin.close()
p.wait()
print(f"resident memory: idle {idle / 1024:.1f} MiB, after a 1 MiB line {after / 1024:.1f} MiB")
