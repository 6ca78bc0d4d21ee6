"""A stand-in OpenAI-compatible server for the settings' model listings, on 127.0.0.1.

Prints its port on the first line of standard output. The first path segment picks the answer
of GET /<mode>/v1/models:
  list-N     N models named m0000 … in reverse order (the client sorts them)
  three      "zeta", "alpha", "Mid"
  empty      {"data": []}
  text       a plain-text body
  e401       status 401
  slow       like three, after half a second
Every request appends "<path> <Authorization or -->" to the file named by argv[1].
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with open(sys.argv[1], "a", encoding="utf-8") as log:
            log.write(f"{self.path} {self.headers.get('Authorization', '-')}\n")
        mode = self.path.strip("/").split("/")[0]
        names = ["zeta", "alpha", "Mid"]
        if mode.startswith("list-"):
            names = [f"m{i:05d}" for i in reversed(range(int(mode[5:])))]
        if mode == "slow":
            time.sleep(0.5)
        if mode == "empty":
            return self.answer(200, json.dumps({"object": "list", "data": []}))
        if mode == "text":
            return self.answer(200, "ok", "text/plain")
        if mode == "e401":
            return self.answer(401, json.dumps({"error": "no key"}))
        self.answer(200, json.dumps({"object": "list", "data": [{"id": n, "object": "model"} for n in names]}))


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
