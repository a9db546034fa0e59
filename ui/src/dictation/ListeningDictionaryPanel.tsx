// The listening dictionary: names to listen for, and corrections of what is misheard.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { errorText } from "../core/bridge";
import { getListeningDictionary, learnDictationCorrection, learnDictionaryName, removeDictionaryName } from "../core/commands";

export interface Correction {
  from: string;
  to: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The corrections and names of the core's dictionary view, each told apart by its text in lower case. */
export function readDictionary(view: unknown): { corrections: Correction[]; names: string[] } {
  const v = view && typeof view === "object" ? (view as Record<string, unknown>) : {};
  const corrections: Correction[] = [];
  const seenFrom = new Set<string>();
  for (const p of Array.isArray(v.corrections) ? v.corrections : []) {
    const pair = p && typeof p === "object" ? (p as Record<string, unknown>) : {};
    const from = text(pair.from);
    if (from === "" || seenFrom.has(from.toLowerCase())) continue;
    seenFrom.add(from.toLowerCase());
    corrections.push({ from, to: text(pair.to) });
  }
  const names: string[] = [];
  const seenName = new Set<string>();
  for (const n of Array.isArray(v.names) ? v.names : []) {
    const name = text(n);
    if (name === "" || seenName.has(name.toLowerCase())) continue;
    seenName.add(name.toLowerCase());
    names.push(name);
  }
  return { corrections, names };
}

function Section({
  title,
  count,
  addLabel,
  open,
  onToggle,
  onAdd,
  children,
}: {
  title: string;
  count: number;
  addLabel: string;
  open: boolean;
  onToggle: () => void;
  onAdd: () => void;
  children: React.ReactNode;
}) {
  return (
    <div className="dict-section">
      <div className="dict-section-head">
        <button type="button" className="dict-section-toggle" aria-expanded={open} onClick={onToggle}>
          {title}
          {count > 0 ? <span className="dict-count">{count}</span> : null}
        </button>
        <button
          type="button"
          className="dict-icon-btn"
          aria-label={addLabel}
          // The "+" does not take the focus from where it is.
          onMouseDown={(e) => e.preventDefault()}
          onClick={onAdd}
        >
          +
        </button>
      </div>
      {open ? <div className="dict-section-body">{children}</div> : null}
    </div>
  );
}

export function ListeningDictionaryPanel() {
  const [corrections, setCorrections] = useState<Correction[]>([]);
  const [names, setNames] = useState<string[]>([]);
  const [message, setMessage] = useState("");
  const [namesOpen, setNamesOpen] = useState(false);
  const [fixesOpen, setFixesOpen] = useState(false);
  const [addingName, setAddingName] = useState(false);
  const [nameDraft, setNameDraft] = useState("");
  const [addingFix, setAddingFix] = useState(false);
  const [heard, setHeard] = useState("");
  const [write, setWrite] = useState("");
  const nameField = useRef<HTMLInputElement>(null);
  const heardField = useRef<HTMLInputElement>(null);
  const nameClosing = useRef(false);

  const reload = useCallback(async () => {
    try {
      const d = readDictionary(await getListeningDictionary());
      setCorrections(d.corrections);
      setNames(d.names);
    } catch (e) {
      setMessage(errorText(e));
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  /** Runs one change: the message is cleared first; true reloads, false says it was there already. */
  const change = async (call: () => Promise<boolean>) => {
    setMessage("");
    try {
      if (await call()) await reload();
      else setMessage("Already saved.");
    } catch (e) {
      setMessage(errorText(e));
    }
  };

  const focusSoon = (field: RefObject<HTMLInputElement | null>) => setTimeout(() => field.current?.focus(), 0);

  const finishName = (save: boolean) => {
    if (nameClosing.current) return;
    nameClosing.current = true;
    const name = nameDraft.trim();
    setAddingName(false);
    setNameDraft("");
    if (save && name !== "") void change(() => learnDictionaryName(name));
  };

  const saveFix = () => {
    const from = heard.trim();
    const to = write.trim();
    setAddingFix(false);
    setHeard("");
    setWrite("");
    if (from !== "") void change(() => learnDictationCorrection(from, to));
  };

  return (
    <div className="dict-block dict-dictionary">
      <Section
        title="Names"
        count={names.length}
        addLabel="Add name"
        open={namesOpen}
        onToggle={() => setNamesOpen((o) => !o)}
        onAdd={() => {
          setNamesOpen(true);
          nameClosing.current = false;
          setAddingName(true);
          focusSoon(nameField);
        }}
      >
        <ul className="dict-tags">
          {names.map((name) => (
            <li key={name.toLowerCase()} className="dict-tag">
              {name}
              <button
                type="button"
                className="dict-tag-x"
                aria-label={`Remove ${name}`}
                onClick={() =>
                  void (async () => {
                    setMessage("");
                    try {
                      if (await removeDictionaryName(name)) await reload();
                    } catch (e) {
                      setMessage(errorText(e));
                    }
                  })()
                }
              >
                ×
              </button>
            </li>
          ))}
        </ul>
        {addingName ? (
          <input
            ref={nameField}
            type="text"
            className="dict-field"
            aria-label="Name"
            value={nameDraft}
            onChange={(e) => setNameDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") finishName(true);
              else if (e.key === "Escape") {
                e.stopPropagation();
                finishName(false);
              }
            }}
            onBlur={() => finishName(true)}
          />
        ) : null}
      </Section>
      <Section
        title="Corrections"
        count={corrections.length}
        addLabel="Add correction"
        open={fixesOpen}
        onToggle={() => setFixesOpen((o) => !o)}
        onAdd={() => {
          setFixesOpen(true);
          setAddingFix(true);
          focusSoon(heardField);
        }}
      >
        <ul className="dict-tags">
          {corrections.map((c) => (
            <li key={c.from.toLowerCase()} className="dict-tag">
              {c.from} <span aria-hidden="true">→</span> {c.to}
              <button
                type="button"
                className="dict-tag-x"
                aria-label={`Remove ${c.from}`}
                onClick={() => void change(() => learnDictationCorrection(c.from, c.from))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
        {addingFix ? (
          <div className="dict-fix-row">
            <input
              ref={heardField}
              type="text"
              className="dict-field"
              aria-label="Heard"
              value={heard}
              onChange={(e) => setHeard(e.target.value)}
            />
            <input
              type="text"
              className="dict-field"
              aria-label="Write"
              value={write}
              onChange={(e) => setWrite(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.stopPropagation();
                  setAddingFix(false);
                }
              }}
            />
            <button type="button" className="btn" disabled={heard.trim() === "" || write.trim() === ""} onClick={saveFix}>
              Save
            </button>
          </div>
        ) : null}
      </Section>
      {message !== "" ? <p className="dict-message">{message}</p> : null}
    </div>
  );
}
