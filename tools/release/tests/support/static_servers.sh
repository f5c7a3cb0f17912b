# Sourced by the publish tests: a scratch folder to work in, a free loopback port, waiting
# for a server on it, and lighttpd serving a folder as plain files over TLS with the test
# servers' certificate.

# enter_scratch: a new folder $work as the working directory, removed at exit together with
# the servers whose pids the test adds to `servers`; `fail` counts into `failures`.
enter_scratch() {
  work=$(mktemp -d)
  servers=()
  failures=0
  trap leave_scratch EXIT
  cd "$work" || exit 1
}
leave_scratch() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
digest() { sha256sum "$1" | cut -c1-64; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# write_lighttpd_conf CONF ROOT PORT TLS_DIR WORK: files only; its error log is
# WORK/lighttpd-error.log and its access log WORK/lighttpd-access.log, one "METHOD PATH
# STATUS" line per request, written out in lighttpd's own time (about once a second).
write_lighttpd_conf() {
  cat >"$1" <<CONF
server.modules = ("mod_openssl", "mod_accesslog")
server.bind = "127.0.0.1"
server.port = $3
server.document-root = "$2"
server.errorlog = "$5/lighttpd-error.log"
accesslog.filename = "$5/lighttpd-access.log"
accesslog.format = "%m %U %s"
ssl.engine = "enable"
ssl.pemfile = "$4/server.pem"
ssl.privkey = "$4/server.key"
mimetype.assign = (".json" => "application/json", "" => "application/octet-stream")
# lighttpd trusts what it learnt of a file for up to a second, so a manifest replaced just
# now would still be answered from the old one; the tests publish faster than that.
server.stat-cache-engine = "disable"
CONF
}
# x64_header: the first 512 bytes of a Windows x64 executable as publish checks them ("MZ",
# e_lfanew 0x80, "PE\0\0", machine AMD64, optional header magic PE32+), zeros elsewhere;
# test packages begin with it.
x64_header() {
  python3 -c 'import sys, struct
h = bytearray(512); h[0:2] = b"MZ"; h[0x3c:0x40] = struct.pack("<I", 0x80)
h[0x80:0x84] = b"PE\0\0"; h[0x84:0x86] = struct.pack("<H", 0x8664); h[0x98:0x9a] = struct.pack("<H", 0x20b)
sys.stdout.buffer.write(h)'
}
