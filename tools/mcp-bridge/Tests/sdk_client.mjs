// Drives tallyhollow-mcp with the official MCP TypeScript SDK over standard input and output;
// every reply passes the SDK's own schema validation. Usage: node sdk_client.mjs COMPANION
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

const companion = process.argv[2];
const dataDir = mkdtempSync(join(tmpdir(), "tallyhollow-sdk-"));

const transport = new StdioClientTransport({
  command: companion,
  args: [],
  env: { ...process.env, TALLYHOLLOW_DATA_DIR: dataDir },
  stderr: "pipe",
});
let stderr = "";
transport.stderr?.on("data", (chunk) => (stderr += chunk));

const client = new Client({ name: "sdk-check", version: "1.0.0" });
try {
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: "tallyhollow", version: "5.0.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.ok(client.getInstructions().startsWith("The user's Tallyhollow meeting archive"));
  await client.ping();

  const listed = await client.listTools({ cursor: "ignored" });
  assert.deepEqual(
    listed.tools.map((tool) => tool.name),
    ["list_workspaces", "list_meetings", "search", "get_meeting_summary", "get_meeting_summaries", "get_meeting_transcript",
     "rename_meeting", "list_dictionary_terms", "upsert_dictionary_term", "list_protocol_templates", "get_protocol_template",
     "upsert_protocol_template"],
  );
  assert.equal(listed.nextCursor, undefined);

  // Without a token file every call is a tool error, never a protocol error.
  const off = await client.callTool({ name: "list_meetings", arguments: {} });
  assert.equal(off.isError, true);
  assert.deepEqual(off.structuredContent, {
    error: {
      code: "assistant_access_disabled",
      message: "AI assistant access is off in Tallyhollow.",
      hint: "Open Settings \u2192 AI Assistants and allow access.",
    },
  });
  assert.equal(off.content[0].text, "AI assistant access is off in Tallyhollow. Open Settings \u2192 AI Assistants and allow access.");

  // With a token the call reaches the application (running here or not); the token is read afresh.
  writeFileSync(join(dataDir, ".mcp-token"), "a".repeat(64) + "\n");
  const calls = await Promise.all(
    Array.from({ length: 8 }, (_, i) => client.callTool({ name: i % 2 ? "search" : "get_meeting_summary", arguments: { slug: "x" } })),
  );
  for (const result of calls) {
    assert.equal(result.isError, true);
    assert.notEqual(result.structuredContent.error.code, "assistant_access_disabled");
  }

  // A call the client gives up on is cancelled; the companion keeps serving.
  const aborted = new AbortController();
  const pending = client.callTool({ name: "list_meetings", arguments: {} }, undefined, { signal: aborted.signal });
  aborted.abort("no longer needed");
  await assert.rejects(pending);
  await client.ping();
} catch (error) {
  console.error(error);
  console.error("companion stderr:", stderr);
  process.exitCode = 1;
} finally {
  await client.close();
  rmSync(dataDir, { recursive: true, force: true });
}
