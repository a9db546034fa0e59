// The projects modal: every project with its note count, its name, aliases and linked brain to
// edit, a delete that asks twice, and a form to add one.

import { useEffect, useRef, useState } from "react";
import { addProject, listBrains, removeProject, updateProject } from "../../core/commands";
import type { BrainRow, ProjectRow } from "../../core/types";
import { ModalFrame } from "../../overlays/overlays";
import { projectColour } from "../../theme/colours";

const SAVE_FAILED = "Couldn't save that — the projects feature may still be setting up. Try again in a moment.";
const DELETE_FAILED = "Couldn't delete that project right now — try again in a moment.";
const NOTES_BRAIN = { id: "notes", name: "My Notes" };
export const DISARM_MS = 3_000;

/** The aliases typed in one field: split at commas, trimmed, blanks dropped. */
export function parseAliases(text: string): string[] {
  return text
    .split(",")
    .map((a) => a.trim())
    .filter((a) => a !== "");
}

type BrainChoice = { id: string; name: string };

function brainChoices(list: unknown): BrainChoice[] {
  const rows = (Array.isArray(list) ? list : []).filter(
    (b): b is BrainRow => !!b && typeof b === "object" && typeof (b as BrainRow).id === "string",
  );
  return rows.length > 0 ? rows.map((b) => ({ id: b.id, name: typeof b.name === "string" && b.name !== "" ? b.name : b.id })) : [NOTES_BRAIN];
}

/**
 * Asks the owner to read the projects again and waits for that read, so a row never shows its
 * edit as unsaved between a save and the list that carries it. A failed read changes nothing here.
 */
async function reread(onChanged: () => void | Promise<void>): Promise<void> {
  try {
    await onChanged();
  } catch {
    // the rows keep what they show until the next read
  }
}

export interface ProjectsModalProps {
  projects: ProjectRow[];
  onClose: () => void;
  /** The projects changed in the core: read them again (a promise of that read, when it has one). */
  onChanged: () => void | Promise<void>;
}

export function ProjectsModal({ projects, onClose, onChanged }: ProjectsModalProps) {
  const [brains, setBrains] = useState<BrainChoice[]>([NOTES_BRAIN]);
  const [error, setError] = useState("");
  const [name, setName] = useState("");
  const [aliases, setAliases] = useState("");
  const [adding, setAdding] = useState(false);

  useEffect(() => {
    let gone = false;
    listBrains().then(
      (list) => !gone && setBrains(brainChoices(list)),
      () => !gone && setBrains([NOTES_BRAIN]),
    );
    return () => {
      gone = true;
    };
  }, []);

  const add = async () => {
    const trimmed = name.trim();
    if (trimmed === "" || adding) return;
    setAdding(true);
    try {
      await addProject(trimmed, parseAliases(aliases), "mine");
      setName("");
      setAliases("");
      setError("");
      onChanged();
    } catch {
      setError(SAVE_FAILED);
    } finally {
      setAdding(false);
    }
  };
  const onEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void add();
    }
  };

  return (
    <ModalFrame className="proj-modal" label="Projects" onClose={onClose}>
      <h2 className="proj-heading">Projects</h2>
      <p className="proj-hint">
        Projects are your apps and businesses — vorda files notes under them so you can filter everything by what it's about.
        Aliases are other ways you say it out loud, like “the kelp app”.
      </p>
      {projects.length === 0 ? (
        <p className="proj-empty">No projects yet — add your first one below.</p>
      ) : (
        <ul className="proj-rows">
          {projects.map((p) => (
            <li key={p.id}>
              <ProjectEditor project={p} brains={brains} onChanged={onChanged} onError={setError} />
            </li>
          ))}
        </ul>
      )}
      <h3 className="proj-heading">Add a project</h3>
      <div className="proj-add">
        <label className="proj-field">
          <span>Name</span>
          <input value={name} placeholder="KelpWise" onChange={(e) => setName(e.currentTarget.value)} onKeyDown={onEnter} />
        </label>
        <label className="proj-field">
          <span>Aliases (optional)</span>
          <input
            value={aliases}
            placeholder="the kelp app, kelpwise"
            onChange={(e) => setAliases(e.currentTarget.value)}
            onKeyDown={onEnter}
          />
        </label>
      </div>
      {error !== "" ? (
        <p className="proj-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="modal-actions">
        <button type="button" className="ghost-btn" onClick={onClose}>
          Done
        </button>
        <button type="button" className="btn btn-primary" disabled={adding || name.trim() === ""} onClick={() => void add()}>
          {adding ? "Adding…" : "Add project"}
        </button>
      </div>
    </ModalFrame>
  );
}

export interface ProjectEditorProps {
  project: ProjectRow;
  brains: BrainChoice[];
  onChanged: () => void | Promise<void>;
  onError: (text: string) => void;
}

export function ProjectEditor({ project, brains, onChanged, onError }: ProjectEditorProps) {
  const heldAliases = Array.isArray(project.aliases) ? project.aliases : [];
  const heldBrain = project.brainId ?? "";
  const [name, setName] = useState(project.name);
  const [aliasText, setAliasText] = useState(heldAliases.join(", "));
  const [brainId, setBrainId] = useState(heldBrain);
  const [saving, setSaving] = useState(false);
  const [armed, setArmed] = useState(false);
  const disarm = useRef<ReturnType<typeof setTimeout> | null>(null);

  // The row follows the project when a reload brings a different one (a refresh of the same
  // project keeps what is being typed).
  const heldKey = JSON.stringify(heldAliases);
  useEffect(() => {
    setName(project.name);
    setAliasText((JSON.parse(heldKey) as string[]).join(", "));
    setBrainId(heldBrain);
  }, [project.name, heldKey, heldBrain]);
  useEffect(() => () => {
    if (disarm.current) clearTimeout(disarm.current);
  }, []);

  const changed =
    name.trim() !== project.name || parseAliases(aliasText).join(",") !== heldAliases.join(",") || brainId !== heldBrain;

  const save = async () => {
    const trimmed = name.trim();
    if (trimmed === "") {
      onError("The project needs a name.");
      return;
    }
    setSaving(true);
    try {
      await updateProject(project.id, trimmed, parseAliases(aliasText), brainId === "" ? null : brainId);
      onError("");
      await reread(onChanged);
    } catch {
      onError(SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };

  const pressDelete = async () => {
    if (!armed) {
      setArmed(true);
      disarm.current = setTimeout(() => {
        disarm.current = null;
        setArmed(false);
      }, DISARM_MS);
      return;
    }
    if (disarm.current) clearTimeout(disarm.current);
    disarm.current = null;
    setArmed(false);
    setSaving(true);
    try {
      await removeProject(project.id);
      onError("");
      await reread(onChanged);
    } catch {
      onError(DELETE_FAILED);
    } finally {
      setSaving(false);
    }
  };

  const count = typeof project.noteCount === "number" ? project.noteCount : 0;
  const brainOptions = brains.some((b) => b.id === brainId) || brainId === "" ? brains : [...brains, { id: brainId, name: brainId }];

  return (
    <div className="proj-row" data-project={project.id}>
      <div className="proj-row-head">
        <span className="proj-dot" style={{ background: projectColour(project) }} aria-hidden="true" />
        <input
          className="proj-name"
          aria-label="Project name"
          placeholder="Project name"
          value={name}
          disabled={saving}
          onChange={(e) => setName(e.currentTarget.value)}
        />
        <span className="proj-count">{count === 1 ? "1 note" : `${count} notes`}</span>
        <button
          type="button"
          className={`proj-delete${armed ? " arm" : ""}`}
          title="Delete this project (notes stay, they just lose the label)"
          disabled={saving}
          onClick={() => void pressDelete()}
        >
          {armed ? "sure?" : "×"}
        </button>
      </div>
      <label className="proj-field">
        <span>Aliases</span>
        <input
          value={aliasText}
          placeholder="the kelp app, kelpwise…"
          disabled={saving}
          onChange={(e) => setAliasText(e.currentTarget.value)}
        />
      </label>
      <label className="proj-field">
        <span>Linked brain</span>
        <select value={brainId} disabled={saving} onChange={(e) => setBrainId(e.currentTarget.value)}>
          <option value="">None</option>
          {brainOptions.map((b) => (
            <option key={b.id} value={b.id}>
              {b.name}
            </option>
          ))}
        </select>
      </label>
      {changed ? (
        <button type="button" className="btn btn-primary proj-save" disabled={saving} onClick={() => void save()}>
          {saving ? "Saving…" : "Save changes"}
        </button>
      ) : null}
    </div>
  );
}
