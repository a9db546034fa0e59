// The task edits the frame offers to the board, the task modal and the signals: each changes the
// store first, asks the core, and undoes its own change with a toast when the core refuses.
//
// Edits may overlap. A refused edit puts its previous value back only while the card still holds
// the value that edit set; otherwise a newer edit owns the card, and the next refresh brings the
// core's truth back anyway.

import {
  addBoardTask,
  addProject,
  claimAction,
  dismissAction,
  errorText,
  setActionOwner,
  setActionStatus,
  setChecklistStep,
  updateProject,
} from "../../core/commands";
import { readStore, reloadProjects, setStore, updateActions } from "../../core/store";
import { notify } from "../../core/toasts";
import type { BoardTask, ProjectRow } from "../../core/types";
import { applyEdit, effectiveStatus, ownerIsMe, ownerTag, sameCard, undoEdit, type CardFields, type Person } from "./taskRules";

type CardRef = { noteId: string; text: string };

const ownerOf = (card: { owner?: string | null }) => card.owner ?? "";

function current(card: CardRef): BoardTask | null {
  return readStore().actions?.find((a) => sameCard(a, card)) ?? null;
}

async function optimistic(card: CardRef, set: Partial<CardFields>, call: () => Promise<unknown>, failure: string): Promise<boolean> {
  const held = current(card) ?? (card as BoardTask);
  const before: Partial<CardFields> = {};
  for (const key of Object.keys(set) as Array<keyof CardFields>) {
    (before as Record<string, unknown>)[key] = key === "status" ? effectiveStatus(held) : key === "owner" ? ownerOf(held) : held[key];
  }
  updateActions((list) => applyEdit(list, card, set));
  try {
    await call();
    return true;
  } catch {
    updateActions((list) => undoEdit(list, card, set, before));
    notify("tasks", failure, "error");
    return false;
  }
}

/** Moves a card to a stage; moving an unowned card to "doing" claims it for the signed-in person. */
export function setTaskStatus(card: BoardTask, stage: string, me: Person | null): Promise<boolean> {
  const tag = ownerTag(me);
  const held = current(card) ?? card;
  const claim = stage === "doing" && tag !== "" && ownerOf(held) === "";
  const set: Partial<CardFields> = { status: stage, done: stage === "done" };
  if (claim) set.owner = tag;
  return optimistic(
    card,
    set,
    () => (claim ? claimAction(card.noteId, card.text, tag) : setActionStatus(card.noteId, card.text, stage)),
    "Couldn't move that task — try again in a moment.",
  );
}

/** Takes a card for the signed-in person: owner, "doing", not done. */
export async function takeTask(card: BoardTask, me: Person | null): Promise<boolean> {
  const tag = ownerTag(me);
  if (tag === "") {
    notify("tasks", "Sign in to take a task.", "error");
    return false;
  }
  const held = current(card) ?? card;
  if (ownerIsMe(ownerOf(held), me) && effectiveStatus(held) === "doing") return true;
  return optimistic(
    card,
    { owner: tag, status: "doing", done: false },
    () => claimAction(card.noteId, card.text, tag),
    "Couldn't take that task — try again in a moment.",
  );
}

/** Gives a claimed card back: its owner is cleared. */
export async function dropTask(card: BoardTask): Promise<boolean> {
  const held = current(card) ?? card;
  if (ownerOf(held) === "") return true;
  return optimistic(
    card,
    { owner: "" },
    () => setActionOwner(card.noteId, card.text, ""),
    "Couldn't drop that task. Try again in a moment.",
  );
}

/** Removes a card from the board for good; a refusal brings it back where it was. */
export async function deleteTask(card: BoardTask): Promise<boolean> {
  const list = readStore().actions;
  const index = list ? list.findIndex((a) => sameCard(a, card)) : -1;
  const removed = index >= 0 && list ? list[index] : card;
  updateActions((held) => (held ? held.filter((a) => !sameCard(a, card)) : held));
  try {
    await dismissAction(card.noteId, card.text);
    return true;
  } catch {
    updateActions((held) => {
      if (!held || held.some((a) => sameCard(a, card))) return held;
      const next = held.slice();
      next.splice(Math.max(0, Math.min(index, next.length)), 0, removed);
      return next;
    });
    notify("tasks", "Couldn't delete that task — try again in a moment.", "error");
    return false;
  }
}

/** Files a task typed onto a board; the new card goes first. */
export async function addTask(text: string, boardId: string, stage: string): Promise<boolean> {
  try {
    const card = await addBoardTask(text, boardId, stage);
    updateActions((held) => [card, ...(held ?? []).filter((a) => !sameCard(a, card))]);
    return true;
  } catch {
    notify("tasks", "Couldn't add that task — try again in a moment.", "error");
    return false;
  }
}

export async function addBoard(name: string, shelf: "mine" | "team"): Promise<ProjectRow | null> {
  try {
    const project = await addProject(name, [], shelf);
    await reloadProjects().catch(() => {
      const held = readStore().projects;
      if (!held.some((p) => p.id === project.id)) setStore({ projects: [...held, project] });
    });
    return project;
  } catch {
    notify("tasks", "Couldn't add that board.", "error");
    return null;
  }
}

export async function renameBoard(project: ProjectRow, name: string): Promise<boolean> {
  try {
    await updateProject(project.id, name, project.aliases ?? [], project.brainId ?? null);
    await reloadProjects().catch(() => {});
    return true;
  } catch {
    notify("tasks", "Couldn't rename that board.", "error");
    return false;
  }
}

/** Ticks one checklist step; answers false (after the toast) when the core refused. */
export async function tickStep(card: CardRef, step: string, done: boolean): Promise<boolean> {
  try {
    await setChecklistStep(card.noteId, card.text, step, done);
    return true;
  } catch (e) {
    notify("tasks", `Couldn't save that step: ${errorText(e)}`, "error");
    return false;
  }
}
