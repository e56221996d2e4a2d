#!/usr/bin/python3
"""A web server of one folder that misbehaves on the paths a JSON script names.

Files under ROOT are served as a plain server would (Content-Length, Accept-Ranges, 206 to a
Range, 416 past the end). The script, read at every request, maps a path to a misbehaviour:

  {"/r/main.flv": {"mode": "loop"}}           302 to itself, forever
  {"/r/main.flv": {"mode": "long", "extra": 102400}}
                                               a length `extra` bytes beyond what is sent,
                                               then the connection closes
  {"/r/main.flv": {"mode": "cut", "at": 5000}} never a byte past offset `at`: the connection
                                               closes there (ranges honoured before it)
  {"/r/record.xml": {"mode": "endless"}}       chunked, a body that never ends
  {"/r/record.xml": {"mode": "length", "length": 300000000}}
                                               announces that length, sends the file, closes
  {"/r/doc1/1.swf": {"mode": "status", "status": 404}}

Each request's path is appended as one line to the log file.

  hostileweb.py PORT ROOT SCRIPT LOG
"""
import json
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, root, script_path, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
log_lock = threading.Lock()


def rule(path):
    try:
        with open(script_path, encoding="utf-8") as f:
            return json.load(f).get(path)
    except (OSError, ValueError):
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with log_lock, open(log_path, "a", encoding="utf-8") as f:
            f.write(path + "\n")
        r = rule(path) or {}
        mode = r.get("mode", "")
        if mode == "loop":
            self.send_response(302)
            self.send_header("Location", path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "status":
            body = b"no such file"
            self.send_response(int(r["status"]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if mode == "endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"<x>" + b"a" * 65530 + b"</x>"
            frame = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
            try:
                while True:
                    self.wfile.write(frame)
            except OSError:
                pass
            self.close_connection = True
            return
        local = os.path.join(root, path.lstrip("/"))
        try:
            with open(local, "rb") as f:
                data = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start = 0
        m = re.match(r"bytes=(\d+)-$", self.headers.get("Range", ""))
        if m:
            start = int(m.group(1))
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(data))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        end = len(data)
        length = end - start
        if mode == "long":
            length += int(r.get("extra", 102400))
        elif mode == "length":
            length = int(r["length"])
        elif mode == "cut":
            end = max(start, min(end, int(r["at"])))
        self.send_response(206 if m else 200)
        self.send_header("Accept-Ranges", "bytes")
        if m:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.send_header("Content-Length", str(length))
        self.end_headers()
        try:
            self.wfile.write(data[start:end])
            self.wfile.flush()
        except OSError:
            pass
        if mode in ("long", "length", "cut"):
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(("127.0.0.1", port), Handler).serve_forever()
