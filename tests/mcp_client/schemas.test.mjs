// Every tool of the catalog through the real protocol (`vorda-dev mcp-echo` serves all 26,
// each echoing the parameter record it read): the list, the schemas, the argument reading.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { binDir, connect, freshEnv, schemaValidator } from "./helpers.mjs";

const SORTED = [
  "vorda_add_project", "vorda_ask", "vorda_brains", "vorda_complete_action", "vorda_connect_brain",
  "vorda_dismiss_action", "vorda_draft_action_prompt", "vorda_export_note", "vorda_get_audio", "vorda_get_note",
  "vorda_graph", "vorda_live_context", "vorda_open_actions", "vorda_projects", "vorda_recent",
  "vorda_reindex_brain", "vorda_remove_brain", "vorda_remove_project", "vorda_save_note", "vorda_search",
  "vorda_set_action_status", "vorda_set_note_pinned", "vorda_task_pack", "vorda_trash_note",
  "vorda_update_note_tags", "vorda_update_project",
];

async function echoServer() {
  const { env } = freshEnv();
  return connect(path.join(binDir, "vorda-dev"), ["mcp-echo"], env);
}

test("the catalog lists 26 tools sorted by name, each with name, description and inputSchema only", async () => {
  const { client } = await echoServer();
  try {
    assert.equal(client.getServerVersion().name, "vorda");
    assert.equal(client.getInstructions().length, 795);
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools.map((t) => t.name), SORTED);
    for (const t of tools) assert.deepEqual(Object.keys(t), ["name", "description", "inputSchema"]);
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    assert.deepEqual(byName.vorda_task_pack.inputSchema, byName.vorda_draft_action_prompt.inputSchema);
    assert.deepEqual(byName.vorda_reindex_brain.inputSchema, byName.vorda_remove_brain.inputSchema);
    assert.deepEqual(byName.vorda_brains.inputSchema, { properties: {}, type: "object" });
    assert.deepEqual(byName.vorda_projects.inputSchema, { properties: {}, type: "object" });
  } finally {
    await client.close();
  }
});

test("every published schema compiles with Ajv (draft 2020-12) and agrees with the reading", async () => {
  const { client } = await echoServer();
  try {
    const { tools } = await client.listTools();
    const ajv = schemaValidator();
    const titles = new Set();
    for (const t of tools) {
      const validate = ajv.compile(t.inputSchema);
      if (t.inputSchema.title) {
        assert.equal(t.inputSchema.$schema, "https://json-schema.org/draft/2020-12/schema");
        titles.add(t.inputSchema.title);
        // Keys in ascending byte order in every field (the SDK reorders the root's own keys).
        for (const f of Object.values(t.inputSchema.properties)) assert.deepEqual(Object.keys(f), [...Object.keys(f)].sort());
      }
      // Whatever the schema accepts with every required key given as text, the server reads.
      const args = {};
      for (const key of t.inputSchema.required ?? []) {
        const type = t.inputSchema.properties[key].type;
        args[key] = type === "boolean" ? true : type === "array" ? [] : "x";
      }
      assert.ok(validate(args), `${t.name}: ${JSON.stringify(validate.errors)}`);
      const res = await client.callTool({ name: t.name, arguments: args });
      assert.equal(res.isError, false, t.name);
      // An empty object fails the schema exactly when the server refuses it.
      const emptyOk = validate({});
      let served = true;
      try {
        await client.callTool({ name: t.name, arguments: {} });
      } catch (e) {
        served = false;
        assert.match(e.message, /failed to deserialize parameters: missing field `/);
      }
      assert.equal(served, emptyOk, t.name);
    }
    assert.equal(titles.size, 22);
  } finally {
    await client.close();
  }
});

test("the vorda_get_audio schema is the worked example", async () => {
  const { client } = await echoServer();
  try {
    const { tools } = await client.listTools();
    const audio = tools.find((t) => t.name === "vorda_get_audio");
    assert.deepEqual(
      audio.inputSchema,
      {
        $schema: "https://json-schema.org/draft/2020-12/schema",
        properties: {
          id: { description: "Note id whose recording should be read.", type: "string" },
          part: {
            default: null,
            description: "Zero-based recording part (default 0).",
            format: "uint",
            minimum: 0,
            nullable: true,
            type: "integer",
          },
        },
        required: ["id"],
        title: "GetAudioParams",
        type: "object",
      },
    );
    const validate = schemaValidator().compile(audio.inputSchema);
    assert.ok(validate({ id: "n", part: null }));
    assert.ok(validate({ id: "n", part: 2, other: "skipped" }));
    assert.ok(!validate({ id: "n", part: -1 }));
    assert.ok(!validate({ id: "n", part: 1.5 }));
    assert.ok(!validate({ part: 1 }));
  } finally {
    await client.close();
  }
});

test("arguments are read strictly as to types and the errors reach the client", async () => {
  const { client } = await echoServer();
  try {
    const echo = async (name, args) =>
      JSON.parse((await client.callTool({ name, arguments: args })).content[0].text).params;
    assert.deepEqual(await echo("vorda_recent", { limit: 7, project: "p" }), { limit: 7, project: "p" });
    assert.deepEqual(await echo("vorda_save_note", { title: "", summary: "", tags: null }), {
      project: null, summary: "", tags: null, title: "",
    });
    await assert.rejects(client.callTool({ name: "vorda_recent", arguments: { limit: -1 } }), (e) => {
      assert.equal(e.code, -32602);
      assert.match(e.message, /failed to deserialize parameters: invalid value: integer `-1`, expected usize/);
      return true;
    });
    await assert.rejects(client.callTool({ name: "vorda_set_note_pinned", arguments: { id: "n", pinned: "true" } }),
      /invalid type: string "true", expected a boolean/);
    await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }), /tool not found/);
  } finally {
    await client.close();
  }
});
