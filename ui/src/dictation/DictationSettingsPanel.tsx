// The Dictation tab of the Me modal: dictation on or off, the polish rules, the listening dictionary,
// the microphone, screen context, the signs, the shortcut and its trigger, how long history is kept,
// and the developer toasts. Every change is saved at once; the dictation hotkey follows through the
// page event "fenlow-dictation-settings".

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../core/bridge";
import {
  getDictationSettings,
  HISTORY_KEEP_CHOICES,
  MAX_THINK_RULES,
  newThinkRule,
  normalizeThinkRules,
  setDictationSettings,
} from "../core/commands";
import { notify } from "../core/toasts";
import type { DictationSettings, ThinkRule } from "../core/types";
import { ListeningDictionaryPanel } from "./ListeningDictionaryPanel";
import { MicChooser } from "./MicChooser";
import { DICTATION_SETTINGS_EVENT } from "./hotkey";
import { devToastsOn, onDevToastsChange, setDevToasts } from "./messages";
import { shortcutFromKey, shortcutLabel } from "./shortcutText";
import "./dictation.css";

export { DICTATION_SETTINGS_EVENT };

export const TRIGGER_CHOICES: ReadonlyArray<{ value: string; label: string }> = [
  { value: "hold", label: "Hold to talk" },
  { value: "toggle", label: "Tap to start or stop" },
  { value: "double", label: "Hold or double-tap to keep listening" },
];

const sameRules = (a: ThinkRule[], b: ThinkRule[]) => JSON.stringify(a) === JSON.stringify(b);

function RuleList({
  rules,
  disabled,
  onEdit,
  onCommit,
  onRemove,
  onAdd,
}: {
  rules: ThinkRule[];
  disabled: boolean;
  onEdit: (index: number, text: string) => void;
  onCommit: () => void;
  onRemove: (index: number) => void;
  onAdd: (text: string) => void;
}) {
  const [adding, setAdding] = useState(false);
  const [draft, setDraft] = useState("");
  const closing = useRef(false);

  const finishAdd = (save: boolean) => {
    if (closing.current) return;
    closing.current = true;
    const text = draft.trim();
    setAdding(false);
    setDraft("");
    if (save && text !== "") onAdd(text);
  };

  return (
    <div className="dict-block">
      <h3 className="dict-label">Rules</h3>
      <ul className="dict-rules">
        {rules.map((rule, i) => (
          <li key={rule.id} className="dict-rule">
            <input
              type="text"
              className="dict-field"
              aria-label={`Rule ${i + 1}`}
              value={rule.text}
              disabled={disabled}
              onChange={(e) => onEdit(i, e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") e.currentTarget.blur();
              }}
              onBlur={onCommit}
            />
            <button
              type="button"
              className="dict-icon-btn"
              aria-label={`Remove ${rule.text || "rule"}`}
              disabled={disabled}
              onClick={() => onRemove(i)}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      {adding ? (
        <input
          type="text"
          className="dict-field"
          aria-label="New rule"
          autoFocus
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") finishAdd(true);
            else if (e.key === "Escape") {
              e.stopPropagation();
              finishAdd(false);
            }
          }}
          onBlur={() => finishAdd(true)}
        />
      ) : rules.length < MAX_THINK_RULES ? (
        <button
          type="button"
          className="dict-icon-btn"
          aria-label="Add"
          disabled={disabled}
          onClick={() => {
            closing.current = false;
            setAdding(true);
          }}
        >
          +
        </button>
      ) : null}
    </div>
  );
}

export function DictationSettingsPanel() {
  const [settings, setSettings] = useState<DictationSettings | null>(null);
  const [saving, setSaving] = useState(false);
  const [recording, setRecording] = useState(false);
  const [devToasts, setDevToastsShown] = useState(devToastsOn);
  // What the event handlers read: the held settings, the rules last saved, whether a save runs.
  const held = useRef<DictationSettings | null>(null);
  const savedRules = useRef<ThinkRule[]>([]);
  const busy = useRef(false);

  const hold = (s: DictationSettings) => {
    held.current = s;
    setSettings(s);
  };

  useEffect(() => {
    let alive = true;
    getDictationSettings().then((s) => {
      if (!alive) return;
      savedRules.current = s.thinkRules;
      hold(s);
    });
    const stop = onDevToastsChange(setDevToastsShown);
    return () => {
      alive = false;
      stop();
    };
  }, []);

  const save = useCallback(async (change: Partial<DictationSettings>) => {
    const before = held.current;
    if (!before || busy.current) return;
    busy.current = true;
    setSaving(true);
    hold({ ...before, ...change });
    try {
      const stored = await setDictationSettings({ ...before, ...change });
      savedRules.current = stored.thinkRules;
      hold(stored);
      window.dispatchEvent(new CustomEvent(DICTATION_SETTINGS_EVENT, { detail: stored }));
    } catch (e) {
      hold(before);
      notify("voice", errorText(e), "error");
    } finally {
      busy.current = false;
      setSaving(false);
    }
  }, []);

  const saveRules = (rules: ThinkRule[]) => void save({ thinkRules: normalizeThinkRules(rules) });

  // Recording a shortcut: every key press is caught before anything else sees it.
  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape") {
        setRecording(false);
        return;
      }
      const shortcut = shortcutFromKey(e);
      if (shortcut === undefined) return;
      setRecording(false);
      void save({ shortcut });
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, save]);

  if (!settings) return null;
  const s = settings;
  return (
    <div className="dictation-settings">
      <div className="dict-switch-row">
        <button
          type="button"
          className={`dict-switch${s.enabled ? " is-on" : ""}`}
          aria-pressed={s.enabled}
          disabled={saving}
          onClick={() => void save({ enabled: !s.enabled })}
        >
          Dictate anywhere
        </button>
        <span className="dict-hint">
          {s.triggerMode === "toggle" ? "Tap" : "Hold"} {shortcutLabel(s.shortcut)}
        </span>
      </div>

      <RuleList
        rules={s.thinkRules}
        disabled={saving}
        onEdit={(i, text) => {
          const rules = s.thinkRules.map((r, j) => (j === i ? { ...r, text } : r));
          hold({ ...s, thinkRules: rules });
        }}
        onCommit={() => {
          const current = held.current;
          if (!current) return;
          const rules = normalizeThinkRules(current.thinkRules);
          if (!sameRules(rules, savedRules.current)) void save({ thinkRules: rules });
        }}
        onRemove={(i) => saveRules(s.thinkRules.filter((_, j) => j !== i))}
        onAdd={(text) => {
          const current = held.current ?? s;
          saveRules([...current.thinkRules, newThinkRule(text)]);
        }}
      />

      <ListeningDictionaryPanel />

      <MicChooser which="dictation" />

      {s.enabled ? (
        <div className="dict-block dict-options">
          <label className="dict-check">
            <input
              type="checkbox"
              checked={s.screenContext}
              disabled={saving}
              onChange={(e) => void save({ screenContext: e.target.checked })}
            />
            Screen context
          </label>
          <label className="dict-check">
            <input
              type="checkbox"
              checked={s.hudMark !== "off"}
              disabled={saving}
              onChange={(e) => void save({ hudMark: e.target.checked ? "thread" : "off" })}
            />
            Show signs
          </label>
          <div className="dict-pair">
            <span className="dict-label" id="dict-shortcut-label">
              Shortcut
            </span>
            <button
              type="button"
              className={`dict-shortcut${recording ? " is-recording" : ""}`}
              aria-labelledby="dict-shortcut-label"
              aria-describedby="dict-shortcut-value"
              disabled={saving}
              onClick={() => setRecording(true)}
            >
              <span id="dict-shortcut-value">{recording ? "Press keys" : shortcutLabel(s.shortcut)}</span>
            </button>
          </div>
          <label className="dict-pair">
            <span className="dict-label">Trigger</span>
            <select value={s.triggerMode} disabled={saving} onChange={(e) => void save({ triggerMode: e.target.value })}>
              {TRIGGER_CHOICES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </label>
        </div>
      ) : null}

      <label className="dict-pair">
        <span className="dict-label">Keep</span>
        <select value={s.historyKeep} disabled={saving} onChange={(e) => void save({ historyKeep: e.target.value })}>
          {HISTORY_KEEP_CHOICES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </label>

      <label className="dict-check">
        <input type="checkbox" checked={devToasts} onChange={(e) => setDevToasts(e.target.checked)} />
        Dev toasts
      </label>
    </div>
  );
}
