#!/usr/bin/env python3
"""A large backend reply through the bridge's watch_enqueue, beside Python.

A loopback backend answers the upload with a large JSON body: (a) an array of
small numbers, (b) a document of nested objects (keys out of order) and
strings with escapes and non-ASCII text. The real bridge binary registers a
folder and uploads a small file to it over its standard input, and the bench
measures, for each body:

- the time from the backend's last body byte to the bridge's whole response
  line on its standard output (reading the reply, writing the line);
- the growth of the bridge's peak RSS during the upload (goal: at most 16 x the
  body size);
- in the same run, python3's json.loads + json.dumps of the same body (compact,
  keys sorted, as the bridge writes it) (goal: the bridge no slower).

Each body is measured --repeat times and the medians are reported.

usage: bench/reply_vs_python.py [BRIDGE_BINARY] [--mib 20] [--repeat 3]
"""
import argparse
import json
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def numbers_body(size):
    """[0,0,...] of `size` bytes: small numbers only."""
    count = (size - 1) // 2
    return b"[" + b"0," * (count - 1) + b"0]"


def documents_body(size):
    """A list of nested records with keys out of order, escapes and UTF-8 text."""
    parts = []
    total = 2
    i = 0
    while True:
        record = (
            '{"z_name":"entry %d caf\u00e9 \\u00b0 \\"q\\" \\n","meta":{"size":%d,"ratio":%d.25,"owner":'
            '{"uid":%d,"group":"staff","flags":[true,false,null]},"created":-%d},'
            '"tags":["a\\tb","\u65e5\u672c","%d"],"a_id":%d}' % (i, i * 131, i, i % 500, i + 1, i, i * 7919)
        ).encode()
        if total + len(record) + 1 > size:
            break
        parts.append(record)
        total += len(record) + 1
        i += 1
    body = b"[" + b",".join(parts) + b"]"
    return body + b" " * (size - len(body))


class Backend:
    """HTTP/1.1 on 127.0.0.1: reads a request, answers with the current body and
    notes when its last byte was handed to the kernel."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.body = b"{}"
        self.sent_at = None
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(65536)
            if not chunk:
                conn.close()
                return
            head += chunk
        end = head.index(b"\r\n\r\n") + 4
        length = 0
        for line in head[:end].lower().split(b"\r\n"):
            if line.startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        left = length - (len(head) - end)
        while left > 0:
            chunk = conn.recv(min(left, 1 << 20))
            if not chunk:
                break
            left -= len(chunk)
        conn.sendall(b"HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: %d\r\n"
                     b"connection: close\r\n\r\n" % len(self.body) + self.body)
        self.sent_at = time.perf_counter()
        conn.close()


class Bridge:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary, str(os.getpid())], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 0
        self.pending = b""

    def send(self, method, **params):
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": self.next_id, "method": method, **params}) + "\n").encode())
        self.proc.stdin.flush()

    def read_line(self):
        """The next whole line of output, and when its last byte arrived."""
        fd = self.proc.stdout.fileno()
        chunks = [self.pending]
        while b"\n" not in chunks[-1]:
            select.select([fd], [], [])
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                raise RuntimeError("bridge ended")
            chunks.append(chunk)
        done = time.perf_counter()
        data = b"".join(chunks)
        line, _, self.pending = data.partition(b"\n")
        return line, done

    def call(self, method, **params):
        self.send(method, **params)
        reply = json.loads(self.read_line()[0])
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply["result"]

    def status(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def reset_peak(self):
        """Sets the peak RSS back to the current RSS; False where not allowed."""
        try:
            with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
                f.write("5")
            return True
        except OSError:
            return False

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def bridge_once(binary, backend, body):
    backend.body = body
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "clip.mp4"), "wb") as f:
            f.write(b"movie bytes")
        bridge = Bridge(binary)
        try:
            token = bridge.call("watch_register", path=folder)["token"]
            entry = bridge.call("watch_scan", token=token)[0]
            if not bridge.reset_peak():
                print("note: peak RSS could not be reset; growth is measured from the peak so far")
            before = bridge.status("VmHWM")
            bridge.send("watch_enqueue", backend_url=f"http://127.0.0.1:{backend.port}", token=token,
                        name="clip.mp4", expected_size=entry["size"], expected_mtime=entry["mtime"], langs=["en"],
                        preserve_bg=False)
            line, done = bridge.read_line()
            seconds = done - backend.sent_at
            growth = bridge.status("VmHWM") - before
            reply = json.loads(line)
            if "error" in reply:
                raise RuntimeError(f"watch_enqueue: {reply['error']}")
            if reply["result"]["status"] != 200:
                raise RuntimeError(f"unexpected status {reply['result']['status']}")
        finally:
            bridge.close()
    return seconds, growth, line


def python_once(body):
    start = time.perf_counter()
    text = json.dumps(json.loads(body), separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()
    return time.perf_counter() - start, text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build/default/quillora_desktop_bridge"))
    parser.add_argument("--mib", type=float, default=20)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    size = int(args.mib * 1000 * 1000)
    backend = Backend()
    print(f"body {size / 1e6:.0f} MB; medians of {args.repeat} runs; goals: RSS growth <= 16x body, "
          f"bridge time <= python time")
    for label, make in (("numbers", numbers_body), ("documents", documents_body)):
        body = make(size)
        bridge_s, growth, py_s = [], [], []
        for _ in range(args.repeat):
            s, g, line = bridge_once(args.binary, backend, body)
            bridge_s.append(s)
            growth.append(g)
            p, text = python_once(body)
            py_s.append(p)
        same = b'"body":' + text + b',"status"' in line
        b, p, g = statistics.median(bridge_s), statistics.median(py_s), max(growth)
        print(f"{label:>9}: bridge {b * 1000:8.1f} ms from last body byte to response line, "
              f"python loads+dumps {p * 1000:8.1f} ms, ratio {b / p:5.2f}x; "
              f"bridge peak RSS growth {g / 1e6:7.1f} MB = {g / len(body):5.2f}x body"
              + ("; same text as python" if same else ""))


if __name__ == "__main__":
    sys.exit(main())
