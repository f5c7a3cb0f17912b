"""An HTTPS server that misbehaves on purpose, one scenario per request path, for what
nginx will not do. Python's standard library only; started by test_servers.py.

Every scenario serves the same artifact, ARTIFACT_SIZE bytes of artifact_bytes(), unless
it says otherwise; "a range request" is one with "Range: bytes=S-". Each request adds
a line to the log as nginx's: METHOD PATH RANGE STATUS ACCEPT-ENCODING "USER-AGENT" ("-"
for a header that was not sent).
"""

import gzip
import http.server
import re
import ssl
import threading
import time

ARTIFACT_SIZE = 300000
STORY_CUT = 100000  # /story sends this many bytes of a plain GET, then hangs up
ENDLESS_LIMIT = 8 * 1024 * 1024


def artifact_bytes(start, end):
    """Bytes start..end-1 of the artifact: no short period, so a wrong offset shows."""
    return bytes(((i * 2654435761) >> 13) & 0xFF for i in range(start, end))


ARTIFACT = artifact_bytes(0, ARTIFACT_SIZE)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fault"
    sys_version = ""

    def log_message(self, *args):
        pass

    def note(self, status):
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(f"{self.command} {self.path} {self.headers.get('Range', '-')} {status} "
                      f"{self.headers.get('Accept-Encoding', '-')} \"{self.headers.get('User-Agent', '-')}\"\n")

    def range_start(self):
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        return int(match.group(1)) if match else None

    def answer(self, status, headers, body=b"", close_after=None):
        """Writes the status line, the headers exactly as given, and the body (or its
        first close_after bytes), then closes the connection."""
        self.note(status)
        lines = [f"HTTP/1.1 {status} X"] + [f"{name}: {value}" for name, value in headers] + ["Connection: close"]
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        self.wfile.write(body if close_after is None else body[:close_after])
        self.wfile.flush()
        self.close_connection = True

    def whole(self, extra=()):
        self.answer(200, [("Content-Length", ARTIFACT_SIZE), *extra], ARTIFACT)

    def partial(self, start, extra=(), length=None, content_range=None):
        body = ARTIFACT[start:]
        self.answer(206, [("Content-Range", content_range or f"bytes {start}-{ARTIFACT_SIZE - 1}/{ARTIFACT_SIZE}"),
                          ("Content-Length", len(body) if length is None else length), *extra], body)

    def padded_range(self, start, width):
        """A valid Content-Range of exactly `width` characters (zeros before START)."""
        tail = f"-{ARTIFACT_SIZE - 1}/{ARTIFACT_SIZE}"
        return "bytes " + str(start).rjust(width - len("bytes ") - len(tail), "0") + tail

    def do_GET(self):
        path = self.path.split("?")[0]
        start = self.range_start()
        n = ARTIFACT_SIZE
        if path == "/ok":
            self.whole()
        elif path == "/start-mismatch":
            self.partial(start + 1) if start is not None else self.whole()
        elif path == "/length-mismatch":
            if start is None:
                self.whole()
            else:
                self.answer(206, [("Content-Range", f"bytes {start}-{n - 1}/{n}"), ("Content-Length", n - start + 1)])
        elif path == "/416-no-range":
            self.answer(416, [("Content-Length", 0)]) if start is not None else self.whole()
        elif path == "/416-other":
            if start is None:
                self.whole()
            else:
                self.answer(416, [("Content-Range", f"bytes */{n + 5}"), ("Content-Length", 0)])
        elif path == "/ignore-range":
            self.whole()
        elif path == "/206-always":
            self.partial(start or 0)
        elif path == "/gzip":
            extra = [("Content-Encoding", "gzip")]
            self.partial(start, extra) if start is not None else self.whole(extra)
        elif path == "/identity-caps":
            self.whole([("Content-Encoding", "IDENTITY")])
        elif path.startswith("/content-length/"):
            values = {"plus": f"+{n}", "empty": "", "minus": "-1", "huge": "18446744073709551616",
                      "letters": f"{n}x"}
            self.answer(200, [("Content-Length", values[path.rsplit("/", 1)[1]])], ARTIFACT)
        elif path == "/cut":
            self.answer(200, [("Content-Length", n)], ARTIFACT, close_after=n - 1)
        elif path == "/longer-than-length":
            self.answer(200, [("Content-Length", n)], ARTIFACT + b"x")
        elif path == "/longer":
            self.answer(200, [], ARTIFACT + b"x")
        elif path == "/endless":
            self.note(200)
            self.wfile.write(b"HTTP/1.1 200 X\r\nConnection: close\r\n\r\n")
            self.wfile.write(ARTIFACT)  # the artifact, then more than it holds
            sent = len(ARTIFACT)
            while sent < ENDLESS_LIMIT:
                self.wfile.write(bytes(65536))
                sent += 65536
            self.close_connection = True
        elif path == "/drip":
            self.note(200)
            self.wfile.write(f"HTTP/1.1 200 X\r\nContent-Length: {n}\r\nConnection: close\r\n\r\n".encode())
            pieces = 8
            for i in range(pieces):
                self.wfile.write(ARTIFACT[i * n // pieces:(i + 1) * n // pieces])
                self.wfile.flush()
                time.sleep(0.06)
            self.close_connection = True
        elif path == "/204-with-body":
            self.answer(204, [("Content-Length", 5)], b"hello")
        elif path == "/empty":
            self.answer(200, [("Content-Length", 0)])
        elif path == "/500":
            self.answer(500, [("Content-Length", 5)], b"error")
        elif path == "/redirect-http":
            self.answer(302, [("Location", self.server.nginx_url.replace("https:", "http:") + "/manifest.json"),
                              ("Content-Length", 0)])
        elif path.startswith("/redirect-https/"):
            self.answer(302, [("Location", self.server.nginx_url + "/" + path.split("/", 2)[2]),
                              ("Content-Length", 0)])
        elif path.startswith("/redirect-loop/"):  # back to itself, for ever
            self.answer(302, [("Location", f"https://localhost:{self.server.server_port}{self.path}"),
                              ("Content-Length", 0)])
        elif path == "/escape-manifest/v1/updates/desktop/stable/latest.json":  # a coding with an escape sequence
            self.answer(200, [("Content-Encoding", "x\x1b[2Jy"), ("Content-Length", 2)], b"{}")
        elif path.startswith("/range-width/"):
            width = int(path.rsplit("/", 1)[1])
            self.partial(start, content_range=self.padded_range(start, width)) if start is not None else self.whole()
        elif path == "/story":
            if start is None:
                self.answer(200, [("Content-Length", n)], ARTIFACT, close_after=STORY_CUT)
            else:
                self.partial(start)
        elif path == "/gzip-manifest/v1/updates/desktop/stable/latest.json":  # a manifest forced through gzip
            body = gzip.compress(b'{"version":"26.1214.30001","platforms":{}}')
            self.answer(200, [("Content-Length", len(body)), ("Content-Encoding", "gzip")], body)
        elif path.startswith("/v1/updates/artifacts/gzip-delta/"):  # nginx's file as the package, its delta gzip-coded
            if "delta_from=" in self.path:
                self.answer(200, [("Content-Length", n), ("Content-Encoding", "gzip")], ARTIFACT)
            else:
                self.answer(302, [("Location", self.server.nginx_url + "/" + path.split("/", 5)[5]),
                                  ("Content-Length", 0)])
        else:
            self.answer(404, [("Content-Length", 0)])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        # The handshake happens in the request's own thread, so a stalled client blocks nobody.
        sock, address = self.socket.accept()
        return self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is one of the scenarios


def start(cert, key, log_path, nginx_url):
    """Serves on a free loopback port in a daemon thread; returns the server (its
    server_port; shutdown() and server_close() stop it)."""
    server = Server(("127.0.0.1", 0), Handler)
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(cert, key)
    server.log_path = log_path
    server.log_lock = threading.Lock()
    server.nginx_url = nginx_url
    open(log_path, "w").close()
    # A short poll, so shutdown() returns at once: the harness stops it after every case.
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    return server
