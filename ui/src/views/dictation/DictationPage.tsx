// The dictation history: what dictation typed, newest first, to find and copy again. The core keeps
// and prunes it by the "Keep" choice of the dictation settings.

import { useEffect, useMemo, useState } from "react";
import { copyText, getDictationSettings, listDictationHistory } from "../../core/commands";
import { notify } from "../../core/toasts";
import "./dictation.css";

export interface DictationEntry {
  id: string;
  typed: string;
  heard: string;
  app: string;
  createdAt: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function toEntry(row: unknown, i: number): DictationEntry {
  const r = row && typeof row === "object" ? (row as Record<string, unknown>) : {};
  return {
    id: text(r.id) || `row-${i}`,
    typed: text(r.typed),
    heard: text(r.heard),
    app: text(r.app),
    createdAt: text(r.createdAt),
  };
}

/** Entries whose typed, heard or app text holds the search text, ignoring letter case; all for an empty search. */
export function filterEntries(entries: DictationEntry[], search: string): DictationEntry[] {
  if (search === "") return entries;
  const needle = search.toLowerCase();
  return entries.filter((e) => [e.typed, e.heard, e.app].some((t) => t.toLowerCase().includes(needle)));
}

export function emptyText(search: string, historyKeep: string): string {
  if (search !== "") return "Nothing matches.";
  if (historyKeep === "off") return "History is off.";
  return "Nothing typed yet.";
}

function localDateTime(iso: string): string {
  if (iso === "") return "";
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function DictationHistoryList({ search = false }: { search?: boolean }) {
  const [entries, setEntries] = useState<DictationEntry[]>([]);
  const [historyKeep, setHistoryKeep] = useState("7d");
  const [query, setQuery] = useState("");

  useEffect(() => {
    let alive = true;
    listDictationHistory().then((rows) => {
      if (alive) setEntries(rows.map(toEntry));
    });
    getDictationSettings().then((s) => {
      if (alive) setHistoryKeep(s.historyKeep);
    });
    return () => {
      alive = false;
    };
  }, []);

  const shown = useMemo(() => filterEntries(entries, search ? query : ""), [entries, search, query]);

  const copy = async (entry: DictationEntry) => {
    if (await copyText(entry.typed)) notify("voice", "Copied.", "success");
  };

  return (
    <div className="dictation-history">
      {search ? (
        <header className="view-head dictation-head">
          <h1 id="view-title" className="view-title display-face">
            Dictation
          </h1>
          <input
            className="dictation-search"
            type="search"
            placeholder="Search"
            aria-label="Search"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </header>
      ) : null}
      <section className="dictation-section" aria-labelledby="dictation-history-title">
        <h2 id="dictation-history-title" className="dictation-section-title">
          History
        </h2>
        {shown.length === 0 ? (
          <p className="view-empty">{emptyText(search ? query : "", historyKeep)}</p>
        ) : (
          <ul className="dictation-rows">
            {shown.map((entry) => {
              const meta = [entry.app, localDateTime(entry.createdAt)].filter((p) => p !== "").join(" · ");
              return (
                <li key={entry.id}>
                  <button type="button" className="dictation-row" onClick={() => void copy(entry)}>
                    <strong className="dictation-typed">{entry.typed}</strong>
                    {meta !== "" ? <span className="dictation-meta">{meta}</span> : null}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}

export function DictationPage() {
  return (
    <section className="view view-dictation" aria-labelledby="view-title" data-view="dictation">
      <DictationHistoryList search />
    </section>
  );
}
