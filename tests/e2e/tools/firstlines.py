#!/usr/bin/python3
"""A TCP listener on 127.0.0.1 for the desktop e2e tests.

Usage: firstlines.py PORT_FILE RECORD_FILE. Binds a free port, writes it to
PORT_FILE (atomically), then appends the first line of every connection to
RECORD_FILE, for at most 280 s.
"""
import os, socket, sys, time
port_file, record_file = sys.argv[1], sys.argv[2]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
server.settimeout(1.0)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
deadline = time.monotonic() + 280
while time.monotonic() < deadline:
    try:
        conn, _ = server.accept()
    except socket.timeout:
        continue
    conn.settimeout(5.0)
    line = b""
    try:
        while b"\n" not in line and len(line) < 65536:
            chunk = conn.recv(4096)
            if not chunk:
                break
            line += chunk
    except socket.timeout:
        pass
    conn.close()
    with open(record_file, "ab") as f:
        f.write(line.split(b"\n")[0] + b"\n")
