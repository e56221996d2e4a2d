#!/usr/bin/python3
"""The site's web server as the application layer's tests need it.

One port answers TLS when a connection's first byte is 0x16 (a handshake) and plain HTTP
otherwise, as the engine asks the same domain without TLS. Replies come from a JSON script:

  {"routes": {"/path": {"status": 200, "body": "text", "type": "text/plain",
                        "headers": {"X": "y"}, "location": "/next", "delay": 0.5,
                        "echo": true, "size": 1024, "silent": true}}}

"echo" answers a POST with its body, "size" sends that many bytes of "a", "silent" never
answers, "delay" waits before answering. A route "/prefix/*" answers every path under it.
Each request is appended to the log file as one JSON line: method, path, query, body.

  fakesite.py PORT SCRIPT LOG [--cert PEM --key PEM]
"""
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

port, script_path, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
opts = dict(zip(sys.argv[4::2], sys.argv[5::2]))
log_lock = threading.Lock()

tls = None
if "--cert" in opts:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(opts["--cert"], opts["--key"])


def routes():
    # Read at every request: a test may rewrite the script between requests.
    with open(script_path, encoding="utf-8") as f:
        return json.load(f).get("routes", {})


def find(path):
    table = routes()
    if path in table:
        return table[path]
    best = None
    for key, value in table.items():
        if key.endswith("/*") and path.startswith(key[:-1]):
            if best is None or len(key) > len(best[0]):
                best = (key, value)
    return best[1] if best else None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        parts = urlsplit(self.path)
        line = {"method": self.command, "path": parts.path, "query": parts.query,
                "body": body.decode("utf-8", "replace"),
                "tls": isinstance(self.connection, ssl.SSLSocket),
                "headers": {k.lower(): v for k, v in self.headers.items()}}
        with log_lock, open(log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(line) + "\n")
        return parts.path

    def answer(self, body):
        path = self.record(body)
        route = find(path)
        if route is None:
            route = {"status": 404, "body": "no route"}
        if route.get("silent"):
            time.sleep(3600)
            return
        if route.get("delay"):
            time.sleep(float(route["delay"]))
        if route.get("echo"):
            data = body
        elif "size" in route:
            data = b"a" * int(route["size"])
        else:
            data = route.get("body", "").encode("utf-8")
        self.send_response(int(route.get("status", 200)))
        self.send_header("Content-Type", route.get("type", "text/plain; charset=utf-8"))
        if "location" in route:
            self.send_header("Location", route["location"])
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        self.answer(self.rfile.read(n) if n > 0 else b"")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def finish_request(self, request, client_address):
        # TLS or plain by the first byte, in the connection's own thread.
        request.settimeout(30)
        try:
            first = request.recv(1, socket.MSG_PEEK)
        except OSError:
            return
        if first == b"\x16":
            if tls is None:
                return
            try:
                request = tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        request.settimeout(None)
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            if isinstance(request, ssl.SSLSocket):
                request.close()


Server(("127.0.0.1", port), Handler).serve_forever()
