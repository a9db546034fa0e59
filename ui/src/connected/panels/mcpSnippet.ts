// Ready-to-paste configuration for the agent hosts that can reach the account's remote MCP endpoint.

export type McpHost = "cursor" | "claude" | "codex" | "vscode";

export const MCP_HOSTS: Array<{ host: McpHost; label: string }> = [
  { host: "cursor", label: "Copy Cursor" },
  { host: "claude", label: "Copy Claude" },
  { host: "codex", label: "Copy Codex" },
  { host: "vscode", label: "Copy VS Code" },
];

export const KEY_PLACEHOLDER = "YOUR_KEY";

/** The endpoint when the service names none. */
export function defaultMcpUrl(accountHost: string): string {
  return `${accountHost}/api/mcp`;
}

/** The configuration text of one host for the given endpoint and key (placeholders when empty). */
export function mcpSnippet(host: string, url: string, key: string, accountHost: string): string {
  const u = url.trim() !== "" ? url.trim() : defaultMcpUrl(accountHost);
  const k = key.trim() !== "" ? key.trim() : KEY_PLACEHOLDER;
  const auth = `Bearer ${k}`;
  switch (host) {
    case "codex":
      return ["[mcp_servers.vorda]", `url = ${JSON.stringify(u)}`, 'bearer_token_env_var = "VORDA_MCP_KEY"', "", `# set VORDA_MCP_KEY=${k}`].join("\n");
    case "claude":
      return `claude mcp add --transport http vorda ${u} --header ${JSON.stringify(`Authorization: ${auth}`)}`;
    case "vscode":
      return JSON.stringify({ servers: { vorda: { type: "http", url: u, headers: { Authorization: auth } } } }, null, 2);
    default:
      return JSON.stringify({ mcpServers: { vorda: { url: u, headers: { Authorization: auth } } } }, null, 2);
  }
}
