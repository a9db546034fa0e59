// Which microphone dictation (or a live session) listens with.

import { useEffect, useState } from "react";
import { errorText } from "../core/bridge";
import { getMicInputSettings } from "../core/commands";
import { chosenEntry, listMicrophones, saveMicChoice, type MicEntry, type MicUse } from "./microphones";

const SYSTEM_DEFAULT: MicEntry = { deviceId: "", label: "System default" };

export function MicChooser({ which }: { which: MicUse }) {
  const [entries, setEntries] = useState<MicEntry[]>([]);
  // The stored choice: a device id and its label, since microphones the page cannot enumerate all
  // share the system default's empty id and only their labels tell them apart.
  const [chosen, setChosen] = useState<MicEntry>(SYSTEM_DEFAULT);
  const [mirror, setMirror] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let alive = true;
    Promise.all([listMicrophones(), getMicInputSettings()]).then(
      ([list, settings]) => {
        if (!alive) return;
        setEntries(list);
        setChosen(
          which === "dictation"
            ? { deviceId: settings.dictationDeviceId, label: settings.dictationLabel }
            : { deviceId: settings.liveDeviceId, label: settings.liveLabel },
        );
      },
      (e) => {
        if (alive) setError(errorText(e));
      },
    );
    return () => {
      alive = false;
    };
  }, [which]);

  const store = async (entry: MicEntry | undefined, withMirror: boolean) => {
    setBusy(true);
    setError("");
    try {
      await saveMicChoice(which, entry?.deviceId ?? "", entry?.label ?? "Microphone", withMirror);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const shown = entries.length > 0 ? entries : [SYSTEM_DEFAULT];
  const at = chosenEntry(shown, chosen.deviceId, chosen.label);
  return (
    <div className="dict-block dict-mic">
      <label className="dict-pair">
        <span className="dict-label">Microphone</span>
        <select
          value={String(at)}
          disabled={busy || entries.length === 0}
          aria-busy={busy}
          onChange={(e) => {
            const entry = shown[Number(e.target.value)];
            if (entry) setChosen(entry);
            void store(entry, mirror);
          }}
        >
          {shown.map((e, i) => (
            <option key={`${e.deviceId}|${e.label}`} value={String(i)}>
              {e.label}
            </option>
          ))}
        </select>
      </label>
      <label className="dict-check">
        <input
          type="checkbox"
          checked={mirror}
          onChange={(e) => {
            setMirror(e.target.checked);
            void store(shown[at], e.target.checked);
          }}
        />
        {which === "dictation" ? "Use for Go live" : "Use for dictation"}
      </label>
      {error !== "" ? <p className="dict-message">{error}</p> : null}
    </div>
  );
}
