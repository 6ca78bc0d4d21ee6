// An assistant's side of the acceptance case: the official MCP SDK client starts the companion
// over standard input and output, lists the meetings and reads one meeting's transcript.
//   node assistant_client.mjs COMPANION DATA_DIR TITLE
// Prints {"titles": [...], "transcript": "..."} on success; a tool error ends it with status 1.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [companion, dataDir, title] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: companion,
  args: [],
  env: { ...process.env, TALLYHOLLOW_DATA_DIR: dataDir },
  stderr: "inherit",
});
const client = new Client({ name: "acceptance-assistant", version: "1.0.0" });

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) {
    throw new Error(`${name}: ${result.content?.[0]?.text}`);
  }
  return result.structuredContent;
}

try {
  await client.connect(transport);
  const listed = await call("list_meetings", { page_size: 100 });
  const titles = listed.meetings.map((meeting) => meeting.title);
  const meeting = listed.meetings.find((m) => m.title === title);
  if (!meeting) {
    throw new Error(`no meeting titled ${JSON.stringify(title)} among ${JSON.stringify(titles)}`);
  }
  const transcript = await call("get_meeting_transcript", { slug: meeting.slug, limit: 50 });
  const text = transcript.turns.map((turn) => `${turn.speaker ?? ""}: ${turn.text ?? ""}`).join("\n");
  console.log(JSON.stringify({ titles, transcript: text }));
} catch (error) {
  console.error(String(error.message ?? error));
  process.exitCode = 1;
} finally {
  await client.close();
}
