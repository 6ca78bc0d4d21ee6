#!/usr/bin/python3
"""Checks the companion's tool schemas with an independent JSON Schema implementation.

Usage: schemas_meta_validate.py COMPANION

Starts the companion over standard input and output, lists its tools, and checks that every
input and output schema is a valid schema under the JSON Schema dialects assistant hosts use
(2020-12, MCP's default, and draft 7, which older hosts' validators assume). Then calls every
tool without access (no token file): each failure result must validate against that tool's
output schema, through the failure branch of its "oneOf" envelope and not the success one.
Exits 1 with one line per finding.
"""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema
from jsonschema import Draft7Validator, Draft202012Validator


def main():
    companion = sys.argv[1]
    findings = []
    with tempfile.TemporaryDirectory() as data_dir:
        environment = dict(os.environ, TALLYHOLLOW_DATA_DIR=data_dir)
        child = subprocess.Popen([companion], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=environment, text=True)
        next_id = [0]

        def call(method, params):
            next_id[0] += 1
            child.stdin.write(json.dumps({"jsonrpc": "2.0", "id": next_id[0], "method": method, "params": params}) + "\n")
            child.stdin.flush()
            while True:
                line = child.stdout.readline()
                if not line:
                    raise RuntimeError("the companion closed its output")
                message = json.loads(line)
                if message.get("id") == next_id[0]:
                    if "error" in message:
                        raise RuntimeError("%s failed: %s" % (method, message["error"]))
                    return message["result"]

        try:
            call("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                                "clientInfo": {"name": "schema-check", "version": "1"}})
            child.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
            tools = call("tools/list", {})["tools"]
            if len(tools) != 12:
                findings.append("expected 12 listed tools, got %d" % len(tools))
            for tool in tools:
                name = tool["name"]
                for which in ("inputSchema", "outputSchema"):
                    for dialect in (Draft202012Validator, Draft7Validator):
                        try:
                            dialect.check_schema(tool[which])
                        except jsonschema.exceptions.SchemaError as error:
                            findings.append("%s %s is not a valid %s schema: %s at %s" % (
                                name, which, dialect.__name__, error.message, list(error.path)))
                output = tool["outputSchema"]
                result = call("tools/call", {"name": name, "arguments": {}})
                failure = result.get("structuredContent")
                if result.get("isError") is not True or failure is None:
                    findings.append("%s without access gave no failure record" % name)
                    continue
                for dialect in (Draft202012Validator, Draft7Validator):
                    errors = list(dialect(output).iter_errors(failure))
                    if errors:
                        findings.append("%s failure record refused by its output schema (%s): %s" % (
                            name, dialect.__name__, errors[0].message))
                if Draft202012Validator(output["oneOf"][0]).is_valid(failure):
                    findings.append("%s failure record also matches the success branch" % name)
                if not Draft202012Validator(output["oneOf"][1]).is_valid(failure):
                    findings.append("%s failure record does not match the failure branch" % name)
        finally:
            child.stdin.close()
            child.wait(timeout=10)

    for finding in findings:
        print(finding)
    if not findings:
        print("%d tools: schemas valid, failure records match their envelopes" % len(tools))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
