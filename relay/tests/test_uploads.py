"""The usage report and encrypted uploads."""
import json
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from relaytest import Relay, http_request, parse_response, read_all, TIMEOUT  # noqa: E402

NAME = "c2VhbGVkLW5hbWUtYnl0ZXMtaGVyZS0xMjM0NTY3ODkwYWI"


def upload(port, body, ttl="60", name=NAME, mtype="text/plain", extra=None):
    headers = {"Content-Type": "application/octet-stream", "x-name": name, "x-type": mtype}
    headers.update(extra or {})
    return http_request(port, "POST", f"/api/upload?ttl={ttl}", headers, body)


class StatTest(unittest.TestCase):
    def test_reports_are_counted_and_bounded(self):
        relay = Relay()
        self.addCleanup(relay.close)
        status, _, body = http_request(relay.port, "POST", "/api/stat?kind=global&size=1024")
        self.assertEqual((status, body), (204, b""))
        self.assertIn("stat kind=global size=1024", relay.read_log())
        for target, body, want in [("/api/stat?kind=global", b"", 400),
                                   ("/api/stat?kind=global&size=-1", b"", 400),
                                   ("/api/stat?kind=global&size=5", b"x" * 5000, 413)]:
            with self.subTest(target=target):
                self.assertEqual(http_request(relay.port, "POST", target, body=body)[0], want)
        self.assertEqual(http_request(relay.port, "GET", "/api/stat?kind=global&size=1")[0], 405)


class UploadTest(unittest.TestCase):
    def setUp(self):
        self.relay = Relay("--upload-max", "1048576", "--storage-max", "2500000")
        self.addCleanup(self.relay.close)

    def test_an_upload_is_stored_and_served_byte_identical(self):
        box = os.urandom(12 + 300000 + 16)
        status, _, body = upload(self.relay.port, box)
        self.assertEqual(status, 200)
        url = json.loads(body)["url"]
        self.assertRegex(url, rf"^http://127\.0\.0\.1:{self.relay.port}/u/[A-Za-z0-9_-]{{22}}$")
        uid = url.rsplit("/", 1)[1]
        status, headers, page = http_request(self.relay.port, "GET", f"/u/{uid}")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/html"))
        status, _, meta = http_request(self.relay.port, "GET", f"/u/api/meta/{uid}")
        meta = json.loads(meta)
        self.assertEqual((status, meta["name"], meta["type"], meta["size"], meta["chunked"]),
                         (200, NAME, "text/plain", len(box), False))
        self.assertAlmostEqual(meta["exp"], time.time() + 60, delta=5)
        status, headers, got = http_request(self.relay.port, "GET", f"/u/api/blob/{uid}")
        self.assertEqual((status, got), (200, box))
        self.assertEqual(headers["x-name"], NAME)
        # It outlives a restart of the relay.
        self.relay.stop()
        self.relay.start()
        self.assertEqual(http_request(self.relay.port, "GET", f"/u/api/blob/{uid}")[2], box)
        # An unknown id is gone.
        self.assertEqual(http_request(self.relay.port, "GET", "/u/api/meta/" + "A" * 22)[0], 410)

    def test_limits_of_size_storage_and_fields(self):
        port = self.relay.port
        self.assertEqual(upload(port, b"x" * 1048577)[0], 413)
        for _ in range(2):
            self.assertEqual(upload(port, b"x" * 1000000)[0], 200)
        self.assertEqual(upload(port, b"x" * 1000000)[0], 507)  # the store is full
        for kwargs in [{"ttl": "0"}, {"ttl": "x"}, {"name": "a/b"}, {"name": ""}]:
            with self.subTest(**kwargs):
                self.assertEqual(upload(port, b"abc", **kwargs)[0], 400)
        # A type that is no MIME type is stored as octet-stream.
        status, _, body = upload(port, b"abc", mtype="text/html; charset=utf-8")
        uid = json.loads(body)["url"].rsplit("/", 1)[1]
        meta = json.loads(http_request(port, "GET", f"/u/api/meta/{uid}")[2])
        self.assertEqual(meta["type"], "application/octet-stream")
        # The lifetime asked for is capped.
        status, _, body = upload(port, b"abc", ttl="99999999999")
        uid = json.loads(body)["url"].rsplit("/", 1)[1]
        meta = json.loads(http_request(port, "GET", f"/u/api/meta/{uid}")[2])
        self.assertAlmostEqual(meta["exp"], time.time() + 7 * 86400, delta=5)

    def test_a_chunked_upload_beyond_the_cap_is_refused_and_leaves_nothing(self):
        sock = socket.create_connection(("127.0.0.1", self.relay.port), timeout=TIMEOUT)
        sock.sendall(f"POST /api/upload?ttl=60 HTTP/1.1\r\nHost: x\r\nx-name: {NAME}\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n".encode())
        try:
            for _ in range(20):
                sock.sendall(b"10000\r\n" + b"y" * 65536 + b"\r\n")
        except OSError:
            pass
        status, _, _ = parse_response(read_all(sock))
        self.assertEqual(status, 413)
        time.sleep(0.2)
        self.assertEqual(os.listdir(self.relay.storage), [])

    def test_expired_uploads_are_gone_and_deleted(self):
        status, _, body = upload(self.relay.port, b"short-lived", ttl="1")
        uid = json.loads(body)["url"].rsplit("/", 1)[1]
        self.assertEqual(sorted(os.listdir(self.relay.storage)), [uid + ".bin", uid + ".json"])
        time.sleep(2.1)
        self.assertEqual(http_request(self.relay.port, "GET", f"/u/api/blob/{uid}")[0], 410)
        # A restart purges what expired.
        self.relay.stop()
        self.relay.start()
        self.assertEqual(os.listdir(self.relay.storage), [])


if __name__ == "__main__":
    unittest.main()
