// The task modal: a task read as a short work order (heading, context, finish line), its owner and
// stage, a few lines of the talk behind it, its checklist, and the work order to copy for an agent.

import { useEffect, useState } from "react";
import { copyText, draftActionPrompt, errorText, getNote } from "../../core/commands";
import { useStoreSelect } from "../../core/store";
import type { BoardTask } from "../../core/types";
import { ModalFrame } from "../../overlays/overlays";
import { useMeRecord } from "../../shell/links";
import { dropTask, setTaskStatus, takeTask, tickStep } from "./taskActions";
import {
  cardKey,
  effectiveStatus,
  filterQuotes,
  initialsFromName,
  isBoardNote,
  modalTexts,
  ownerIsMe,
  ownerTag,
  parseOwner,
  readWorkOrder,
  sameCard,
  type Person,
} from "./taskRules";
import { cachePrompt } from "./workOrderCache";
import { useBoardStages } from "./useBoardStages";

interface Step {
  text: string;
  done: boolean;
}

interface Loaded {
  key: string;
  heading: string;
  context: string;
  doneWhen: string;
  quotes: string[];
  prompt: string;
  steps: Step[];
  orderError: string;
}

function readSteps(note: unknown, text: string): Step[] {
  const items = note && typeof note === "object" ? (note as { action_items?: unknown }).action_items : null;
  if (!Array.isArray(items)) return [];
  const item = items.find((i) => i && typeof i === "object" && (i as { text?: unknown }).text === text) as
    | { checklist?: unknown }
    | undefined;
  if (!item || !Array.isArray(item.checklist)) return [];
  return item.checklist
    .filter((s): s is { text: string; done?: unknown } => !!s && typeof s === "object" && typeof (s as { text?: unknown }).text === "string")
    .map((s) => ({ text: s.text, done: s.done === true }));
}

export function TaskModal({ card, onClose, onOpenNote }: { card: BoardTask; onClose: () => void; onOpenNote: (noteId: string) => void }) {
  const meRecord = useMeRecord();
  const me: Person = { id: meRecord.id ?? "", name: meRecord.name };
  const live = useStoreSelect((s) => s.actions?.find((a) => sameCard(a, card)) ?? null);
  const shown = live ?? card;
  const project = useStoreSelect((s) => (shown.projectId ? s.projects.find((p) => p.id === shown.projectId) ?? null : null));
  const [stages] = useBoardStages(shown.projectId ? shown.projectId : "all");
  const key = cardKey(card);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [steps, setSteps] = useState<Step[]>([]);
  const [copyNote, setCopyNote] = useState("");

  useEffect(() => {
    let alive = true;
    setLoaded(null);
    setSteps([]);
    setCopyNote("");
    let orderError = "";
    Promise.all([
      draftActionPrompt(card.noteId, card.text).catch((e) => {
        orderError = errorText(e);
        return null;
      }),
      getNote(card.noteId).catch(() => null),
    ]).then(([order, note]) => {
      if (!alive) return;
      const wo = readWorkOrder(order);
      const texts = modalTexts(card.text, wo?.why ?? "", wo?.focus ?? "");
      const prompt = (wo?.prompt ?? "").trim();
      if (prompt !== "") cachePrompt(key, prompt);
      const found = readSteps(note, card.text);
      setSteps(found);
      setLoaded({
        key,
        ...texts,
        quotes: filterQuotes(wo?.quotes ?? [], [texts.heading, texts.context, texts.doneWhen]),
        prompt,
        steps: found,
        orderError: wo ? "" : orderError || "The core sent no work order.",
      });
    });
    return () => {
      alive = false;
    };
  }, [card.noteId, card.text, key]);


  const view = loaded && loaded.key === key ? loaded : null;
  const heading = view ? view.heading : card.text;
  const owner = shown.owner ?? "";
  const status = effectiveStatus(shown);
  const signedIn = ownerTag(me) !== "";
  const mine = ownerIsMe(owner, me);
  const mayTake = signedIn && (owner.trim() === "" || (mine && status === "todo"));
  const ownerName = parseOwner(owner).name;
  const stageButtons = stages.some((s) => s.id === status) ? stages : [...stages, { id: status, title: status }];

  const tick = async (index: number) => {
    const step = steps[index];
    if (!step) return;
    const done = !step.done;
    setSteps((held) => held.map((s, i) => (i === index ? { ...s, done } : s)));
    const ok = await tickStep(shown, step.text, done);
    if (!ok) setSteps((held) => held.map((s, i) => (i === index && s.done === done ? { ...s, done: !done } : s)));
  };

  const copy = async () => {
    if (!view?.prompt) return;
    setCopyNote((await copyText(view.prompt)) ? "Copied." : "Couldn't copy.");
  };

  return (
    <ModalFrame onClose={onClose} className="export-modal task-panel" labelledBy="task-modal-title" width={600}>
      <h2 id="task-modal-title" className="modal-title display-face task-modal-heading">
        {heading}
      </h2>
      {view?.context ? <p className="task-modal-context">{view.context}</p> : null}
      {view?.doneWhen ? (
        <p className="task-modal-done-when">
          <span className="task-modal-label">Done when</span> {view.doneWhen}
        </p>
      ) : null}
      {view?.orderError ? <p className="task-modal-order-error">No work order for this task: {view.orderError}</p> : null}
      {project ? (
        <p className="task-modal-project">
          <span className="project-dot" style={{ background: project.color }} aria-hidden="true" />
          {project.name}
        </p>
      ) : null}
      {mayTake || owner.trim() !== "" ? (
        <div className="task-modal-owner">
          {mayTake ? (
            <button type="button" className="btn btn-primary" onClick={() => void takeTask(shown, me)}>
              I'll take this
            </button>
          ) : null}
          {owner.trim() !== "" ? (
            <button type="button" className="btn task-owner-btn" title="Drop" onClick={() => void dropTask(shown)}>
              <span className="task-face">{mine ? initialsFromName(me.name || "Me") : initialsFromName(ownerName || parseOwner(owner).id)}</span>
              {mine ? "Yours" : ownerName || "Claimed"}
            </button>
          ) : null}
        </div>
      ) : null}
      <div className="task-modal-stages" role="group" aria-label="Stage">
        {stageButtons.map((s) => (
          <button
            key={s.id}
            type="button"
            className={`task-stage-btn${s.id === status ? " current" : ""}`}
            aria-pressed={s.id === status}
            onClick={() => {
              if (s.id !== status) void setTaskStatus(shown, s.id, me);
            }}
          >
            {s.title}
          </button>
        ))}
      </div>
      {view && view.quotes.length > 0 ? (
        <div className="task-modal-quotes">
          <p className="task-modal-label">From the talk</p>
          {view.quotes.map((q) => (
            <blockquote key={q}>{q}</blockquote>
          ))}
        </div>
      ) : null}
      {steps.length > 0 ? (
        <ul className="task-checklist" aria-label="Checklist">
          {steps.map((s, i) => (
            <li key={`${i}:${s.text}`}>
              <label className={s.done ? "is-done" : undefined}>
                <input type="checkbox" checked={s.done} onChange={() => void tick(i)} />
                <span>{s.text}</span>
              </label>
            </li>
          ))}
        </ul>
      ) : null}
      {copyNote ? <p className={`task-copy-note${copyNote.startsWith("Couldn't") ? " is-error" : ""}`}>{copyNote}</p> : null}
      <div className="modal-actions task-modal-actions">
        {!isBoardNote(shown.noteId) ? (
          <button
            type="button"
            className="btn"
            onClick={() => {
              onClose();
              onOpenNote(shown.noteId);
            }}
          >
            Open the note
          </button>
        ) : null}
        {view?.prompt ? (
          <button type="button" className="btn" onClick={() => void copy()}>
            Copy
          </button>
        ) : null}
        <button type="button" className="btn" onClick={onClose}>
          Close
        </button>
      </div>
    </ModalFrame>
  );
}
