"""The tunnel endpoint and the browser side relayed through it."""
import hashlib
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from relaytest import (Relay, TunnelClient, http_request,  # noqa: E402
                       parse_response, read_all, TIMEOUT)

JSON = {"content-type": "application/json", "cache-control": "no-store"}


def blob_route(body, name="bmFtZQ", mtype="text/plain"):
    return (200, {"content-type": "application/octet-stream", "content-length": str(len(body)),
                  "x-name": name, "x-type": mtype, "cache-control": "no-store"}, body)


class TunnelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.relay = Relay("--pause-above", "524288", "--resume-below", "131072",
                          "--miss-burst", "5", "--miss-rate", "0.5", "--head-timeout", "3")

    @classmethod
    def tearDownClass(cls):
        cls.relay.close()

    def tunnel(self, routes=None, query=""):
        t = TunnelClient(self.relay.port, routes, query)
        self.addCleanup(t.close)
        return t

    def base_path(self, t):
        return "/" + t.ready["url"].split("/", 3)[3]

    def test_ready_issues_credentials_that_a_reconnect_keeps(self):
        t = self.tunnel()
        ready = t.ready
        self.assertEqual(ready["t"], "ready")
        self.assertRegex(ready["session"], r"^[A-Za-z0-9_-]{22}$")
        self.assertRegex(ready["token"], r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual(ready["url"],
                         f"http://127.0.0.1:{self.relay.port}/s/{ready['session']}/")
        again = self.tunnel(query=f"?session={ready['session']}&token={ready['token']}").ready
        self.assertEqual((again["session"], again["token"]), (ready["session"], ready["token"]))
        # A token that does not belong to the session gets a fresh session.
        forged = self.tunnel(query=f"?session={ready['session']}&token={'A' * 43}").ready
        self.assertNotEqual(forged["session"], ready["session"])
        log = self.relay.read_log()
        self.assertNotIn(ready["token"], log)
        self.assertNotIn("token=", log)

    def test_meta_and_blob_arrive_byte_identical(self):
        body = os.urandom(3 * 1048576 + 123)
        meta = b'{"name":"bmFtZQ","type":"text/plain","size":3145851,"exp":1,"chunked":true}'
        t = self.tunnel({"/api/meta/ABCDEFG": (200, JSON, meta),
                         "/api/blob/ABCDEFG": blob_route(body)})
        base = self.base_path(t)
        status, headers, got = http_request(self.relay.port, "GET", base + "api/meta/ABCDEFG")
        self.assertEqual((status, got), (200, meta))
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers["transfer-encoding"], "chunked")
        status, headers, got = http_request(self.relay.port, "GET", base + "api/blob/ABCDEFG")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-length"], str(len(body)))
        self.assertEqual(headers["x-name"], "bmFtZQ")
        self.assertEqual(headers["content-type"], "application/octet-stream")
        self.assertEqual(hashlib.sha256(got).hexdigest(), hashlib.sha256(body).hexdigest())
        # The page of the link is the relay's own.
        status, headers, page = http_request(self.relay.port, "GET", base + "ABCDEFG")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/html"))
        self.assertIn("script-src 'self'", headers["content-security-policy"])
        # An id the program does not know: its 410 reaches the browser.
        status, _, got = http_request(self.relay.port, "GET", base + "api/meta/ZZZZZZZ",
                                      source="127.0.0.9")
        self.assertEqual((status, got), (410, b'{"error":"gone"}'))

    def test_request_ids_are_unique_across_tunnels(self):
        tunnels = [self.tunnel({"/api/meta/AAAAAAA": (200, JSON, b"{}")}) for _ in range(3)]
        for _ in range(4):
            for t in tunnels:
                status, _, _ = http_request(self.relay.port, "GET",
                                            self.base_path(t) + "api/meta/AAAAAAA")
                self.assertEqual(status, 200)
        ids = [m["id"] for t in tunnels for m in t.messages if m["t"] == "req"]
        self.assertEqual(len(ids), 12)
        self.assertEqual(len(set(ids)), 12)
        self.assertTrue(all(0 < i <= 0xFFFFFFFF for i in ids))

    def test_heads_with_line_breaks_are_refused_and_foreign_headers_dropped(self):
        t = self.tunnel({
            "/api/meta/CRLFCRL": (200, {"content-type": "application/json",
                                        "x-name": "a\r\nSet-Cookie: x=1"}, b"{}"),
            "/api/meta/COOKIES": (200, {"content-type": "text/html", "set-cookie": "x=1",
                                        "location": "http://elsewhere/"}, b"<script>"),
        })
        base = self.base_path(t)
        status, headers, _ = http_request(self.relay.port, "GET", base + "api/meta/CRLFCRL")
        self.assertEqual(status, 502)
        self.assertNotIn("set-cookie", headers)
        self.assertTrue(t.wait_for(lambda ms: any(m["t"] == "cancel" for m in ms)))
        status, headers, body = http_request(self.relay.port, "GET", base + "api/meta/COOKIES")
        self.assertEqual((status, body), (200, b"<script>"))
        self.assertNotIn("set-cookie", headers)
        self.assertNotIn("location", headers)
        self.assertEqual(headers["content-type"], "application/octet-stream")
        self.assertIn("sandbox", headers["content-security-policy"])

    def test_a_slow_browser_pauses_and_resumes_the_stream(self):
        body = os.urandom(16 * 1048576)

        def paced():
            # A program on a busy machine may take a while to read the pause;
            # 10 ms a piece keeps the whole body longer than that in coming.
            for at in range(0, len(body), TunnelClient.PIECE):
                time.sleep(0.01)
                yield body[at:at + TunnelClient.PIECE]

        route = blob_route(body)
        t = self.tunnel({"/api/blob/SLOWSLO": (route[0], route[1], paced)})
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        sock.settimeout(TIMEOUT)
        sock.connect(("127.0.0.1", self.relay.port))
        sock.sendall(f"GET {self.base_path(t)}api/blob/SLOWSLO HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        # Not reading: the relay's buffer fills and it pauses the request.
        self.assertTrue(t.wait_for(lambda ms: any(m["t"] == "pause" for m in ms)))
        rid = next(m["id"] for m in t.messages if m["t"] == "pause")
        # The kernel's buffers take some; once they are full the request
        # stays paused and the program holds the rest of the file.
        time.sleep(1)
        with t.cond:
            last = [m["t"] for m in t.messages if m.get("id") == rid][-1]
            self.assertEqual(last, "pause")
            self.assertLess(t.sent[rid], 12 * 1048576)
        status, _, got = parse_response(read_all(sock, pause=0.001))
        self.assertEqual(status, 200)
        self.assertEqual(got, body)
        self.assertTrue(any(m["t"] == "resume" and m["id"] == rid for m in t.messages))

    def test_a_browser_that_goes_cancels_the_request(self):
        t = self.tunnel({"/api/blob/GONEGON": blob_route(os.urandom(16 * 1048576))})
        sock = socket.create_connection(("127.0.0.1", self.relay.port), timeout=TIMEOUT)
        sock.sendall(f"GET {self.base_path(t)}api/blob/GONEGON HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        sock.recv(65536)
        sock.close()
        self.assertTrue(t.wait_for(lambda ms: any(m["t"] == "cancel" for m in ms)))

    def test_an_oversize_frame_closes_the_tunnel(self):
        t = TunnelClient(self.relay.port)
        self.addCleanup(t.close)
        session = t.ready["session"]
        t.ws.send_frame(2, b"\0\0\0\1" + b"x" * (262144 + 8192))
        self.assertTrue(t.wait_for(lambda ms: t.closed))
        self.assertEqual(t.ws.close_code, 1009)
        # The session is gone with its tunnel (the relay may still be closing
        # its side when the close frame arrives here: 502 until then).
        for _ in range(40):
            status, _, _ = http_request(self.relay.port, "GET", f"/s/{session}/api/meta/AAAAAAA",
                                        source="127.0.0.7")
            if status != 502:
                break
            time.sleep(0.05)
        self.assertEqual(status, 404)

    def test_unknown_ids_from_one_address_are_slowed(self):
        good = os.urandom(1048576)
        t = self.tunnel({"/api/blob/REALONE": blob_route(good)})
        base = self.base_path(t)
        statuses = [http_request(self.relay.port, "GET", base + f"api/meta/GUESS{i:02d}",
                                 source="127.0.0.5")[0] for i in range(12)]
        self.assertEqual(statuses[:5], [410] * 5)
        self.assertEqual(set(statuses[5:]), {429})
        reqs = [m for m in t.messages if m["t"] == "req"]
        self.assertLessEqual(len(reqs), 6)  # the limited ones never reach the program
        # Another address downloads as usual meanwhile.
        status, _, got = http_request(self.relay.port, "GET", base + "api/blob/REALONE",
                                      source="127.0.0.6")
        self.assertEqual((status, got), (200, good))
        # The bucket refills at its rate.
        time.sleep(2.2)
        self.assertEqual(http_request(self.relay.port, "GET", base + "api/meta/GUESS99",
                                      source="127.0.0.5")[0], 410)

    def test_one_ipv6_network_shares_a_bucket_behind_a_trusted_proxy(self):
        relay = Relay("--trust-forwarded", "--miss-burst", "3", "--miss-rate", "0.1")
        self.addCleanup(relay.close)
        t = TunnelClient(relay.port)
        self.addCleanup(t.close)
        base = "/" + t.ready["url"].split("/", 3)[3]

        def guess(i, address):
            return http_request(relay.port, "GET", base + f"api/meta/V6G{i:04d}",
                                {"X-Real-IP": address})[0]

        # Each guess from another address of the same /64.
        self.assertEqual([guess(i, f"2001:db8:1:2::{i + 1:x}") for i in range(5)],
                         [410, 410, 410, 429, 429])
        self.assertEqual(guess(9, "2001:db8:1:3::1"), 410)  # another /64
        self.assertEqual(guess(10, "192.0.2.7"), 410)

    def test_a_request_the_program_never_answers_times_out(self):
        t = self.tunnel()
        t.routes = None  # _serve would fail; make the tunnel silent instead
        t._serve = lambda rid, path: None
        start = time.monotonic()
        status, _, _ = http_request(self.relay.port, "GET", self.base_path(t) + "api/meta/SILENTX",
                                    source="127.0.0.8")
        self.assertEqual(status, 504)
        self.assertLess(time.monotonic() - start, 8)
        self.assertTrue(t.wait_for(lambda ms: any(m["t"] == "cancel" for m in ms)))

    def test_an_end_without_a_head_is_a_bad_gateway(self):
        t = self.tunnel()
        t._serve = lambda rid, path: t.ws.send_text({"t": "end", "id": rid})
        status, _, _ = http_request(self.relay.port, "GET", self.base_path(t) + "api/meta/NOHEADX",
                                    source="127.0.0.8")
        self.assertEqual(status, 502)

    def test_a_slow_header_is_cut_off(self):
        relay = Relay("--header-timeout", "1")
        self.addCleanup(relay.close)
        sock = socket.create_connection(("127.0.0.1", relay.port), timeout=TIMEOUT)
        sock.sendall(b"GET /s/")
        start = time.monotonic()
        self.assertEqual(sock.recv(100), b"")
        sock.close()
        self.assertLess(time.monotonic() - start, 5)
        # A header beyond the limit is refused outright.
        status, _, _ = http_request(relay.port, "GET", "/" + "a" * 10000)
        self.assertEqual(status, 431)


if __name__ == "__main__":
    unittest.main()
