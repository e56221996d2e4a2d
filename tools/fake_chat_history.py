#!/usr/bin/python3
"""A small chat history service for tests, on 127.0.0.1.

    fake_chat_history.py PORT HISTORY_JSON [options]

Answers every POST whose body is a chatHistory request with one page of the
messages of HISTORY_JSON (as written by make_recordings.py: "messages" with
time, sender, senderId, text) in a chatHistoryResponse, "more" saying whether
pages follow. Every request body is appended, one per line, to --log.

  --page-size N        messages per page (default 3)
  --malformed-page N   answer page N with a body that is no chat history
  --fail-page N        answer page N with HTTP 500
  --no-more            leave the "more" attribute out
  --more-false TEXT    the text of "more" on the last page (default "false")
"""

import argparse
import http.server
import json
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("history")
    ap.add_argument("--page-size", type=int, default=3)
    ap.add_argument("--malformed-page", type=int, default=0)
    ap.add_argument("--fail-page", type=int, default=0)
    ap.add_argument("--no-more", action="store_true")
    ap.add_argument("--more-false", default="false")
    ap.add_argument("--log", default="")
    opt = ap.parse_args()
    with open(opt.history) as f:
        messages = json.load(f)["messages"]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/xml; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            if opt.log:
                with open(opt.log, "a") as f:
                    f.write(body.replace("\n", " ") + "\n")
            try:
                req = ET.fromstring(body)
                page = int(req.get("page", "0"))
            except (ET.ParseError, ValueError):
                self.reply(400, "<error/>")
                return
            if req.tag != "chatHistory" or page < 1:
                self.reply(400, "<error/>")
                return
            if page == opt.fail_page:
                self.reply(500, "<error/>")
                return
            if page == opt.malformed_page:
                self.reply(200, "<html><body>maintenance</body></html>")
                return
            first = (page - 1) * opt.page_size
            chunk = messages[first:first + opt.page_size]
            more = first + opt.page_size < len(messages)
            attr = "" if opt.no_more else f' more="{"true" if more else opt.more_false}"'
            items = "".join(
                f'<chat time="{m["time"]}" sender={quoteattr(m["sender"])} '
                f'senderId={quoteattr(str(m["senderId"]))}>{escape(m["text"])}</chat>'
                for m in chunk)
            self.reply(200, '<?xml version="1.0" encoding="utf-8"?>'
                            f"<chatHistoryResponse><chatlist{attr}>{items}</chatlist>"
                            "</chatHistoryResponse>")

    server = http.server.HTTPServer(("127.0.0.1", opt.port), Handler)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
