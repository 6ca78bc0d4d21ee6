#!/bin/sh
# A shell front answers "--version" on its own: a version check's 5 s limit is shorter than
# eight pythons starting at once on a busy machine. It reads the same settings (the compact
# JSON the tests write) and records argv, pid and the start and end times (seconds of
# /proc/uptime). Everything else runs the python below.
''':'
if [ "$#" -eq 1 ] && [ "$1" = "--version" ]; then
    setting() {  # key, environment variable, default
        if [ -f "$0.json" ] && grep -q "\"$1\":" "$0.json"; then
            sed -n "s/.*\"$1\":\(\"\([^\"]*\)\"\|\([-0-9.]*\)\).*/\2\3/p" "$0.json"
        else
            eval "printf '%s\n' \"\${$2-$3}\""
        fi
    }
    read -r started _ < /proc/uptime
    sleep "$(setting version_delay STANDIN_VERSION_DELAY 0)"
    read -r ended _ < /proc/uptime
    if [ -n "${STANDIN_RECORD-}" ]; then
        printf '{"argv": ["--version"], "pid": %s, "started": %s, "ended": %s}\n' $$ "$started" "$ended" >> "$STANDIN_RECORD"
    fi
    setting version STANDIN_VERSION "codex-cli 0.9.0"
    exit "$(setting version_exit STANDIN_VERSION_EXIT 0)"
fi
exec /usr/bin/python3 "$0" "$@"
'''
"""A stand-in for the Codex command-line tool, for tests.

Answers "--version", "login status", "debug models", "mcp add|remove|get" (kept in
~/.codex/standin-mcp.json) and "exec - --json ...". Settings come from
a file beside the program named like it with ".json" added (so copies in one folder can differ),
else from the environment:
  version        "--version" output (STANDIN_VERSION, default "codex-cli 0.9.0")
  version_delay  seconds to wait before answering "--version" (its record has the
                 start and end times)
  version_exit   its exit code
  login          "login status" output (STANDIN_LOGIN, default "Logged in using ChatGPT")
  login_stream   "stdout" or "stderr" (STANDIN_LOGIN_STREAM, default stderr)
  models         "debug models" output (STANDIN_MODELS, default a two-model document)
  models_exit    its exit code

An exec run reads standard input to its end, appends one JSON line to $STANDIN_RECORD (argv,
environment, working folder, pid, the input's size and hash, and the input itself when small),
then behaves as $STANDIN_MODE says:
  echo           thread.started, then the input (or $STANDIN_ANSWER) as two agent messages
  noise          like echo with progress lines that are not JSON between the events
  noeol          like echo, but the last event has no line feed
  fail           writes $STANDIN_STDERR (default "boom") to standard error, exits $STANDIN_EXIT (1)
  turn-failed    an error event and turn.failed, exit 1, standard error empty
  error-then-ok  an error event, then an agent message, exit 0
  only-error     an error item, no agent message, exit 0
  empty          thread.started only, exit 0
  stderr-flood   $STANDIN_STDERR_MB (100) MB to standard error, then like echo, or exits
                 $STANDIN_EXIT when that is set
  silent         ignores SIGTERM, writes nothing and never ends, output left open
  trickle        an uninteresting event every 0.1 s, never ends
  reply          $STANDIN_REPLY_BYTES (2000000) bytes of small agent-message events
"""
import hashlib
import json
import os
import signal
import sys
import time


def settings():
    path = sys.argv[0] + ".json"
    if os.path.exists(path):
        with open(path, encoding="utf-8") as file:
            return json.load(file)
    return {}


CONFIG = settings()


def setting(key, env, default):
    if key in CONFIG:
        return CONFIG[key]
    return os.environ.get(env, default)


def record(stdin=b"", **extra):
    path = os.environ.get("STANDIN_RECORD")
    if not path:
        return
    entry = {
        "argv": sys.argv[1:],
        "env": dict(os.environ),
        "cwd": os.getcwd(),
        "pid": os.getpid(),
        "stdin_bytes": len(stdin),
        "stdin_sha256": hashlib.sha256(stdin).hexdigest(),
    }
    entry.update(extra)
    if len(stdin) <= 65536:
        entry["stdin"] = stdin.decode("utf-8", "replace")
    with open(path, "a", encoding="utf-8") as file:
        file.write(json.dumps(entry) + "\n")


def emit(event, end="\n"):
    sys.stdout.write(json.dumps(event) + end)
    sys.stdout.flush()


def message(text):
    return {"type": "item.completed", "item": {"id": "item_1", "type": "agent_message", "text": text}}


DEFAULT_MODELS = {
    "models": [
        {"slug": "gpt-5-codex", "display_name": "GPT-5 Codex", "visibility": "list",
         "supported_reasoning_levels": [{"effort": "low"}, {"effort": "medium"}, {"effort": "high"}]},
        {"slug": "internal", "visibility": "hide"},
        {"slug": "gpt-5", "visibility": "list"},
    ]
}


def answer(text, mode):
    half = len(text) // 2
    emit({"type": "thread.started", "thread_id": "t1"})
    if mode == "noise":
        sys.stdout.write("Reading prompt from stdin...\n")
    emit({"type": "turn.started"})
    emit(message(text[:half]))
    if mode == "noise":
        sys.stdout.write("\n[2025-01-01T00:00:00] tokens used: 12\n")
    emit(message(text[half:]), end="" if mode == "noeol" else "\n")


def run_exec():
    mode = os.environ.get("STANDIN_MODE", "echo")
    if mode == "silent":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    stdin = sys.stdin.buffer.read()
    record(stdin)
    text = stdin.decode("utf-8", "replace")
    if mode in ("echo", "noise", "noeol"):
        answer(os.environ.get("STANDIN_ANSWER", text), mode)
        return 0
    if mode == "fail":
        emit({"type": "error", "message": "from the events"})
        sys.stderr.write("  " + os.environ.get("STANDIN_STDERR", "boom") + "\n")
        return int(os.environ.get("STANDIN_EXIT", "1"))
    if mode == "turn-failed":
        emit({"type": "error", "message": "Reconnecting... 1/5"})
        emit({"type": "turn.failed", "error": {"message": "usage limit reached"}})
        return 1
    if mode == "error-then-ok":
        emit({"type": "error", "message": "Reconnecting... 1/5"})
        emit(message("Recovered"))
        return 0
    if mode == "only-error":
        emit({"type": "item.completed", "item": {"id": "item_0", "type": "error", "message": "model refused"}})
        return 0
    if mode == "empty":
        emit({"type": "thread.started", "thread_id": "t1"})
        return 0
    if mode == "stderr-flood":
        block = b"e" * (1024 * 1024 - 1) + b"\n"
        for _ in range(int(os.environ.get("STANDIN_STDERR_MB", "100"))):
            sys.stderr.buffer.write(block)
        sys.stderr.flush()
        code = int(os.environ.get("STANDIN_EXIT", "0"))
        if code:
            return code
        answer(text, mode)
        return 0
    if mode == "silent":
        while True:
            time.sleep(0.05)
    if mode == "trickle":
        while True:
            emit({"type": "turn.started"})
            time.sleep(0.1)
    if mode == "reply":
        remaining = int(os.environ.get("STANDIN_REPLY_BYTES", "2000000"))
        piece = "- decided to ship on Friday, Ann owns the notes.\n"
        out = []
        while remaining > 0:
            line = json.dumps(message(piece)) + "\n"
            out.append(line)
            remaining -= len(line)
        sys.stdout.write("".join(out))
        sys.stdout.flush()
        return 0
    sys.stderr.write("unknown mode\n")
    return 2


def run_mcp(args):
    """Codex's own store of MCP servers: ~/.codex/standin-mcp.json."""
    store = os.path.join(os.path.expanduser("~"), ".codex", "standin-mcp.json")
    servers = {}
    if os.path.exists(store):
        with open(store, encoding="utf-8") as file:
            servers = json.load(file)
    if args[:1] == ["add"] and len(args) >= 4 and args[2] == "--":
        servers[args[1]] = {"command": args[3], "args": args[4:]}
    elif args[:1] == ["remove"] and len(args) == 2:
        if args[1] not in servers:
            sys.stderr.write("Error: No MCP server named '%s' found.\n" % args[1])
            return 1
        del servers[args[1]]
    elif args[:1] == ["get"] and len(args) == 3 and args[2] == "--json":
        if args[1] not in servers:
            sys.stderr.write("Error: No MCP server named '%s' found.\n" % args[1])
            return 1
        server = servers[args[1]]
        print(json.dumps({"name": args[1], "enabled": True,
                          "transport": {"type": "stdio", "command": server["command"], "args": server["args"]}}))
        return 0
    else:
        sys.stderr.write("error: unexpected argument\n")
        return 2
    os.makedirs(os.path.dirname(store), exist_ok=True)
    with open(store, "w", encoding="utf-8") as file:
        json.dump(servers, file)
    return 0


def main():
    args = sys.argv[1:]
    if args == ["--version"]:
        started = time.monotonic()
        time.sleep(float(setting("version_delay", "STANDIN_VERSION_DELAY", "0")))
        record(started=started, ended=time.monotonic())
        print(setting("version", "STANDIN_VERSION", "codex-cli 0.9.0"))
        return int(setting("version_exit", "STANDIN_VERSION_EXIT", "0"))
    if args == ["login", "status"]:
        record()
        stream = sys.stdout if setting("login_stream", "STANDIN_LOGIN_STREAM", "stderr") == "stdout" else sys.stderr
        stream.write(setting("login", "STANDIN_LOGIN", "Logged in using ChatGPT") + "\n")
        return 0
    if args == ["debug", "models"]:
        record()
        models = setting("models", "STANDIN_MODELS", None)
        if models is None:
            models = json.dumps(DEFAULT_MODELS)
        elif not isinstance(models, str):
            models = json.dumps(models)
        print(models)
        return int(setting("models_exit", "STANDIN_MODELS_EXIT", "0"))
    if args[:1] == ["mcp"]:
        record()
        return run_mcp(args[1:])
    if args[:4] == ["exec", "-", "--json", "--skip-git-repo-check"]:
        return run_exec()
    record()
    sys.stderr.write("error: unexpected argument\n")
    return 2


if __name__ == "__main__":
    sys.exit(main())
