#!/usr/bin/env python3
"""Starts the test servers, runs one command against them, stops them.

    test_servers.py --tls-dir DIR [--site DIR] [--timeout S] -- COMMAND [ARGS...]

ctest runs each case of a server test program through it (cmake/MolvaneServerTests.cmake),
so every case gets servers, a site and logs of its own; a GoogleTest listing
(--gtest_list_tests) runs without servers.

- A throwaway CA and a server certificate for the DNS name "localhost" (Wine's TLS needs a
  name, not 127.0.0.1), made with openssl in --tls-dir on first use and kept there, so a
  Wine prefix that trusts the CA keeps trusting it.
- nginx on a free loopback port serving --site (a fresh folder by default) over TLS:
  real range requests (206 with Content-Range, 416 "bytes */N"), identity encoding. Its
  access log holds one line per request: METHOD URI RANGE STATUS ACCEPT-ENCODING
  "USER-AGENT", a header that was not sent written as "-". Below /slow/ it serves the
  same files at 128 KiB/s, for a download that lasts long enough to act on; while the
  site holds a file .slow-manifest, /v1/updates/desktop/stable/latest.json comes at 512
  bytes a second. /.settled
  answers 204 and is not logged (test_servers.h, nginx_log_lines). nginx is started again
  on another port when the free one it was given was taken before it could bind it.
- The fault server (fault_server.py) on another free port, for what nginx will not do.
- Three more nginx servers on free ports, each with a certificate a client must refuse:
  a self-signed one for "localhost", one of the test CA for "localhost" that expired in
  2020, and one of the test CA for another host (made with the CA, kept beside it).

The command gets, in its environment:
  MOLVANE_TEST_NGINX_URL   https://localhost:PORT
  MOLVANE_TEST_FAULT_URL   https://localhost:PORT
  MOLVANE_TEST_SITE        the folder nginx serves
  MOLVANE_TEST_NGINX_LOG   nginx's access log
  MOLVANE_TEST_FAULT_LOG   the fault server's log, the same line format
  MOLVANE_TEST_CA          the CA certificate (PEM)
  MOLVANE_TEST_SELF_SIGNED_URL, MOLVANE_TEST_EXPIRED_URL, MOLVANE_TEST_OTHER_HOST_URL
                           https://localhost:PORT of the servers with refused certificates
Paths are Linux paths; a Windows program under Wine sees them below Z:.

The exit status is the command's (124 when it ran out of time). The servers are stopped
on every path, also when this script is interrupted.
"""

import argparse
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_server  # noqa: E402

NGINX_CONF = """\
worker_processes 1;
daemon off;
master_process on;
user root root;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 64; }}
http {{
    log_format molvane '$request_method $request_uri $http_range $status $http_accept_encoding "$http_user_agent"';
    access_log {log} molvane;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    default_type application/octet-stream;
    gzip off;
    sendfile on;
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name localhost;
        ssl_certificate {tls}/server.pem;
        ssl_certificate_key {tls}/server.key;
        root {site};
        location / {{ }}
        location /slow/ {{ alias {site}/; limit_rate 131072; }}
        location = /.settled {{ access_log off; return 204; }}
        # While the site holds .slow-manifest, the manifest trickles out at 512 bytes a
        # second (about 1 s for its headers and some 700 bytes), so a client stays on its
        # connecting step long enough to act on.
        location = /v1/updates/desktop/stable/latest.json {{
            if (-f {site}/.slow-manifest) {{ limit_rate 512; }}
        }}
    }}
{refused}}}
"""

REFUSED_SERVER = """\
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {tls}/{name}.pem;
        ssl_certificate_key {tls}/server.key;
        root {site};
    }}
"""
# The certificates a client must refuse, each served by an nginx server of its own.
REFUSED = ("self-signed", "expired", "other-host")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_tls(tls_dir):
    """The CA and the server certificate, made once per folder (under a lock: test
    programs start in parallel)."""
    os.makedirs(tls_dir, exist_ok=True)
    with open(os.path.join(tls_dir, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(tls_dir, "server.pem")):
            make_tls_files(tls_dir)
        if not os.path.exists(os.path.join(tls_dir, "other-host.pem")):
            make_refused_certificates(tls_dir)


def make_tls_files(tls_dir):
    work = tempfile.mkdtemp(dir=tls_dir)
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "3650", "-subj", "/CN=MOLVANE test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost")
    with open(os.path.join(work, "server.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n"
                  "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "825", "-extfile", "server.ext")
    for name in ("ca.pem", "ca.key", "server.key", "server.pem"):  # server.pem last: the marker
        os.replace(os.path.join(work, name), os.path.join(tls_dir, name))
    shutil.rmtree(work)


def make_refused_certificates(tls_dir):
    """Certificates for the server key that a client must refuse: self-signed, expired
    (the CA's, valid in January 2020 only) and for another host (the CA's)."""
    work = tempfile.mkdtemp(dir=tls_dir)
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    key, ca, ca_key = (os.path.abspath(os.path.join(tls_dir, name)) for name in ("server.key", "ca.pem", "ca.key"))
    leaf = "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
    for host in ("localhost", "elsewhere.example"):
        with open(os.path.join(work, host + ".ext"), "w") as ext:
            ext.write(f"subjectAltName=DNS:{host}\n" + leaf)
        openssl("req", "-new", "-key", key, "-out", host + ".csr", "-subj", "/CN=" + host)
    openssl("req", "-x509", "-key", key, "-out", "self-signed.pem", "-days", "825", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost")
    openssl("x509", "-req", "-in", "elsewhere.example.csr", "-CA", ca, "-CAkey", ca_key, "-set_serial", "2",
            "-out", "other-host.pem", "-days", "825", "-extfile", "elsewhere.example.ext")
    # openssl ca is the one that signs for given dates; it wants a database and a policy.
    with open(os.path.join(work, "ca.cnf"), "w") as cnf:
        cnf.write("[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\n"
                  "serial = serial\ndefault_md = sha256\npolicy = any\n[any]\ncommonName = supplied\n")
    open(os.path.join(work, "index.txt"), "w").close()
    with open(os.path.join(work, "serial"), "w") as serial:
        serial.write("03\n")
    openssl("ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", ca, "-keyfile", ca_key,
            "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-extfile", "localhost.ext",
            "-in", "localhost.csr", "-out", "expired.pem")
    for name in REFUSED:  # other-host.pem last: the marker
        os.replace(os.path.join(work, name + ".pem"), os.path.join(tls_dir, name + ".pem"))
    shutil.rmtree(work)


def wait_for_nginx(work, port, process, seconds=10):
    """True once this nginx listens on `port`. A port free_port() found is free only
    until another program binds it, and nginx tries to bind it for seconds before it
    gives up: a connection alone may reach that other program. nginx writes its pid file
    only after it has bound every port, so with the file there the ports are its own."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        if os.path.exists(os.path.join(work, "nginx.pid")):
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                    return True
            except OSError:
                pass
        time.sleep(0.05)
    return False


def start_nginx(work, nginx_log, tls, site, fixed_port):
    """nginx on fixed_port or a free port, the servers of REFUSED on free ports (other
    ones when one was taken before nginx bound it); (process, {name: port}) with the
    name "nginx" for the main server, or (None, None) when it did not start."""
    for _ in range(5):
        ports = {name: free_port() for name in REFUSED}
        ports["nginx"] = fixed_port or free_port()
        refused = "".join(REFUSED_SERVER.format(port=ports[name], tls=tls, name=name, site=site) for name in REFUSED)
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as out:
            out.write(NGINX_CONF.format(work=work, log=nginx_log, port=ports["nginx"], tls=tls, site=site,
                                        refused=refused))
        nginx = subprocess.Popen(["nginx", "-p", work, "-c", conf, "-e", os.path.join(work, "error.log")],
                                 stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_for_nginx(work, ports["nginx"], nginx):
            return nginx, ports
        stop(nginx)
    return None, None


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--site")
    parser.add_argument("--timeout", type=float, default=240)
    # A fixed nginx port, for a program whose server address is built in (the test build's
    # https://localhost:8443); a free one otherwise.
    parser.add_argument("--port", type=int)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    # GoogleTest's listing of the cases (ctest's discovery runs it through this harness
    # too) needs no servers.
    if "--gtest_list_tests" in command:
        return subprocess.run(command).returncode

    make_tls(args.tls_dir)
    tls = os.path.abspath(args.tls_dir)
    work = tempfile.mkdtemp(prefix="molvane-servers-")
    site = os.path.abspath(args.site) if args.site else os.path.join(work, "site")
    os.makedirs(site, exist_ok=True)
    os.chmod(work, 0o755)
    nginx_log = os.path.join(work, "nginx-access.log")
    fault_log = os.path.join(work, "fault.log")
    open(nginx_log, "w").close()

    nginx = fault = child = None
    # A signal ends the run like a failure, so the servers still stop.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(128 + 15))
    status = 1
    try:
        nginx, ports = start_nginx(work, nginx_log, tls, site, args.port)
        if nginx is None:
            sys.stderr.write("test_servers: nginx did not start\n")
            with open(os.path.join(work, "error.log")) as log:
                sys.stderr.write(log.read())
            return 1
        port = ports["nginx"]
        fault = fault_server.start(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"),
                                   fault_log, f"https://localhost:{port}")
        env = dict(os.environ,
                   MOLVANE_TEST_SELF_SIGNED_URL=f"https://localhost:{ports['self-signed']}",
                   MOLVANE_TEST_EXPIRED_URL=f"https://localhost:{ports['expired']}",
                   MOLVANE_TEST_OTHER_HOST_URL=f"https://localhost:{ports['other-host']}",
                   MOLVANE_TEST_NGINX_URL=f"https://localhost:{port}",
                   MOLVANE_TEST_FAULT_URL=f"https://localhost:{fault.server_port}",
                   MOLVANE_TEST_SITE=site, MOLVANE_TEST_NGINX_LOG=nginx_log,
                   MOLVANE_TEST_FAULT_LOG=fault_log, MOLVANE_TEST_CA=os.path.join(tls, "ca.pem"))
        child = subprocess.Popen(command, env=env, start_new_session=True)
        try:
            status = child.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            sys.stderr.write(f"test_servers: {command[0]} ran out of time ({args.timeout:.0f} s)\n")
            status = 124
    finally:
        if child is not None and child.poll() is None:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()
        if fault is not None:
            fault.shutdown()
            fault.server_close()
        stop(nginx)
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
