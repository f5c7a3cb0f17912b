#!/usr/bin/env python3
"""An HTTP proxy that only tunnels: CONNECT HOST:PORT, answered "200 Connection
established", then bytes copied both ways until either side hangs up. Python's standard
library only; for a client that must work behind https_proxy.

    connect_proxy.py PORT_FILE LOG

Listens on a free loopback port, writes the port to PORT_FILE once it listens, and adds
a line "CONNECT HOST:PORT" to LOG for every tunnel. Runs until it is killed.
"""

import os
import socket
import socketserver
import sys
import threading


class Tunnel(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                return
            head += chunk
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Only CONNECT\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        host, _, port = parts[1].rpartition(":")
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(f"CONNECT {parts[1]}\n")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        upstream.settimeout(None)
        # Headers as real proxies send them: curl has to skip this whole block.
        client.sendall(b"HTTP/1.1 200 Connection established\r\nProxy-Agent: connect_proxy\r\n\r\n")
        rest = head.split(b"\r\n\r\n", 1)[1]
        if rest:
            upstream.sendall(rest)
        copier = threading.Thread(target=copy, args=(upstream, client), daemon=True)
        copier.start()
        copy(client, upstream)
        copier.join()
        upstream.close()


def copy(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    port_file, log_path = sys.argv[1], sys.argv[2]
    server = Server(("127.0.0.1", 0), Tunnel)
    server.log_path = log_path
    server.log_lock = threading.Lock()
    open(log_path, "w").close()
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
