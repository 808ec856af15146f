"""Shared pieces of the relay tests: the relay as a child process, a tunnel
client speaking the program's side of the websocket, and a plain HTTP client."""
import base64
import json
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time

RELAY = os.environ.get("FLICKLET_RELAY", "flicklet-relay")
PAGE_DIR = os.environ.get("FLICKLET_RELAY_PAGE_DIR", "")
TIMEOUT = 10


def stop_process(proc):
    """SIGTERM, then SIGKILL when it does not end in time."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Relay:
    def __init__(self, *args, storage=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="relay-test-")
        self.storage = storage or os.path.join(self.tmp.name, "store")
        self.log_path = os.path.join(self.tmp.name, "relay.log")
        self.args = [RELAY, "--listen", "127.0.0.1", "--port", "0", "--threads", "4",
                     "--storage-dir", self.storage] + (["--page-dir", PAGE_DIR] if PAGE_DIR else [])
        self.args += list(args)
        self.start()

    def start(self):
        self.log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=self.log)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening on "):
            raise RuntimeError("relay did not start: " + line + self.read_log())
        self.port = int(line.rsplit(":", 1)[1])

    def stop(self):
        stop_process(self.proc)
        self.log.close()
        log = self.read_log()
        # Under the asan preset the relay reports memory and UB faults here.
        if "Sanitizer" in log or "runtime error:" in log:
            raise AssertionError("the relay reported a fault:\n" + log[-4000:])
        self.proc.stdout.close()

    def close(self):
        self.stop()
        self.tmp.cleanup()

    def read_log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def sanitized(self):
        """Built with AddressSanitizer, whose quarantine makes memory figures meaningless."""
        with open(f"/proc/{self.proc.pid}/maps") as f:
            return "libasan" in f.read()

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


class Closed(Exception):
    pass


class WebSocket:
    """A websocket client of our own (the test machine has no Python websocket
    package); frames go out with a zero mask, which the protocol allows."""

    def __init__(self, port, query="", path="/t/connect"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET {path}{query} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
             f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Closed("handshake")
            head += chunk
        self.status = int(head.split(b" ", 2)[1])
        self.pending = head.split(b"\r\n\r\n", 1)[1]
        self.lock = threading.Lock()
        self.close_code = None

    def _read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(max(65536, n - len(self.pending)))
            if not chunk:
                raise Closed("eof")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    @staticmethod
    def _header(opcode, n):
        """A final frame's header with the shortest length form and a zero mask."""
        if n < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        return header + b"\0\0\0\0"

    def send_frame(self, opcode, payload):
        with self.lock:
            self.sock.sendall(self._header(opcode, len(payload)))
            self.sock.sendall(payload)

    def send_text(self, obj):
        self.send_frame(1, json.dumps(obj, separators=(",", ":")).encode())

    def send_binary(self, rid, data):
        header = self._header(2, 4 + len(data)) + struct.pack("!I", rid)
        with self.lock:
            self.sock.sendall(header)
            self.sock.sendall(data)

    def recv(self):
        """The next text or binary message as (opcode, payload); answers pings."""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                (n,) = struct.unpack("!H", self._read(2))
            elif n == 127:
                (n,) = struct.unpack("!Q", self._read(8))
            payload = self._read(n)
            opcode = b0 & 0x0F
            if opcode == 9:
                self.send_frame(10, payload)
            elif opcode == 8:
                self.close_code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                raise Closed("close")
            elif opcode in (1, 2):
                return opcode, payload

    def recv_json(self):
        opcode, payload = self.recv()
        assert opcode == 1, opcode
        return json.loads(payload)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class TunnelClient:
    """The program's side: answers "req" from a table of path -> (status,
    headers, body), streams bodies in 256 KiB frames and honours pause,
    resume and cancel between frames."""

    PIECE = 262144

    def __init__(self, port, routes=None, query=""):
        self.ws = WebSocket(port, query)
        self.ready = self.ws.recv_json()
        self.routes = routes if routes is not None else {}
        self.paused = set()
        self.canceled = set()
        self.messages = []
        self.sent = {}  # request id -> body bytes sent
        self.cond = threading.Condition()
        self.closed = False
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        try:
            while True:
                msg = self.ws.recv_json()
                with self.cond:
                    self.messages.append(msg)
                    t, rid = msg.get("t"), msg.get("id")
                    if t == "pause":
                        self.paused.add(rid)
                    elif t == "resume":
                        self.paused.discard(rid)
                    elif t == "cancel":
                        self.canceled.add(rid)
                    self.cond.notify_all()
                if msg.get("t") == "req":
                    threading.Thread(target=self._serve, args=(msg["id"], msg["path"]),
                                     daemon=True).start()
        except (Closed, OSError, ValueError):
            with self.cond:
                self.closed = True
                self.cond.notify_all()

    def _serve(self, rid, path):
        route = self.routes.get(path)
        if route is None:
            status, headers, body = 410, {"content-type": "application/json"}, b'{"error":"gone"}'
        else:
            status, headers, body = route
        try:
            self.ws.send_text({"t": "head", "id": rid, "status": status, "headers": headers})
            # A body is bytes, or a function giving its pieces (a large one
            # made as it goes).
            if callable(body):
                pieces = body()
            else:
                view = memoryview(body)
                pieces = (view[at:at + self.PIECE] for at in range(0, len(view), self.PIECE))
            for piece in pieces:
                with self.cond:
                    deadline = time.monotonic() + 30
                    while rid in self.paused and rid not in self.canceled:
                        if not self.cond.wait(timeout=deadline - time.monotonic()):
                            break
                    if rid in self.canceled:
                        break
                self.ws.send_binary(rid, piece)
                with self.cond:
                    self.sent[rid] = self.sent.get(rid, 0) + len(piece)
            self.ws.send_text({"t": "end", "id": rid})
        except OSError:
            pass

    def wait_for(self, predicate, timeout=TIMEOUT):
        with self.cond:
            return self.cond.wait_for(lambda: predicate(self.messages), timeout=timeout)

    def close(self):
        self.ws.close()


def http_request(port, method, target, headers=None, body=b"", source="127.0.0.1",
                 timeout=TIMEOUT):
    """One request on a fresh connection: (status, headers dict, body)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                    source_address=(source, 0))
    lines = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close"]
    for k, v in (headers or {}).items():
        lines.append(f"{k}: {v}")
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
    return parse_response(read_all(sock))


def read_all(sock, pause=0.0):
    """Everything until the peer closes, sleeping `pause` between reads."""
    data = b""
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            break
        data += chunk
        time.sleep(pause)
    sock.close()
    return data


def parse_response(data):
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    if headers.get("transfer-encoding") == "chunked":
        body = b""
        while True:
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line, 16)
            if size == 0:
                break
            body += rest[:size]
            rest = rest[size + 2:]
        return status, headers, body
    return status, headers, rest
