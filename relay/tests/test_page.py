"""The decrypting page in headless Chromium: links of a drop served through a
test tunnel and of an upload download as the original bytes."""
import base64
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from relaytest import Relay, TunnelClient, WebSocket, http_request, stop_process  # noqa: E402

from cryptography.hazmat.primitives.ciphers.aead import AESGCM  # noqa: E402

CHROMIUM = shutil.which("chromium")
CHUNK = 1048576


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def seal(key, data):
    nonce = os.urandom(12)
    return nonce + AESGCM(key).encrypt(nonce, data, None)


def framed(key, plain):
    out = bytearray()
    for at in range(0, len(plain), CHUNK):
        box = seal(key, plain[at:at + CHUNK])
        out += struct.pack(">I", len(box)) + box
    return bytes(out)


class Chromium:
    """Headless Chromium on a fresh profile, driven over DevTools on loopback."""

    def __init__(self, home):
        self.profile = os.path.join(home, "profile")
        os.makedirs(self.profile)
        args = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-quic", "--remote-debugging-port=0",
                "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, HOME=home))
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        lines = []
        while time.monotonic() < deadline:
            if os.path.exists(port_file):
                with open(port_file) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[1]:
                    break
            time.sleep(0.1)
        self.ws = WebSocket(int(lines[0]), path=lines[1])
        self.ws.sock.settimeout(30)
        self.next_id = 0

    def call(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self.ws.send_text(msg)
        while True:
            reply = self.ws.recv_json()
            if reply.get("id") == self.next_id:
                return reply.get("result", {})

    def open(self, url):
        target = self.call("Target.createTarget", {"url": url})["targetId"]
        return self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                           session)
        return result.get("result", {}).get("value")

    def wait_for_value(self, session, expression, expected, timeout=20):
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            value = self.evaluate(session, expression)
            if value == expected:
                break
            time.sleep(0.2)
        return value

    def close(self):
        self.ws.close()
        stop_process(self.proc)


def wait_for_file(path, size, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) == size:
            return True
        time.sleep(0.2)
    return False


@unittest.skipUnless(CHROMIUM, "chromium is not installed")
class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.relay = Relay()
        cls.home = tempfile.TemporaryDirectory(prefix="relay-chromium-")
        cls.downloads = os.path.join(cls.home.name, "downloads")
        os.makedirs(cls.downloads)
        cls.chromium = Chromium(cls.home.name)
        cls.chromium.call("Browser.setDownloadBehavior",
                          {"behavior": "allow", "downloadPath": cls.downloads})

    @classmethod
    def tearDownClass(cls):
        cls.chromium.close()
        cls.relay.close()
        cls.home.cleanup()

    def serve_drop(self, drop_id, name, plain):
        key = os.urandom(32)
        cipher = framed(key, plain)
        meta = json.dumps({"name": b64url(seal(key, name.encode())),
                           "type": "application/octet-stream", "size": len(cipher),
                           "exp": int(time.time()) + 600, "chunked": True},
                          separators=(",", ":")).encode()
        tunnel = TunnelClient(self.relay.port, {
            f"/api/meta/{drop_id}": (200, {"content-type": "application/json",
                                            "cache-control": "no-store"}, meta),
            f"/api/blob/{drop_id}": (200, {"content-type": "application/octet-stream",
                                            "content-length": str(len(cipher)),
                                            "cache-control": "no-store"}, cipher)})
        self.addCleanup(tunnel.close)
        return tunnel, tunnel.ready["url"] + drop_id + "#" + b64url(key), key

    def check_download(self, name, plain):
        # Chromium writes markup and slashes of a name as "_".
        path = os.path.join(self.downloads, re.sub(r"[<>/]", "_", name))
        self.assertTrue(wait_for_file(path, len(plain)), os.listdir(self.downloads))
        with open(path, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                             hashlib.sha256(plain).hexdigest())

    def test_a_tunnel_drop_decrypts_to_the_original(self):
        plain = os.urandom(3 * CHUNK + 4321)
        name = "notes <b>2026</b> é.bin"
        tunnel, link, key = self.serve_drop("PAGEONE", name, plain)
        page = self.chromium.open(link)
        self.assertEqual(self.chromium.wait_for_value(
            page, "document.getElementById('name').textContent", name), name)
        self.assertEqual(self.chromium.wait_for_value(page, "document.body.dataset.state", "done"),
                         "done")
        self.assertEqual(self.chromium.evaluate(page, "document.querySelectorAll('b').length"), 0)
        self.check_download(name, plain)
        # The key never reached the relay or the program.
        self.assertNotIn(b64url(key), self.relay.read_log())
        self.assertTrue(all(b64url(key) not in json.dumps(m) for m in tunnel.messages))

    def test_a_large_drop_streams_through_the_service_worker(self):
        plain = os.urandom(40 * CHUNK + 7)
        _, link, _ = self.serve_drop("PAGEBIG", "big.bin", plain)
        page = self.chromium.open(link)
        self.assertEqual(self.chromium.wait_for_value(
            page, "document.getElementById('title').textContent", "Downloading"), "Downloading")
        self.check_download("big.bin", plain)

    def test_a_link_nobody_serves_says_it_expired(self):
        tunnel, link, _ = self.serve_drop("PAGETWO", "x.bin", b"x")
        page = self.chromium.open(link.replace("PAGETWO", "UNKNOWN"))
        self.assertEqual(self.chromium.wait_for_value(
            page, "document.getElementById('title').textContent", "Link expired"), "Link expired")

    def test_an_upload_link_decrypts_to_the_original(self):
        plain = os.urandom(200000)
        key = os.urandom(32)
        status, _, body = http_request(self.relay.port, "POST", "/api/upload?ttl=600", {
            "Content-Type": "application/octet-stream",
            "x-name": b64url(seal(key, b"upload.dat")), "x-type": "application/octet-stream"},
            seal(key, plain))
        self.assertEqual(status, 200)
        page = self.chromium.open(json.loads(body)["url"] + "#" + b64url(key))
        self.assertEqual(self.chromium.wait_for_value(page, "document.body.dataset.state", "done"),
                         "done")
        self.check_download("upload.dat", plain)


if __name__ == "__main__":
    unittest.main()
