#!/usr/bin/env python3
"""A small S3 server over TLS for the destination tests: path-style PUT (with If-None-Match),
GET, HEAD, DELETE and ListObjectsV2, every request's SigV4 signature checked with our own hmac.
The bucket name picks a behaviour:
  "forbidden" answers 403 AccessDenied, "broken" 500, "readonly-writes" accepts PUT but refuses
  GET, "nolength" answers HEAD without Content-Length, "sametoken" / "emptytoken" / "endless" hand
  back bad continuation tokens, "negative" / "overflow" list sizes below 0 or past 64 bits in sum.
  An unknown access key is refused with InvalidAccessKeyId, a wrong signature with
  SignatureDoesNotMatch, as S3 does. Prints the port, then serves until killed. Requests are logged,
  one line each (method, raw path and query), to --log."""

import argparse
import hashlib
import hmac
import http.server
import os
import socketserver
import ssl
import sys
import threading
import urllib.parse

UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")


def encode(text):
    return "".join(chr(b) if b in UNRESERVED else "%%%02X" % b for b in text.encode())


def sign(key, msg):
    return hmac.new(key, msg.encode(), hashlib.sha256).digest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=None, length=True):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def access_key_known(self):
        auth = self.headers.get("Authorization", "")
        credential = auth.partition("Credential=")[2].partition("/")[0]
        return credential == self.server.access_key

    def signature_ok(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("AWS4-HMAC-SHA256 "):
            return False
        parts = dict(p.strip().split("=", 1) for p in auth[len("AWS4-HMAC-SHA256 "):].split(","))
        access, date, region, service, _ = parts["Credential"].split("/")
        if access != self.server.access_key:
            return False
        names = parts["SignedHeaders"].split(";")
        if names[:1] != ["host"]:
            return False
        raw_path, _, raw_query = self.path.partition("?")
        items = urllib.parse.parse_qsl(raw_query, keep_blank_values=True)
        query = "&".join("%s=%s" % p for p in sorted((encode(k), encode(v)) for k, v in items))
        headers = "".join("%s:%s\n" % (n, self.headers.get(n, "").strip(" \t")) for n in names)
        canonical = "\n".join([self.command, raw_path, query, headers, ";".join(names),
                               self.headers.get("x-amz-content-sha256", "")])
        amz_date = self.headers.get("x-amz-date", "")
        scope = "/".join([date, region, service, "aws4_request"])
        to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
        key = ("AWS4" + self.server.secret).encode()
        for piece in (date, region, service, "aws4_request"):
            key = sign(key, piece)
        expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        return hmac.compare_digest(expected, parts["Signature"])

    def target(self):
        raw_path, _, raw_query = self.path.partition("?")
        pieces = [urllib.parse.unquote(p) for p in raw_path.split("/") if p]
        bucket = pieces[0] if pieces else ""
        key = "/".join(pieces[1:])
        return bucket, key, dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))

    def handle_any(self):
        with self.server.lock:
            with open(self.server.log, "a") as log:
                log.write("%s %s\n" % (self.command, self.path))
        length = int(self.headers.get("Content-Length", "0") or 0)
        bucket, key, query = self.target()
        if not self.access_key_known():
            self.drain(length)
            return self.reply(403, b"<Error><Code>InvalidAccessKeyId</Code></Error>")
        if not self.signature_ok():
            self.drain(length)
            return self.reply(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
        if bucket == "forbidden":
            self.drain(length)
            return self.reply(403, b"<Error><Code>AccessDenied</Code></Error>")
        if bucket == "broken":
            self.drain(length)
            return self.reply(500)
        folder = os.path.join(self.server.root, bucket)
        path = os.path.join(folder, key.replace("/", "\x01")) if key else None
        if self.command == "PUT":
            os.makedirs(folder, exist_ok=True)
            if self.headers.get("If-None-Match") == "*" and os.path.exists(path):
                self.drain(length)
                return self.reply(412)
            partial = path + ".part%d" % threading.get_ident()
            with open(partial, "wb") as out:
                left = length
                while left:
                    chunk = self.rfile.read(min(left, 1 << 20))
                    if not chunk:
                        break
                    out.write(chunk)
                    left -= len(chunk)
            os.replace(partial, path)
            return self.reply(200)
        if self.command == "DELETE":
            if path and os.path.exists(path):
                os.remove(path)
                return self.reply(204)
            return self.reply(404)
        if key is None or not key:
            return self.list(folder, bucket, query)
        if not os.path.exists(path):
            return self.reply(404)
        if bucket == "readonly-writes" and self.command == "GET":
            return self.reply(403, b"<Error><Code>AccessDenied</Code></Error>")
        size = os.path.getsize(path)
        if self.command == "HEAD":
            if bucket == "nolength":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                return
            return self.reply(200, headers={"Content-Length": str(size)}, length=False)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as data:
            while True:
                chunk = data.read(1 << 20)
                if not chunk:
                    break
                self.wfile.write(chunk)

    def drain(self, length):
        while length > 0:
            chunk = self.rfile.read(min(length, 1 << 20))
            if not chunk:
                break
            length -= len(chunk)

    def list(self, folder, bucket, query):
        if query.get("list-type") != "2":
            return self.reply(400)
        if bucket in ("negative", "overflow"):
            sizes = [10, -5] if bucket == "negative" else [9223372036854775807, 1]
            rows = "".join("<Contents><Key>k%d</Key><Size>%d</Size></Contents>" % p for p in enumerate(sizes))
            body = "<ListBucketResult>%s</ListBucketResult>" % rows
            return self.reply(200, body.encode(), {"Content-Type": "application/xml"})
        names = sorted(n.replace("\x01", "/") for n in os.listdir(folder)) if os.path.isdir(folder) else []
        prefix = query.get("prefix", "")
        names = [n for n in names if n.startswith(prefix) and ".part" not in n]
        token = query.get("continuation-token")
        start = 0
        if token is not None:
            if not token.startswith("tok+/="):
                return self.reply(400, b"<Error><Code>InvalidArgument</Code></Error>")
            start = int(token[len("tok+/="):])
        page = names if bucket == "endless" else names[start:start + 1000]
        rows = "".join("<Contents><Key>%s</Key><Size>%d</Size></Contents>"
                       % (n, os.path.getsize(os.path.join(folder, n.replace("/", "\x01")))) for n in page)
        following = start + len(page)
        next_token = None
        if following < len(names):
            next_token = "tok+/=%d" % following
        if bucket == "sametoken":
            next_token = "tok+/=0"
        elif bucket == "emptytoken":
            next_token = ""
        elif bucket == "endless":
            next_token = "tok+/=%d" % (start + 1)
        body = "<ListBucketResult>%s%s</ListBucketResult>" % (
            rows, "" if next_token is None else "<NextContinuationToken>%s</NextContinuationToken>" % next_token)
        self.reply(200, body.encode(), {"Content-Type": "application/xml"})

    do_GET = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--access-key", required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root, server.access_key, server.secret, server.log = args.root, args.access_key, args.secret, args.log
    server.lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
