"""The relay under bounded load on loopback: many idle tunnels, many
downloads by browsers that do not read, a flood of guessed ids and slow
headers, with the relay's memory watched throughout."""
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from relaytest import (Relay, TunnelClient, WebSocket, http_request,  # noqa: E402
                       parse_response, read_all, TIMEOUT)

MIB = 1048576


def blob(body):
    return (200, {"content-type": "application/octet-stream",
                  "content-length": str(len(body))}, body)


def get(port, path, source="127.0.0.1"):
    sock = socket.create_connection(("127.0.0.1", port), timeout=120,
                                    source_address=(source, 0))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32768)
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    return sock


class LoadTest(unittest.TestCase):
    def test_idle_tunnels_and_stalled_downloads_keep_memory_flat(self):
        relay = Relay("--pause-above", "262144", "--resume-below", "65536",
                      "--tunnel-buffer-max", str(16 * MIB))
        self.addCleanup(relay.close)
        idle = []
        for _ in range(1000):
            ws = WebSocket(relay.port)
            ws.recv_json()
            idle.append(ws)
        self.addCleanup(lambda: [w.close() for w in idle])
        # Larger than the kernel buffers of a loopback connection take.
        body = os.urandom(6 * MIB)
        routes = {f"/api/blob/DL{i:05d}": blob(body) for i in range(200)}
        tunnel = TunnelClient(relay.port, routes)
        self.addCleanup(tunnel.close)
        base = "/" + tunnel.ready["url"].split("/", 3)[3]
        before = relay.rss_kib()

        # 200 browsers ask for 6 MiB each and do not read: what the kernel
        # does not hold waits in the program, not in the relay.
        socks = [get(relay.port, base + f"api/blob/DL{i:05d}") for i in range(200)]
        # Until every stream is paused, or the relay holds the tunnel itself
        # (more than --tunnel-buffer-max waiting in all): then nothing more
        # moves, which on a busy machine can come before the last pause.
        settled = False
        last, still_since = -1, time.monotonic()
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            with tunnel.cond:
                pauses = sum(m["t"] == "pause" for m in tunnel.messages)
                moved = sum(tunnel.sent.values())
            if pauses >= 200:
                settled = True
                break
            if moved != last:
                last, still_since = moved, time.monotonic()
            elif pauses > 0 and time.monotonic() - still_since >= 3:
                settled = True
                break
            time.sleep(0.25)
        self.assertTrue(settled, f"{pauses} pauses, still moving after 90 s")
        time.sleep(1)
        stalled = relay.rss_kib()
        with tunnel.cond:
            sent = sum(tunnel.sent.values())
        if not relay.sanitized():
            self.assertLess(stalled - before, 96 * 1024, (before, stalled))
        self.assertLess(sent, 200 * len(body) - 100 * MIB)

        results = [None] * len(socks)

        def drain(i):
            results[i] = parse_response(read_all(socks[i]))

        threads = [threading.Thread(target=drain, args=(i,)) for i in range(len(socks))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=90)
        self.assertTrue(all(r is not None and r[0] == 200 and r[2] == body for r in results))
        after = relay.rss_kib()
        print(f"relay RSS KiB: idle tunnels {before}, 200 stalled downloads {stalled}, "
              f"after {after}", file=sys.stderr)
        if not relay.sanitized():
            self.assertLess(after - before, 96 * 1024)

    def test_a_flood_of_guesses_is_slowed_while_a_download_completes(self):
        relay = Relay("--miss-burst", "30", "--miss-rate", "1")
        self.addCleanup(relay.close)
        body = os.urandom(4 * MIB)
        tunnel = TunnelClient(relay.port, {"/api/blob/REALONE": blob(body)})
        self.addCleanup(tunnel.close)
        base = "/" + tunnel.ready["url"].split("/", 3)[3]
        download = {}

        def fetch():
            download["result"] = http_request(relay.port, "GET", base + "api/blob/REALONE",
                                              source="127.0.0.6", timeout=60)

        worker = threading.Thread(target=fetch)
        start = time.monotonic()
        worker.start()
        statuses = {}
        for i in range(10000):
            status = http_request(relay.port, "GET", base + f"api/meta/G{i:06d}",
                                  source="127.0.0.5")[0]
            statuses[status] = statuses.get(status, 0) + 1
        elapsed = time.monotonic() - start
        worker.join(timeout=60)
        print(f"10000 guesses in {elapsed:.1f} s: {statuses}", file=sys.stderr)
        reached = sum(1 for m in tunnel.messages if m["t"] == "req") - 1
        self.assertLessEqual(reached, 30 + elapsed * 1 + 2)
        self.assertEqual(statuses.get(410, 0), reached)
        self.assertEqual(statuses.get(429, 0), 10000 - reached)
        status, _, got = download["result"]
        self.assertEqual((status, got == body), (200, True))

    def test_slow_headers_and_a_tunnel_that_stops_reading_are_cut_off(self):
        relay = Relay("--header-timeout", "2", "--head-timeout", "2")
        self.addCleanup(relay.close)
        before = relay.rss_kib()
        slow = []
        for _ in range(500):
            s = socket.create_connection(("127.0.0.1", relay.port), timeout=TIMEOUT)
            s.sendall(b"GET /s/")
            slow.append(s)
        # A tunnel that reads its "ready" and then nothing more.
        mute = WebSocket(relay.port)
        mute.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        session = mute.recv_json()["session"]
        self.addCleanup(mute.close)
        answers = {}
        lock = threading.Lock()

        def ask(i):
            status = http_request(relay.port, "GET", f"/s/{session}/api/meta/M{i:06d}",
                                  source=f"127.0.1.{i % 250 + 1}")[0]
            with lock:
                answers[status] = answers.get(status, 0) + 1

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(300)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=30)
        # Too many at once are refused; the rest time out without a head.
        self.assertEqual(sum(answers.values()), 300)
        self.assertEqual(set(answers) - {503, 504}, set(), answers)
        for s in slow:
            s.settimeout(TIMEOUT)
            self.assertEqual(s.recv(100), b"")
            s.close()
        if not relay.sanitized():
            self.assertLess(relay.rss_kib() - before, 32 * 1024)


if __name__ == "__main__":
    unittest.main()
