#!/usr/bin/python3
"""HTTPS stand-in for a BMC's Redfish service, driven by a scenario file.

Scenario (JSON): {"routes": [{"method": "GET", "path": "/redfish/v1/UpdateService",
  "responses": [{"status": 200, "headers": {"Name": "value"}, "body": "...", "stall": 0,
  "drop": false, "run": "shell"}, ...]}]}
Each route answers its responses in order and repeats the last one; an unknown route answers
404. "stall" waits that many seconds before answering; "drop" closes the connection unanswered;
"run" is a shell command run once the client has closed the connection after this answer (a
BMC that takes its link away between two requests, for example); from that answer on, every
request is dropped unanswered, and before the command runs the emulator stops listening, so a
connection the client opens meanwhile is refused rather than left to the command.
"interim" is a list of interim answers ({"status": 103, "headers": {...}}) sent, each with its
own headers, before the answer itself.
Hostile answers: "size" sends a body of that many filler bytes in place of "body"; "endless"
sends filler without end (no Content-Length) until the client lets go; "trickle" does the same
at that many bytes a second; "for" ends either after that many seconds. "read_rate" reads the
request's body at that many bytes a second (a BMC slow to take an upload): the request is
journalled with "reading": true once its headers are in, and a body the client gives up on is
never answered. --extra-port serves the same routes over HTTPS on a second port,
--plain-port over plain HTTP (targets of redirects that leave the BMC).
Every request is journalled as one JSON line: method, path, raw header lines in order, body
length, content type and, for multipart bodies, the part names in order. With --zip-entries
an uploaded ZIP archive (the whole body, or the part of a form or multipart body that holds
one) is opened and its entry names are journalled in archive order as "zip_entries".
"""
import argparse
import http.client
import http.server
import io
import json
import re
import socket
import ssl
import subprocess
import sys
import threading
import time
import zipfile

_local = threading.local()
_read_headers = http.client._read_headers


def _capture_headers(fp):
    lines = _read_headers(fp)
    _local.raw = [line.decode("latin-1").rstrip("\r\n") for line in lines]
    return lines


http.client._read_headers = _capture_headers

_lock = threading.Lock()
CHUNK = 1 << 20
KEPT = 65536
ZIP_KEPT = 64 << 20
# Longest wait for the listening loops to stop once the BMC goes away.
STOP_WAIT = 2


def _zip_candidates(body, ctype):
    """The whole body, then each part of a form or multipart body."""
    yield body
    match = re.search(r'boundary="?([^";]+)"?', ctype)
    if not match:
        return
    for part in body.split(b"--" + match.group(1).encode()):
        _, sep, content = part.partition(b"\r\n\r\n")
        if sep:
            yield content[:-2] if content.endswith(b"\r\n") else content


def _zip_entries(body, ctype):
    for candidate in _zip_candidates(body, ctype):
        if not candidate.startswith(b"PK\x03\x04"):
            continue
        try:
            with zipfile.ZipFile(io.BytesIO(candidate)) as archive:
                return archive.namelist()
        except zipfile.BadZipFile:
            continue
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    # The body goes through one buffer and is dropped, so a firmware upload of any size costs
    # little memory and time here; its first `limit` bytes are kept for the journal.
    def _body(self, limit, rate=0):
        length = int(self.headers.get("Content-Length", "0") or 0)
        remaining, kept, total = length, bytearray(), 0
        sink = memoryview(bytearray(min(rate or CHUNK, max(length, 1))))
        while remaining > 0:
            try:
                got = self.rfile.readinto(sink[: min(len(sink), remaining)])
            except OSError:
                break
            if not got:
                break
            if rate:
                time.sleep(1)
            if len(kept) < limit:
                kept += sink[: min(got, limit - len(kept))]
            total += got
            remaining -= got
        return bytes(kept), total

    def _answer(self):
        server = self.server
        if server.gone.is_set():
            # The BMC is taking its link away: a request that still reached it is never
            # answered, its connection ends at once.
            self._drop()
            return
        rate = self._read_rate()
        if rate:
            self._journal({"method": self.command, "path": self.path, "reading": True})
        kept, total = self._body(ZIP_KEPT if server.zip_entries else KEPT, rate)
        if rate and total < int(self.headers.get("Content-Length", "0") or 0):
            self._drop()
            return
        ctype = self.headers.get("Content-Type", "")
        parts = re.findall(rb'Content-Disposition: form-data; name="([^"]*)"', kept[:KEPT])
        entry = {
            "method": self.command,
            "path": self.path,
            "raw_headers": getattr(_local, "raw", []),
            "length": total,
            "content_type": ctype,
            "parts": [p.decode() for p in parts],
        }
        if total <= 4096:
            entry["body"] = kept.decode("latin-1")
        if server.zip_entries:
            names = _zip_entries(kept, ctype)
            if names is not None:
                entry["zip_entries"] = names
        entry["port"] = server.server_address[1]
        with _lock:
            server.journal.write(json.dumps(entry) + "\n")
            server.journal.flush()
            route = server.routes.get((self.command, self.path.split("?")[0]))
            if route is None:
                response = {"status": 404, "body": "{}"}
            else:
                index = min(route["next"], len(route["responses"]) - 1)
                route["next"] += 1
                response = route["responses"][index]
        if response.get("stall"):
            time.sleep(response["stall"])
        if response.get("drop"):
            self._drop()
            self._run_after(response)
            return
        if response.get("endless") or response.get("trickle"):
            self._endless(response)
            return
        body = response.get("body", "")
        if not isinstance(body, str):
            body = json.dumps(body)
        data = b"x" * response["size"] if "size" in response else body.encode()
        self._send_interim(response)
        self.send_response(response.get("status", 200))
        for name, value in response.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True
        self._run_after(response)

    def _send_interim(self, response):
        """The answer's interim (1xx) answers, each a status line and its own headers."""
        for interim in response.get("interim", []):
            self.send_response_only(interim["status"])
            for name, value in interim.get("headers", {}).items():
                self.send_header(name, value)
            self.end_headers()
    def _read_rate(self):
        """The "read_rate" of the answer this request is going to get (0: read at once)."""
        with _lock:
            route = self.server.routes.get((self.command, self.path.split("?")[0]))
            if route is None:
                return 0
            return route["responses"][min(route["next"], len(route["responses"]) - 1)].get("read_rate", 0)

    def _journal(self, entry):
        entry["port"] = self.server.server_address[1]
        with _lock:
            self.server.journal.write(json.dumps(entry) + "\n")
            self.server.journal.flush()

    def _endless(self, response):
        """A body that never ends: as fast as the client takes it, or "trickle" bytes a second."""
        self._send_interim(response)
        self.send_response(response.get("status", 200))
        for name, value in response.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        rate = response.get("trickle", 0)
        chunk = b"x" * (rate or CHUNK)
        end = time.monotonic() + response.get("for", float("inf"))
        try:
            while time.monotonic() < end:
                self.wfile.write(chunk)
                self.wfile.flush()
                if rate:
                    time.sleep(1)
        except OSError:
            pass

    def _drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _run_after(self, response):
        """Runs the answer's command once the client let go of the connection. From this
        answer on the emulator answers nothing: a request sent before the command took effect
        would otherwise be answered again, and one on the wire when the link goes would hang."""
        if not response.get("run"):
            return
        self.server.gone.set()
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.settimeout(2)
            while self.connection.recv(4096):
                pass
        except OSError:
            pass
        # A connection the kernel accepted for us but nobody answered would otherwise outlive
        # the link (taken away by the command, say) and hold the client until its deadline:
        # closing the listening sockets refuses every connection not yet taken.
        stoppers = [threading.Thread(target=server.shutdown, daemon=True) for server in self.server.all_servers]
        for stopper in stoppers:
            stopper.start()
        for stopper in stoppers:
            stopper.join(STOP_WAIT)
        for server in self.server.all_servers:
            server.socket.close()
        subprocess.run(response["run"], shell=True, check=False)

    do_GET = do_POST = do_PATCH = do_DELETE = do_PUT = _answer


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--listen", action="append", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--journal", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--zip-entries", action="store_true")
    parser.add_argument("--extra-port", type=int)
    parser.add_argument("--plain-port", type=int)
    args = parser.parse_args()

    with open(args.scenario) as f:
        scenario = json.load(f)
    routes = {}
    for route in scenario.get("routes", []):
        routes[(route["method"], route["path"])] = {"responses": route["responses"], "next": 0}
    journal = open(args.journal, "a")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    servers = []
    gone = threading.Event()
    ports = [(args.port, True)]
    if args.extra_port:
        ports.append((args.extra_port, True))
    if args.plain_port:
        ports.append((args.plain_port, False))
    for address, (port, tls) in ((a, p) for a in args.listen for p in ports):
        cls = Server
        if ":" in address:
            cls = type("Server6", (Server,), {"address_family": socket.AF_INET6})
        server = cls((address, port), Handler)
        if tls:
            server.socket = context.wrap_socket(server.socket, server_side=True)
        server.routes = routes
        server.journal = journal
        server.zip_entries = args.zip_entries
        server.gone = gone
        server.all_servers = servers
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(args.ready, "w") as f:
        f.write("ready\n")
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
