#!/usr/bin/env python3
"""Upload throughput and memory of the bridge's watch_enqueue against curl.

Makes a file (sparse, so that disk speed does not enter), registers its folder
with the real bridge binary over its standard input, uploads it to a loopback
sink that discards the body, then uploads the same file with `curl -F` to the
same sink. Prints both throughputs, their ratio (goal: bridge >= 0.8 x curl) and
the bridge's peak RSS for each size (goal: the same within 4 MiB).

Each size is measured --repeat times, bridge and curl in turn, and the medians
are reported (the machine may be shared; single runs vary a lot).

usage: bench/upload_vs_curl.py [BRIDGE_BINARY] [--sizes-mib 10,1024] [--repeat 5]
"""
import argparse
import json
import os
import statistics
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Sink:
    """HTTP/1.1 sink on 127.0.0.1: reads a request, discards its body, answers {}."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(65536)
            if not chunk:
                conn.close()
                return
            head += chunk
        end = head.index(b"\r\n\r\n") + 4
        lower = head[:end].lower()
        length = 0
        for line in lower.split(b"\r\n"):
            if line.startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        if b"expect: 100-continue" in lower:
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        left = length - (len(head) - end)
        while left > 0:
            n = conn.recv_into(view, min(left, len(buf)))
            if n == 0:
                break
            left -= n
        body = b"{}"
        conn.sendall(b"HTTP/1.1 200 OK\r\ncontent-length: %d\r\nconnection: close\r\n\r\n" % len(body) + body)
        conn.close()


class Bridge:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary, str(os.getpid())], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "method": method, **params}) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply["result"]

    def peak_rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def measure(binary, size_mib, sink, repeat):
    bridge_runs, curl_runs, rss = [], [], 0
    for _ in range(repeat):
        bridge_s, curl_s, run_rss = measure_once(binary, size_mib, sink)
        bridge_runs.append(bridge_s)
        curl_runs.append(curl_s)
        rss = max(rss, run_rss)
    return statistics.median(bridge_runs), statistics.median(curl_runs), rss


def measure_once(binary, size_mib, sink):
    with tempfile.TemporaryDirectory() as folder:
        name = "bench.mp4"
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.truncate(size_mib << 20)
        # Read once so that both uploads start from the same page cache.
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)

        bridge = Bridge(binary)
        token = bridge.call("watch_register", path=folder)["token"]
        entry = next(e for e in bridge.call("watch_scan", token=token) if e["name"] == name)
        url = f"http://127.0.0.1:{sink.port}"
        start = time.perf_counter()
        result = bridge.call("watch_enqueue", backend_url=url, token=token, name=name,
                             expected_size=entry["size"], expected_mtime=entry["mtime"], langs=["en"],
                             preserve_bg=False)
        bridge_s = time.perf_counter() - start
        assert result["status"] == 200, result
        rss = bridge.peak_rss_kib()
        bridge.close()

        start = time.perf_counter()
        subprocess.run(["curl", "-sS", "-o", "/dev/null", "--noproxy", "*", "-F", f"video=@{path}",
                        f"{url}/batch/enqueue"], check=True)
        curl_s = time.perf_counter() - start
    return bridge_s, curl_s, rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build/default/quillora_desktop_bridge"))
    parser.add_argument("--sizes-mib", default="10,1024")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    sink = Sink()
    rss = {}
    for size in [int(s) for s in args.sizes_mib.split(",")]:
        bridge_s, curl_s, rss[size] = measure(args.binary, size, sink, args.repeat)
        mib = float(size)
        print(f"{size:>6} MiB  bridge {mib / bridge_s:8.1f} MiB/s  curl {mib / curl_s:8.1f} MiB/s  "
              f"ratio {curl_s / bridge_s:5.2f}x (medians of {args.repeat})  bridge peak RSS {rss[size] / 1024:.1f} MiB")
    sizes = sorted(rss)
    if len(sizes) > 1:
        spread = (max(rss.values()) - min(rss.values())) / 1024
        print(f"peak RSS spread across sizes: {spread:.1f} MiB (goal: within 4 MiB)")


if __name__ == "__main__":
    sys.exit(main())
