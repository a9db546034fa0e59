// A mind map drawn as nested lists, for a session and for a note.

import type { MindMapNode } from "../../core/types";

export function MindList({ nodes }: { nodes: MindMapNode[] }) {
  return (
    <ul className="mind-list">
      {nodes.map((n, i) => (
        <li key={i}>
          <strong>{typeof n.label === "string" ? n.label : ""}</strong>
          {Array.isArray(n.children) && n.children.length > 0 ? <MindList nodes={n.children} /> : null}
        </li>
      ))}
    </ul>
  );
}
