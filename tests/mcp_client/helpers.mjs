// Shared pieces of the MCP client tests: where the built programs are, a fresh data
// folder per test, and an SDK client connected over stdio.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import Ajv2020 from "ajv/dist/2020.js";

export const binDir = process.env.VORDA_BIN_DIR ?? path.resolve(import.meta.dirname, "../../build");

// A fresh sandbox: HOME, APPDATA and XDG folders of its own.
export function freshEnv() {
  const root = mkdtempSync(path.join(process.env.TMPDIR ?? tmpdir(), "vorda-mcp-client-"));
  const env = { PATH: process.env.PATH ?? "/usr/bin:/bin" };
  for (const [name, sub] of [
    ["HOME", "home"],
    ["APPDATA", "appdata"],
    ["XDG_DATA_HOME", "xdg-data"],
    ["XDG_CONFIG_HOME", "xdg-config"],
    ["XDG_CACHE_HOME", "xdg-cache"],
    ["XDG_STATE_HOME", "xdg-state"],
    ["XDG_RUNTIME_DIR", "xdg-runtime"],
    ["TMPDIR", "tmp"],
  ]) {
    env[name] = path.join(root, sub);
  }
  return { root, env };
}

export async function connect(command, args, env) {
  const transport = new StdioClientTransport({ command, args, env, stderr: "pipe" });
  let stderr = "";
  transport.stderr?.on("data", (d) => (stderr += d));
  const client = new Client({ name: "vorda-tests", version: "1.0.0" });
  await client.connect(transport);
  return { client, transport, stderr: () => stderr };
}

// Ajv for the 2020-12 dialect, knowing the integer formats the schemas use.
export function schemaValidator() {
  const ajv = new Ajv2020({ strict: true, allErrors: true });
  const inRange = (lo, hi) => (n) => Number.isInteger(n) && n >= lo && n <= hi;
  ajv.addFormat("uint", { type: "number", validate: inRange(0, 2 ** 64 - 1) });
  ajv.addFormat("uint64", { type: "number", validate: inRange(0, 2 ** 64 - 1) });
  ajv.addFormat("int64", { type: "number", validate: inRange(-(2 ** 63), 2 ** 63 - 1) });
  return ajv;
}
