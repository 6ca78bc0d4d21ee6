// The official MCP SDK client calls all thirteen tools of the real companion against the real
// assistant API (assistant_api_host, a seeded encrypted database on a free loopback port). Texts sit
// at their limits, written with combining accents and emoji; the SDK checks every result
// against the tool's output schema.
//   node sdk_all_tools.mjs COMPANION HOST
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

const [companion, hostPath] = process.argv.slice(2);
const dataDir = mkdtempSync(join(tmpdir(), "tallyhollow-sdk-all-"));
const accent = "e\u0301\u0323";
const family = "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}";
const times = (text, count) => text.repeat(count);

const host = spawn(hostPath, [dataDir, "0"], { stdio: ["pipe", "pipe", "inherit"] });
const apiPort = await new Promise((resolve, reject) => {
  let seen = "";
  host.stdout.on("data", (chunk) => {
    seen += chunk;
    const ready = /READY (\d+)\n/.exec(seen);
    if (ready) resolve(ready[1]);
  });
  host.on("exit", (code) => reject(new Error(`host ended with ${code}`)));
});

const transport = new StdioClientTransport({
  command: companion,
  args: [],
  env: { ...process.env, TALLYHOLLOW_DATA_DIR: dataDir, TALLYHOLLOW_ASSISTANT_API_PORT: apiPort },
  stderr: "pipe",
});
const client = new Client({ name: "sdk-all-tools", version: "1.0.0" });
const called = new Set();
async function call(name, args) {
  called.add(name);
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, `${name}: ${result.content?.[0]?.text}`);
  return result.structuredContent;
}

try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  assert.equal(tools.length, 12);

  const workspaces = await call("list_workspaces", {});
  const workspace = workspaces.workspaces.find((w) => w.is_active).id;
  const list = await call("list_meetings", { page_size: 100 });
  assert.equal(list.meetings.length, 2);
  const budget = list.meetings.find((m) => m.title.startsWith("Budget"));
  assert.equal(budget.duration, "1 hour 2 minutes");
  assert.equal(list.meetings.find((m) => m.slug === "plan").app_name, "Zoom");

  const found = await call("search", { query: "Budget", limit: 20 });
  assert.ok(found.transcripts.matches.length > 0);
  const occurrence = found.transcripts.matches[0].occurrences[0];
  assert.equal(occurrence.speaker, times(accent, 200));
  await call("search", { query: ` ${times(accent, 499)}x ` });
  const legacy = await call("search_meetings", { query: "Budget" });
  assert.equal(legacy.meetings[0].best_match, "title");

  const summary = await call("get_meeting_summary", { slug: budget.slug });
  assert.ok(summary.summary.startsWith("# Budget"));
  const batch = await call("get_meeting_summaries", { slugs: [budget.slug, "plan", "missing"] });
  assert.deepEqual(batch.results.map((r) => Object.keys(r).sort().join()), ["slug,summary", "slug,summary", "error,slug"]);

  const around = await call("get_meeting_transcript", { slug: budget.slug, anchor: occurrence.anchor, before: 2, after: 3 });
  assert.ok(around.turns.length > 0);
  const firstPage = await call("get_meeting_transcript", { slug: budget.slug, limit: 10 });
  assert.equal(firstPage.has_more, true);
  await call("get_meeting_transcript", { slug: budget.slug, cursor: firstPage.next_cursor });

  const renamed = await call("rename_meeting", { slug: "plan", title: `  ${times(family, 3)} Plan ${accent} ` });
  assert.equal(renamed.title, `${times(family, 3)} Plan ${accent}`);

  const term = await call("upsert_dictionary_term", {
    workspace_id: workspace,
    canonical_text: times(accent, 500),
    variants: [times(family, 500), `${times(accent, 499)}x`],
    is_enabled: true,
  });
  assert.equal(term.created, true);
  const terms = await call("list_dictionary_terms", { page_size: 100 });
  assert.equal(terms.terms.length, 1);

  const written = await call("upsert_protocol_template", {
    workspace_id: workspace,
    name: times(accent, 100),
    template_description: times(family, 500),
    prompt_fragment: `## ${times(accent, 3997)}`,
    is_enabled: true,
    auto_detect: false,
  });
  const templates = await call("list_protocol_templates", { workspace_id: workspace });
  assert.ok(templates.templates.some((t) => t.id === written.template.id && t.prompt_fragment === null));
  const read = await call("get_protocol_template", { template_id: written.template.id, workspace_id: workspace });
  assert.equal(read.prompt_fragment, `## ${times(accent, 3997)}`);

  assert.equal(called.size, 13);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await client.close();
  host.stdin.end();
  rmSync(dataDir, { recursive: true, force: true });
}
