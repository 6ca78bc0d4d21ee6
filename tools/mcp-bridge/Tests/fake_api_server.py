#!/usr/bin/python3
"""A stand-in for the application's assistant API on loopback.

Usage: fake_api_server.py PORT REPLIES_FILE

Prints "PORT <n>" once listening, then one JSON line per request received:
{"method", "target", "headers" (names lower-cased), "body"}.

REPLIES_FILE is read afresh for every request: a JSON object mapping "METHOD target" (or
"*") to {"status": int, "body": text, "mode": "close" | "hang"}. "close" drops the connection
without an answer; "hang" answers nothing for a minute.
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8") if length else ""
        record = {
            "method": self.command,
            "target": self.path,
            "headers": {name.lower(): value for name, value in self.headers.items()},
            "body": body,
        }
        print(json.dumps(record), flush=True)
        with open(sys.argv[2], encoding="utf-8") as file:
            replies = json.load(file)
        reply = replies.get(f"{self.command} {self.path}", replies.get("*", {"status": 404, "body": ""}))
        mode = reply.get("mode")
        if mode == "close":
            self.close_connection = True
            return
        if mode == "hang":
            time.sleep(60)
            return
        data = reply.get("body", "").encode("utf-8")
        self.send_response(reply.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    do_GET = do_PUT = do_POST = do_PATCH = do_DELETE = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
