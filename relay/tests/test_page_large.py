"""A 1 GiB drop through the relay into headless Chromium: the service worker
decrypts it as it arrives, the download is byte-identical, and no renderer
of the browser (the page's, the worker's) grows past 300 MiB."""
import hashlib
import json
import os
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from relaytest import Relay, TunnelClient  # noqa: E402
from test_page import CHROMIUM, Chromium, b64url, seal, wait_for_file  # noqa: E402

from cryptography.hazmat.primitives.ciphers.aead import AESGCM  # noqa: E402

CHUNK = 1048576
CHUNKS = 1024
PIECE = 262144


def chunk(i):
    return hashlib.sha256(b"chunk %d" % i).digest() * (CHUNK // 32)


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def renderers(root):
    """Pids of the renderer processes of the browser `root` (not of any
    other Chromium on the machine)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
        except OSError:
            continue
        pid = int(name)
        for _ in range(8):
            pid = parent(pid)
            if pid in (0, 1) or pid == root:
                break
        if pid == root:
            found.append(int(name))
    return found


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class RendererPeaks:
    """Peak RSS (KiB) of each renderer of the browser `root`, sampled every
    0.2 s from construction until stop(), which returns {pid: peak}."""

    def __init__(self, root):
        self.root = root
        self.peak = {}
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.done.is_set():
            for pid in renderers(self.root):
                self.peak[pid] = max(self.peak.get(pid, 0), rss_kib(pid))
            time.sleep(0.2)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


@unittest.skipUnless(CHROMIUM, "chromium is not installed")
class LargePageTest(unittest.TestCase):
    def test_a_1_gib_drop_streams_with_flat_browser_memory(self):
        relay = Relay()
        self.addCleanup(relay.close)
        home = tempfile.TemporaryDirectory(prefix="relay-chromium-")
        self.addCleanup(home.cleanup)
        downloads = os.path.join(home.name, "downloads")
        os.makedirs(downloads)
        chromium = Chromium(home.name)
        self.addCleanup(chromium.close)
        chromium.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})

        key = os.urandom(32)
        aes = AESGCM(key)
        expected = hashlib.sha256()
        for i in range(CHUNKS):
            expected.update(chunk(i))
        size = CHUNKS * (CHUNK + 32)

        def pieces():
            for i in range(CHUNKS):
                nonce = os.urandom(12)
                frame = struct.pack(">I", CHUNK + 28) + nonce + aes.encrypt(nonce, chunk(i), None)
                view = memoryview(frame)
                for at in range(0, len(view), PIECE):
                    yield view[at:at + PIECE]

        meta = json.dumps({"name": b64url(seal(key, b"large.bin")), "type": "application/octet-stream",
                           "size": size, "exp": int(time.time()) + 600, "chunked": True}).encode()
        tunnel = TunnelClient(relay.port, {
            "/api/meta/LARGEGB": (200, {"content-type": "application/json"}, meta),
            "/api/blob/LARGEGB": (200, {"content-type": "application/octet-stream",
                                        "content-length": str(size)}, pieces)})
        self.addCleanup(tunnel.close)

        watch = RendererPeaks(chromium.proc.pid)
        start = time.monotonic()
        chromium.open(tunnel.ready["url"] + "LARGEGB#" + b64url(key))
        path = os.path.join(downloads, "large.bin")
        arrived = wait_for_file(path, CHUNKS * CHUNK, timeout=240)
        elapsed = time.monotonic() - start
        peak = watch.stop()
        self.assertTrue(arrived, os.listdir(downloads))
        got = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 22), b""):
                got.update(block)
        self.assertEqual(got.hexdigest(), expected.hexdigest())
        print(f"1 GiB through the relay into Chromium in {elapsed:.1f} s; renderer peaks MiB: "
              f"{sorted(v // 1024 for v in peak.values())}; relay RSS MiB {relay.rss_kib() // 1024}",
              file=sys.stderr)
        self.assertTrue(peak)
        self.assertLess(max(peak.values()), 300 * 1024)


if __name__ == "__main__":
    unittest.main()
