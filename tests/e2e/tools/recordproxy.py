"""A TCP proxy on loopback that records what passes through it to the relay.

    recordproxy.py LISTEN_PORT TARGET_PORT OUT_DIR [CAP_BYTES]

Every connection's bytes towards the target go to OUT_DIR/N.up, the answers
to OUT_DIR/N.down, each file holding at most CAP_BYTES (default: all). The
e2e test points the program and the browser at this port and greps the files
for the link's key afterwards: anything the relay was sent is here."""
import os
import socket
import sys
import threading


def pump(src, dst, path, cap):
    written = 0
    with open(path, "wb") as out:
        try:
            while True:
                data = src.recv(1 << 18)
                if not data:
                    break
                if cap is None or written < cap:
                    piece = data if cap is None else data[:cap - written]
                    out.write(piece)
                    written += len(piece)
                dst.sendall(data)
        except OSError:
            pass
    for sock in (dst, src):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    listen_port, target_port, out_dir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    cap = int(sys.argv[4]) if len(sys.argv) > 4 else None
    os.makedirs(out_dir, exist_ok=True)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen_port))
    server.listen(64)
    print("listening", flush=True)
    n = 0
    while True:
        client, _ = server.accept()
        n += 1
        upstream = socket.create_connection(("127.0.0.1", target_port))
        base = os.path.join(out_dir, str(n))
        threading.Thread(target=pump, args=(client, upstream, base + ".up", cap),
                         daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client, base + ".down", cap),
                         daemon=True).start()


if __name__ == "__main__":
    main()
