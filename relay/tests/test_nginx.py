"""Two relays behind nginx with the shipped configuration: sessions and
uploads of both are served through the one front."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from relaytest import Relay, TunnelClient, http_request, stop_process  # noqa: E402

NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
CONF = os.path.join(os.path.dirname(__file__), "..", "nginx", "flicklet-relay.conf")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(NGINX, "nginx is not installed")
class NginxTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="relay-nginx-")
        self.addCleanup(self.tmp.cleanup)
        secret = os.path.join(self.tmp.name, "secret")
        with open(secret, "wb") as f:
            f.write(os.urandom(32))
        self.port = free_port()
        public = f"http://127.0.0.1:{self.port}"
        self.relays = {}
        for shard in ("a", "b"):
            relay = Relay("--shard", shard, "--secret-file", secret, "--public-url", public,
                          "--trust-forwarded")
            self.addCleanup(relay.close)
            self.relays[shard] = relay
        with open(CONF) as f:
            shipped = f.read()
        shipped = shipped.replace("127.0.0.1:8081", f"127.0.0.1:{self.relays['a'].port}")
        shipped = shipped.replace("127.0.0.1:8082", f"127.0.0.1:{self.relays['b'].port}")
        shipped = re.sub(r"listen 443 ssl http2;", f"listen 127.0.0.1:{self.port};", shipped)
        shipped = re.sub(r"\n\s*(ssl_certificate|ssl_certificate_key|server_name)[^\n]*", "",
                         shipped)
        t = self.tmp.name
        conf = os.path.join(t, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""daemon off;
master_process off;
worker_processes 1;
error_log {t}/error.log;
pid {t}/nginx.pid;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {t}/body;
  proxy_temp_path {t}/proxy;
  fastcgi_temp_path {t}/fastcgi;
  uwsgi_temp_path {t}/uwsgi;
  scgi_temp_path {t}/scgi;
{shipped}
}}
""")
        self.nginx = subprocess.Popen([NGINX, "-p", t, "-c", conf], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.addCleanup(stop_process, self.nginx)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)


    def test_sessions_and_uploads_of_both_relays_are_served(self):
        tunnels = {}
        for i in range(6):
            if len(tunnels) == 2:
                break
            body = os.urandom(600000 + i)
            t = TunnelClient(self.port, {"/api/blob/DROPONE": (
                200, {"content-type": "application/octet-stream",
                      "content-length": str(len(body))}, body)})
            self.addCleanup(t.close)
            shard = t.ready["session"].split("-", 1)[0]
            self.assertIn(shard, ("a", "b"))
            self.assertTrue(t.ready["url"].startswith(f"http://127.0.0.1:{self.port}/s/{shard}-"))
            tunnels.setdefault(shard, (t, body))
        self.assertEqual(sorted(tunnels), ["a", "b"])
        for _ in range(3):
            for shard, (t, body) in tunnels.items():
                path = "/" + t.ready["url"].split("/", 3)[3] + "api/blob/DROPONE"
                status, _, got = http_request(self.port, "GET", path)
                self.assertEqual((shard, status, got == body), (shard, 200, True))
        # A reconnect with its credentials reaches the relay that issued them.
        ready = tunnels["b"][0].ready
        again = TunnelClient(self.port, query=f"?session={ready['session']}&token={ready['token']}")
        self.addCleanup(again.close)
        self.assertEqual(again.ready["session"], ready["session"])
        # Uploads come back to the relay that stored them.
        urls = []
        for i in range(2):
            status, _, body = http_request(self.port, "POST", "/api/upload?ttl=60",
                                           {"x-name": "bmFtZQ"}, b"box%d" % i)
            self.assertEqual(status, 200)
            urls.append(json.loads(body)["url"])
        self.assertEqual({u.split("/u/")[1].split("-")[0] for u in urls}, {"a", "b"})
        for _ in range(2):
            for i, url in enumerate(urls):
                uid = url.rsplit("/", 1)[1]
                self.assertEqual(http_request(self.port, "GET", f"/u/api/blob/{uid}")[2],
                                 b"box%d" % i)


if __name__ == "__main__":
    unittest.main()
