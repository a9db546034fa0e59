// `vorda --mcp` driven by the official MCP client SDK over stdio.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { binDir, connect, freshEnv, schemaValidator } from "./helpers.mjs";

async function vordaMcp() {
  const { env } = freshEnv();
  // The data folder exists once the desktop application has run.
  mkdirSync(path.join(env.APPDATA, "app.vorda"), { recursive: true });
  return connect(path.join(binDir, "vorda"), ["--mcp"], env);
}

test("lists its tools, adds a project and reads it back", async () => {
  const { client, stderr } = await vordaMcp();
  try {
    assert.equal(client.getInstructions().length, 795);
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    assert.deepEqual(names, [...names].sort());
    for (const name of ["vorda_add_project", "vorda_projects", "vorda_remove_project", "vorda_update_project"]) {
      assert.ok(names.includes(name), name);
    }
    const ajv = schemaValidator();
    for (const t of tools) ajv.compile(t.inputSchema);

    const added = await client.callTool({ name: "vorda_add_project", arguments: { name: " Harbour Café ", aliases: ["hc"] } });
    assert.equal(added.isError, false);
    const project = JSON.parse(added.content[0].text);
    assert.equal(project.id, "proj::harbour-caf");
    assert.equal(project.name, "Harbour Café");
    assert.equal(project.created, true);
    assert.match(project.color, /^#[0-9a-f]{6}$/);

    const listed = await client.callTool({ name: "vorda_projects", arguments: {} });
    assert.deepEqual(JSON.parse(listed.content[0].text), {
      projects: [{ aliases: ["hc"], brainId: null, color: project.color, id: project.id, name: "Harbour Café", noteCount: 0 }],
    });
    // The answer text is pretty JSON with sorted keys.
    assert.ok(listed.content[0].text.startsWith('{\n  "projects": [\n    {\n      "aliases": [\n'));

    const again = await client.callTool({ name: "vorda_add_project", arguments: { name: "harbour café" } });
    assert.equal(again.isError, true);
    assert.deepEqual(JSON.parse(again.content[0].text), { error: "A project named 'harbour café' already exists" });
  } finally {
    await client.close();
  }
  assert.equal(stderr(), "");
});
