#!/usr/bin/python3
"""A stand-in for llama-server in router mode, for tests: no model, the same wire protocol.

Command line as llama-server takes it (--host, --port, --api-key, --models-preset, --models-max,
--sleep-idle-seconds, --no-webui); the key may come from LLAMA_API_KEY instead. Serves /health,
/v1/models, /v1/chat/completions (plain and streamed, with llama.cpp's "timings") and
/v1/embeddings for the sections of the models preset.

Behaviour switches, read from the environment:
  STANDIN_LOAD_SECONDS      /health answers 503 "Loading model" this long (default 0.2)
  STANDIN_NEVER_READY       "1": /health never leaves "Loading model"
  STANDIN_BUSY              "1": once loaded, /health answers 503 "no slot available"
  STANDIN_EXIT_AT_START     a line written to stderr before exiting with status 1 at once
  STANDIN_CRASH_AFTER_REQUESTS  exit with status 3 after answering this many API requests
  STANDIN_CRASH_AFTER_SECONDS   exit with status 3 this long after becoming ready
  STANDIN_IGNORE_SIGTERM    "1": SIGTERM is ignored
  STANDIN_PID_FILE          the process id is written here at start
  STANDIN_STARTED_FILE      created once the start-up lines are on stderr
  STANDIN_REPLY             the assistant's reply (default "Stand-in reply.")
  STANDIN_REPLY_DELAY       seconds to wait before answering a chat request (default 0)
  STANDIN_REPLIES           a JSON file {phrase: reply}: a chat whose messages hold the phrase gets
                            that reply instead (the first phrase found, in the file's order)
  STANDIN_EMBEDDING_DIM     length of each embedding vector (default 8)
  STANDIN_REQUEST_LOG       one JSON line per API request (path, headers, body) is appended here
  STANDIN_ANY_MODEL         "1": a plain OpenAI-compatible endpoint: every model name chats and embeds
  STANDIN_CONCEPTS          a JSON file {word: dimension}: a vector counts the text's words per
                            dimension, normalised, so texts on one subject are close
  STANDIN_EMBED_STATUSES    comma-separated statuses the next embedding requests fail with, in turn
  STANDIN_EMBED_ERROR       the message of those failures (default "upstream failure")
  STANDIN_EMBED_SHUFFLE     "1": the items come in reverse order, each with its true "index"
  STANDIN_EMBED_EXTRA       a number of vectors added to (or, negative, taken from) each reply
  STANDIN_EMBED_DELAY       seconds to wait before answering an embedding request
  STANDIN_CHAT_CITES        "1": the reply cites the excerpt sharing most words with the question:
                            "<its first sentence> [n]."
  STANDIN_THINK             "1": the reply starts with a <think> section
"""

import configparser
import math
import re
import hashlib
import json
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

VALUE_OPTIONS = {"--host", "--port", "--api-key", "--models-preset", "--models-max", "--sleep-idle-seconds"}
FLAG_OPTIONS = {"--no-webui"}
PUBLIC_PATHS = {"/health", "/v1/health", "/models", "/v1/models"}


def fail(message):
    sys.stderr.write(message + "\n")
    sys.stderr.flush()
    sys.exit(1)


def parse_arguments(argv):
    options = {}
    index = 0
    while index < len(argv):
        name = argv[index]
        if name in FLAG_OPTIONS:
            options[name] = True
            index += 1
        elif name in VALUE_OPTIONS:
            if index + 1 >= len(argv):
                fail("error: expected value for argument: " + name)
            options[name] = argv[index + 1]
            index += 2
        else:
            fail("error: invalid argument: " + name)
    for number in ("--port", "--models-max", "--sleep-idle-seconds"):
        if number in options:
            try:
                int(options[number])
            except ValueError:
                fail("error: invalid value for " + number + ": " + options[number])
    return options


def read_preset(path):
    if not path:
        return {}
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    try:
        with open(path, encoding="utf-8") as handle:
            parser.read_file(handle)
    except (OSError, configparser.Error) as error:
        fail("error: failed to read models preset '%s': %s" % (path, error))
    return {name: dict(parser.items(name)) for name in parser.sections()}


class State:
    def __init__(self, options):
        self.api_key = options.get("--api-key") or os.environ.get("LLAMA_API_KEY", "")
        self.models = read_preset(options.get("--models-preset"))
        self.started = time.monotonic()
        self.load_seconds = float(os.environ.get("STANDIN_LOAD_SECONDS", "0.2"))
        self.never_ready = os.environ.get("STANDIN_NEVER_READY") == "1"
        self.busy = os.environ.get("STANDIN_BUSY") == "1"
        self.crash_after = int(os.environ.get("STANDIN_CRASH_AFTER_REQUESTS", "0"))
        self.reply = os.environ.get("STANDIN_REPLY", "Stand-in reply.")
        self.reply_delay = float(os.environ.get("STANDIN_REPLY_DELAY", "0"))
        self.replies = {}
        if os.environ.get("STANDIN_REPLIES"):
            with open(os.environ["STANDIN_REPLIES"], encoding="utf-8") as handle:
                self.replies = json.load(handle)
        self.dimensions = int(os.environ.get("STANDIN_EMBEDDING_DIM", "8"))
        self.request_log = os.environ.get("STANDIN_REQUEST_LOG")
        self.lock = threading.Lock()
        self.answered = 0
        self.any_model = os.environ.get("STANDIN_ANY_MODEL") == "1"
        self.concepts = {}
        if os.environ.get("STANDIN_CONCEPTS"):
            with open(os.environ["STANDIN_CONCEPTS"], encoding="utf-8") as handle:
                self.concepts = {word.lower(): int(dimension) for word, dimension in json.load(handle).items()}
        self.embed_statuses = [int(x) for x in os.environ.get("STANDIN_EMBED_STATUSES", "").split(",") if x.strip()]
        self.embed_error = os.environ.get("STANDIN_EMBED_ERROR", "upstream failure")
        self.embed_shuffle = os.environ.get("STANDIN_EMBED_SHUFFLE") == "1"
        self.embed_extra = int(os.environ.get("STANDIN_EMBED_EXTRA", "0"))
        self.embed_delay = float(os.environ.get("STANDIN_EMBED_DELAY", "0"))
        self.chat_cites = os.environ.get("STANDIN_CHAT_CITES") == "1"
        self.think = os.environ.get("STANDIN_THINK") == "1"

    def next_embed_failure(self):
        with self.lock:
            return self.embed_statuses.pop(0) if self.embed_statuses else None

    def loaded(self):
        return not self.never_ready and time.monotonic() - self.started >= self.load_seconds

    def note_answered(self):
        with self.lock:
            self.answered += 1
            return self.crash_after > 0 and self.answered >= self.crash_after


def error_body(code, message, kind):
    return {"error": {"code": code, "message": message, "type": kind}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, format, *args):  # llama-server's access log is not on stderr by default
        pass

    def send_json(self, status, document):
        body = json.dumps(document).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def authorised(self):
        if not self.state.api_key or self.path in PUBLIC_PATHS:
            return True
        header = self.headers.get("Authorization", "")
        if header == "Bearer " + self.state.api_key or self.headers.get("X-Api-Key") == self.state.api_key:
            return True
        self.send_json(401, error_body(401, "Invalid API Key", "authentication_error"))
        return False

    def do_GET(self):
        if not self.authorised():
            return
        if self.path in ("/health", "/v1/health"):
            if not self.state.loaded():
                self.send_json(503, error_body(503, "Loading model", "unavailable_error"))
            elif self.state.busy:
                self.send_json(503, error_body(503, "no slot available", "unavailable_error"))
            else:
                self.send_json(200, {"status": "ok"})
        elif self.path in ("/models", "/v1/models"):
            created = int(time.time())
            self.send_json(200, {"object": "list", "data": [
                {"id": name, "object": "model", "created": created, "owned_by": "llamacpp",
                 "meta": None, "status": {"value": "loaded" if self.state.loaded() else "loading"}}
                for name in self.state.models]})
        else:
            self.send_json(404, error_body(404, "File Not Found", "not_found_error"))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)  # read even when refused: the connection is kept alive
        if not self.authorised():
            return
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            self.send_json(400, error_body(400, "invalid JSON in request body", "invalid_request_error"))
            return
        if self.state.request_log:
            with self.state.lock, open(self.state.request_log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()),
                                      "body": request}) + "\n")
        if not self.state.loaded():
            self.send_json(503, error_body(503, "Loading model", "unavailable_error"))
            return
        model = request.get("model", "")
        section = self.state.models.get(model)
        if section is None and self.state.any_model:
            section = {"embeddings": "any"}
        if section is None:
            self.send_json(400, error_body(400, "model not found: " + str(model), "invalid_request_error"))
        elif self.path in ("/v1/chat/completions", "/chat/completions"):
            self.chat(request, model, section)
        elif self.path in ("/v1/embeddings", "/embeddings"):
            self.embeddings(request, model, section)
        else:
            self.send_json(404, error_body(404, "File Not Found", "not_found_error"))
            return
        if self.state.note_answered():
            os._exit(3)

    def chat(self, request, model, section):
        if section.get("embeddings") == "1":
            self.send_json(400, error_body(400, "this model does not support chat", "invalid_request_error"))
            return
        reply = self.state.reply
        said = " ".join(str(message.get("content", "")) for message in request.get("messages", []))
        reply = next((answer for phrase, answer in self.state.replies.items() if phrase in said), reply)
        if self.state.chat_cites:
            reply = cited_reply(request.get("messages", []))
        if self.state.think:
            reply = "<think>Reading the excerpts [9].</think>\n" + reply
        self.answer_chat(request, model, reply)

    def answer_chat(self, request, model, reply):
        if self.state.reply_delay:
            time.sleep(self.state.reply_delay)
        messages = request.get("messages", [])
        prompt_tokens = sum(len(str(m.get("content", "")).split()) for m in messages) + 1
        pieces = [reply[i:i + 8] for i in range(0, len(reply), 8)] or [""]
        usage = {"completion_tokens": len(pieces), "prompt_tokens": prompt_tokens,
                 "total_tokens": prompt_tokens + len(pieces)}
        timings = {"cache_n": 0, "prompt_n": prompt_tokens, "prompt_ms": 1.5,
                   "prompt_per_token_ms": 1.5 / prompt_tokens, "prompt_per_second": prompt_tokens / 0.0015,
                   "predicted_n": len(pieces), "predicted_ms": 2.0 * len(pieces), "predicted_per_token_ms": 2.0,
                   "predicted_per_second": 500.0}
        identifier = "chatcmpl-standin%d" % self.state.answered
        created = int(time.time())
        if not request.get("stream"):
            self.send_json(200, {
                "choices": [{"finish_reason": "stop", "index": 0,
                             "message": {"role": "assistant", "content": reply}}],
                "created": created, "model": model, "system_fingerprint": "b0000-standin",
                "object": "chat.completion", "usage": usage, "id": identifier, "timings": timings})
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        def event(choices, extra=None):
            chunk = {"choices": choices, "created": created, "id": identifier, "model": model,
                     "system_fingerprint": "b0000-standin", "object": "chat.completion.chunk"}
            chunk.update(extra or {})
            self.wfile.write(b"data: " + json.dumps(chunk).encode() + b"\n\n")
            self.wfile.flush()

        event([{"finish_reason": None, "index": 0, "delta": {"role": "assistant", "content": None}}])
        for piece in pieces:
            event([{"finish_reason": None, "index": 0, "delta": {"content": piece}}])
        event([{"finish_reason": "stop", "index": 0, "delta": {}}])
        event([], {"usage": usage, "timings": timings})
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()

    def embeddings(self, request, model, section):
        if self.state.embed_delay:
            time.sleep(self.state.embed_delay)
        failure = self.state.next_embed_failure()
        if failure is not None:
            self.send_json(failure, error_body(failure, self.state.embed_error, "server_error"))
            return
        if section.get("embeddings") not in ("1", "any"):
            self.send_json(501, error_body(501, "This server does not support embeddings. Start it with `--embeddings`",
                                           "not_supported_error"))
            return
        inputs = request.get("input", "")
        if isinstance(inputs, str):
            inputs = [inputs]
        data = []
        for index, text in enumerate(inputs):
            if self.state.concepts:
                vector = concept_vector(str(text), self.state.concepts, self.state.dimensions)
            else:
                digest = hashlib.sha256(str(text).encode()).digest()
                vector = [(digest[i % len(digest)] - 128) / 128.0 for i in range(self.state.dimensions)]
            data.append({"embedding": vector, "index": index, "object": "embedding"})
        if self.state.embed_extra > 0:
            data += [dict(data[-1], index=len(data) + k) for k in range(self.state.embed_extra)]
        elif self.state.embed_extra < 0:
            data = data[:len(data) + self.state.embed_extra]
        if self.state.embed_shuffle:
            data.reverse()
        tokens = sum(len(str(text).split()) for text in inputs)
        self.send_json(200, {"model": model, "object": "list", "data": data,
                             "usage": {"prompt_tokens": tokens, "total_tokens": tokens}})


WORD = re.compile(r"[\w']+", re.UNICODE)


def words_of(text):
    return [w.lower() for w in WORD.findall(text)]


def concept_vector(text, concepts, dimensions):
    vector = [0.0] * dimensions
    for word in words_of(text):
        dimension = concepts.get(word)
        if dimension is not None and 0 <= dimension < dimensions:
            vector[dimension] += 1.0
    norm = math.sqrt(sum(v * v for v in vector))
    return [v / norm for v in vector] if norm > 0 else vector


def cited_reply(messages):
    user = next((str(m.get("content", "")) for m in reversed(messages) if m.get("role") == "user"), "")
    match = re.search(r"Question: (.*?)\n\nExcerpts:\n\n(.*)", user, re.S)
    if not match:
        return "The excerpts do not say."
    question = set(words_of(match.group(1)))
    best, best_score, best_text = None, -1, ""
    for number, body in re.findall(r"^\[(\d+)\] meeting .*?\n(.*?)(?=^\[\d+\] meeting |\Z)", match.group(2), re.S | re.M):
        score = len(question & set(words_of(body)))
        if score > best_score:
            best, best_score, best_text = number, score, body
    if best is None:
        return "The excerpts do not say."
    line = best_text.strip().split("\n")[0]
    line = line.split(": ", 1)[1] if ": " in line[:40] else line
    sentence = re.split(r"(?<=[.!?])\s", line.strip())[0].rstrip(".!?")
    return "%s [%s]." % (sentence, best)


def main():
    if os.environ.get("STANDIN_PID_FILE"):
        with open(os.environ["STANDIN_PID_FILE"], "w", encoding="utf-8") as handle:
            handle.write(str(os.getpid()))
    if os.environ.get("STANDIN_IGNORE_SIGTERM") == "1":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    options = parse_arguments(sys.argv[1:])
    if os.environ.get("STANDIN_EXIT_AT_START"):
        fail(os.environ["STANDIN_EXIT_AT_START"])
    state = State(options)
    Handler.state = state
    host = options.get("--host", "127.0.0.1")
    port = int(options.get("--port", "8080"))
    try:
        server = ThreadingHTTPServer((host, port), Handler)
    except OSError as error:
        fail("error: couldn't bind HTTP server socket, hostname: %s, port: %d: %s" % (host, port, error))
    server.daemon_threads = True
    sys.stderr.write("main: server is listening on http://%s:%d - starting the main loop\n" % (host, port))
    if state.never_ready:
        sys.stderr.write("srv  load_model: loading model, this is taking a while\n")
    sys.stderr.flush()
    if os.environ.get("STANDIN_STARTED_FILE"):
        open(os.environ["STANDIN_STARTED_FILE"], "w", encoding="utf-8").close()
    crash_after = float(os.environ.get("STANDIN_CRASH_AFTER_SECONDS", "0"))
    if crash_after > 0:
        timer = threading.Timer(state.load_seconds + crash_after, lambda: os._exit(3))
        timer.daemon = True
        timer.start()
    server.serve_forever()


if __name__ == "__main__":
    main()
