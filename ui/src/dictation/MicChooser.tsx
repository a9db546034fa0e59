// Which microphone dictation (or a live session) listens with.

import { useEffect, useState } from "react";
import { errorText } from "../core/bridge";
import { getMicInputSettings } from "../core/commands";
import { listMicrophones, saveMicChoice, type MicEntry, type MicUse } from "./microphones";

export function MicChooser({ which }: { which: MicUse }) {
  const [entries, setEntries] = useState<MicEntry[]>([]);
  const [selected, setSelected] = useState("");
  const [mirror, setMirror] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let alive = true;
    Promise.all([listMicrophones(), getMicInputSettings()]).then(
      ([list, settings]) => {
        if (!alive) return;
        setEntries(list);
        setSelected(which === "dictation" ? settings.dictationDeviceId : settings.liveDeviceId);
      },
      (e) => {
        if (alive) setError(errorText(e));
      },
    );
    return () => {
      alive = false;
    };
  }, [which]);

  const store = async (deviceId: string, withMirror: boolean) => {
    const label = entries.find((e) => e.deviceId === deviceId)?.label ?? "Microphone";
    setBusy(true);
    setError("");
    try {
      await saveMicChoice(which, deviceId, label, withMirror);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const shown = entries.length > 0 ? entries : [{ deviceId: "", label: "System default" }];
  return (
    <div className="dict-block dict-mic">
      <label className="dict-pair">
        <span className="dict-label">Microphone</span>
        <select
          value={selected}
          disabled={busy || entries.length === 0}
          aria-busy={busy}
          onChange={(e) => {
            setSelected(e.target.value);
            void store(e.target.value, mirror);
          }}
        >
          {shown.map((e) => (
            <option key={`${e.deviceId}|${e.label}`} value={e.deviceId}>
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
            void store(selected, e.target.checked);
          }}
        />
        {which === "dictation" ? "Use for Go live" : "Use for dictation"}
      </label>
      {error !== "" ? <p className="dict-message">{error}</p> : null}
    </div>
  );
}
