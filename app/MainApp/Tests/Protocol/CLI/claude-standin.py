#!/bin/sh
# A shell front answers "--version" on its own: the version check's 2 s limit is shorter than
# python's start on a busy machine. Everything else runs the python below.
''':'
if [ "$#" -eq 1 ] && [ "$1" = "--version" ]; then
    echo "2.1.3 (Claude Code)"
    exit 0
fi
exec /usr/bin/python3 "$0" "$@"
'''
"""A stand-in for the Claude Code command-line tool, for tests.

"mcp add ... -- <command>" and "mcp remove ... <name>" keep servers in ~/.claude.json.

Every run but "--version" appends one JSON line to $STANDIN_RECORD: argv, environment, working
folder and the standard input it read. "auth status --json" answers by $STANDIN_AUTH: "in" (default),
"out", or "old" (the command is unknown). A "-p" run's first event resolves the model aliases
and names $STANDIN_KEY_SOURCE ("none" by default) as its key source. $STANDIN_MODE picks the
behaviour of a "-p" run:
  echo         the system/init event, then the input as text deltas and one assistant event
  fail         writes "boom" to standard error and exits 1
  blank        answers with white space only
  noeol        like echo, but the last event has no line feed
  silent       writes nothing and never ends
  ignore-term  ignores SIGTERM and never ends
"""
import json
import os
import signal
import sys
import time


ALIASES = {"sonnet": "claude-sonnet-4-5-20250929", "opus": "claude-opus-4-1-20250805", "haiku": "claude-haiku-4-5-20251001"}


def record(stdin=""):
    path = os.environ.get("STANDIN_RECORD")
    if path:
        with open(path, "a", encoding="utf-8") as file:
            file.write(json.dumps({"argv": sys.argv[1:], "env": dict(os.environ), "cwd": os.getcwd(), "stdin": stdin}) + "\n")


def emit(event, end="\n"):
    sys.stdout.write(json.dumps(event) + end)
    sys.stdout.flush()


def run_mcp(args):
    """User-scope servers in ~/.claude.json "mcpServers", as Claude Code keeps them."""
    path = os.path.join(os.path.expanduser("~"), ".claude.json")
    config = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as file:
            config = json.load(file)
    servers = config.setdefault("mcpServers", {})
    if args[:1] == ["add"] and "--" in args:
        split = args.index("--")
        name = args[split - 1]
        servers[name] = {"type": "stdio", "command": args[split + 1], "args": args[split + 2:], "env": {}}
    elif args[:1] == ["remove"]:
        name = args[-1]
        if name not in servers:
            sys.stderr.write('No user-scoped MCP server found with name: %s\n' % name)
            return 1
        del servers[name]
    else:
        sys.stderr.write("unknown arguments\n")
        return 2
    with open(path, "w", encoding="utf-8") as file:
        json.dump(config, file)
    return 0


def main():
    args = sys.argv[1:]
    if args == ["--version"]:  # answered by the shell front when run as a program
        print("2.1.3 (Claude Code)")
        return 0
    if args == ["--help"]:
        record()
        if os.environ.get("STANDIN_HELP") == "plain":
            print("Usage: claude [options]\n  -p, --print")
        else:
            print("Usage: claude [options]\n  --effort <level>\n  --strict-mcp-config\n  --no-session-persistence")
        return 0
    if args[:3] == ["auth", "status", "--json"]:
        record()
        auth = os.environ.get("STANDIN_AUTH", "in")
        if auth == "old":
            sys.stderr.write("error: unknown command 'auth'\n")
            return 1
        print(json.dumps({"loggedIn": auth == "in", "authMethod": "claude.ai"}))
        return 0
    if args[:1] == ["mcp"]:
        record()
        return run_mcp(args[1:])
    if "-p" in args:
        mode = os.environ.get("STANDIN_MODE", "echo")
        if mode == "ignore-term":
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if mode in ("silent", "ignore-term"):
            record()
            while True:
                time.sleep(0.05)
        # The init event comes before the input is read, as the tool sends it.
        model = args[args.index("--model") + 1] if "--model" in args else ""
        if "CLAUDE_CONFIG_DIR" in os.environ:
            record()  # a probe's run: it stops reading after the first line
        emit({"type": "system", "subtype": "init", "model": ALIASES.get(model, model), "claude_code_version": "2.1.3",
              "apiKeySource": os.environ.get("STANDIN_KEY_SOURCE", "none")})
        prompt = sys.stdin.read()
        record(prompt)
        if mode == "fail":
            emit({"type": "content_block_delta", "delta": {"type": "text_delta", "text": "partial"}})
            sys.stderr.write("  boom\n")
            return 1
        if mode == "blank":
            emit({"type": "content_block_delta", "delta": {"type": "text_delta", "text": " \n\t"}})
            return 0
        words = prompt.split(" ")
        for word in words[:-1]:
            emit({"type": "content_block_delta", "delta": {"type": "text_delta", "text": word + " "}})
        emit({"type": "result", "result": "ignored"})
        last = {"type": "assistant", "message": {"content": [{"type": "tool_use"}, {"type": "text", "text": words[-1]}]}}
        emit(last, end="" if mode == "noeol" else "\n")
        return 0
    record()
    sys.stderr.write("unknown arguments\n")
    return 2


if __name__ == "__main__":
    sys.exit(main())
