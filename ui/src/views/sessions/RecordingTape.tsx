// The recording player: fetches a note's or a session's clips one by one and plays them as
// separate parts (a note) or as one joined timeline (a session). Each clip's length is read from
// its WAV header as its bytes arrive, and a session's player starts from the session's own length,
// so the length shows before anything plays (the window's web engine loads no media until then).

import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../core/bridge";
import { listNoteAudio, listSessionAudio, readAudioFile } from "../../core/commands";
import { wavSeconds } from "../../live/audio";
import { useDismiss } from "../../overlays/overlays";

/** "m:ss", minutes not padded; negative or unknown times read 0:00. */
export function playTime(secs: number): string {
  const t = Number.isFinite(secs) && secs > 0 ? Math.floor(secs) : 0;
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, "0")}`;
}

/** Where a position on the joined timeline falls: the part and the offset inside it. */
export function joinedTarget(position: number, durations: number[]): { part: number; offset: number } {
  let rest = Math.max(0, position);
  const last = durations.length - 1;
  for (let i = 0; i < last; i++) {
    if (rest < durations[i]) return { part: i, offset: rest };
    rest -= durations[i];
  }
  const d = durations[last];
  return { part: Math.max(0, last), offset: d > 0 ? Math.min(rest, d) : rest };
}

/**
 * The parts' lengths to place a position by while some are not known yet: the rest of the
 * session's own length (`total`) shared evenly among the parts not known, so a seek made before
 * every clip has arrived lands where it would once they have.
 */
export function lengthsForSeek(durations: number[], total: number): number[] {
  const unknown = durations.filter((d) => !(d > 0)).length;
  const known = durations.reduce((a, d) => a + (d > 0 ? d : 0), 0);
  if (unknown === 0 || !(total > known)) return durations;
  const each = (total - known) / unknown;
  return durations.map((d) => (d > 0 ? d : each));
}

/** A clip loaded: its address for the audio element, and its length from its header (0: not known). */
interface Clip {
  src: string;
  secs: number;
}

export function RecordingTape({ noteId, sessionId, totalSecs = 0 }: { noteId?: string; sessionId?: string; totalSecs?: number }) {
  const key = sessionId ?? noteId ?? "";
  const joined = sessionId !== undefined;
  const [paths, setPaths] = useState<string[] | null>(null);
  const [clips, setClips] = useState<Clip[]>([]);
  const [error, setError] = useState("");

  useEffect(() => {
    let current = true;
    const urls: string[] = [];
    setPaths(null);
    setClips([]);
    setError("");
    void (async () => {
      const list = await (joined ? listSessionAudio(key) : listNoteAudio(key)).catch(() => [] as string[]);
      if (!current) return;
      const listed = Array.isArray(list) ? list : [];
      setPaths(listed);
      setClips(listed.map(() => ({ src: "", secs: 0 })));
      for (let i = 0; i < listed.length; i++) {
        try {
          const bytes = await readAudioFile(listed[i]);
          if (!current) return;
          const data = Uint8Array.from(Array.isArray(bytes) ? bytes : []);
          if (data.length === 0) continue;
          const url = URL.createObjectURL(new Blob([data], { type: "audio/wav" }));
          urls.push(url);
          const clip = { src: url, secs: wavSeconds(data) };
          setClips((held) => {
            const next = held.slice();
            next[i] = clip;
            return next;
          });
        } catch (e) {
          if (!current) return;
          setError(errorText(e));
        }
      }
    })();
    return () => {
      current = false;
      for (const u of urls) URL.revokeObjectURL(u);
    };
  }, [key, joined]);

  if (paths === null) return null;
  if (paths.length === 0) {
    if (error) return <p className="tape-note">Could not load audio: {error}</p>;
    return joined ? null : <p className="tape-note">No recording is saved for this note (typed or imported text-only).</p>;
  }
  if (!clips.some((c) => c.src !== "")) return null;
  return (
    <Player
      key={`${key}:${paths.length}`}
      sources={clips.map((c) => c.src)}
      lengths={clips.map((c) => c.secs)}
      joined={joined}
      totalHint={joined ? totalSecs : 0}
    />
  );
}

const RING = 2 * Math.PI * 13;

/**
 * `lengths`: each part's length from its header, as far as known (0: not yet); `totalHint`: the
 * joined timeline's length as the core counts it, shown while some part's length is not known.
 */
function Player({ sources, lengths, joined, totalHint }: { sources: string[]; lengths: number[]; joined: boolean; totalHint: number }) {
  const count = sources.length;
  const audio = useRef<HTMLAudioElement>(null);
  const [part, setPart] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  // Each part's length as a media element read it (0: not yet); until then its header's length counts.
  const [readings, setReadings] = useState<number[]>(() => sources.map(() => 0));
  const durations = readings.map((d, i) => (d > 0 ? d : lengths[i] > 0 ? lengths[i] : 0));
  const [volume, setVolume] = useState(1);
  const [picker, setPicker] = useState(false);
  const wantPlay = useRef(false);
  const pendingOffset = useRef<number | null>(null);
  const pendingPart = useRef<number | null>(null);
  const pickerButton = useRef<HTMLButtonElement>(null);
  const pickerList = useRef<HTMLDivElement>(null);
  const closePicker = useCallback(() => setPicker(false), []);
  useDismiss(picker, closePicker, [pickerButton, pickerList]);

  const setDuration = useCallback((i: number, d: number) => {
    if (!Number.isFinite(d) || d <= 0) return;
    setReadings((held) => {
      if (held[i] === d) return held;
      const next = held.slice();
      next[i] = d;
      return next;
    });
  }, []);

  // A metadata-only probe per loaded clip learns every part's length up front; each clip is
  // probed once, however often the list of sources grows.
  const probes = useRef(new Map<string, HTMLAudioElement>());
  useEffect(() => {
    sources.forEach((src, i) => {
      if (!src || probes.current.has(src)) return;
      const probe = new Audio();
      probe.preload = "metadata";
      probe.onloadedmetadata = () => {
        setDuration(i, probe.duration);
        probe.onloadedmetadata = null;
        probe.removeAttribute("src");
        probe.load();
      };
      probe.src = src;
      probes.current.set(src, probe);
    });
  }, [sources, setDuration]);
  useEffect(() => {
    const held = probes.current;
    return () => {
      for (const p of held.values()) {
        p.onloadedmetadata = null;
        p.removeAttribute("src");
      }
      held.clear();
    };
  }, []);

  // A part that was waiting for its clip starts as soon as the clip arrives.
  useEffect(() => {
    const waiting = pendingPart.current;
    if (waiting !== null && sources[waiting]) {
      pendingPart.current = null;
      wantPlay.current = true;
      pendingOffset.current = 0;
      setPart(waiting);
    }
  }, [sources]);

  useEffect(() => {
    if (audio.current) audio.current.volume = volume;
  }, [volume]);

  const play = () => {
    const el = audio.current;
    if (!el) return;
    el.play().catch(() => {});
  };

  const jump = (target: number, offset: number, andPlay: boolean) => {
    const p = Math.min(Math.max(0, target), count - 1);
    if (andPlay) wantPlay.current = true;
    pendingOffset.current = offset;
    const el = audio.current;
    if (p === part && sources[p] && el) {
      const d = Number.isFinite(el.duration) ? el.duration : durations[p];
      el.currentTime = d > 0 ? Math.min(offset, d) : offset;
      setTime(el.currentTime);
      pendingOffset.current = null;
      if (andPlay) play();
    } else {
      setTime(0);
      setPart(p);
    }
  };

  // Whether the element holds this part's clip. While a part waits for its clip the element still
  // holds the clip before (taking its source away loads nothing), and what that clip reports (its
  // metadata arriving late, its time, its end) is not this part's: taken for it, a seek made while
  // the first clip was still loading landed on that clip and was lost to the part it was meant for.
  const holdsPart = (el: HTMLAudioElement) => sources[part] !== "" && el.getAttribute("src") === sources[part];

  const onLoadedMetadata = () => {
    const el = audio.current;
    if (!el || !holdsPart(el)) return;
    setDuration(part, el.duration);
    el.volume = volume;
    if (pendingOffset.current !== null) {
      const d = el.duration;
      el.currentTime = Number.isFinite(d) && d > 0 ? Math.min(pendingOffset.current, d) : pendingOffset.current;
      setTime(el.currentTime);
      pendingOffset.current = null;
    }
    if (wantPlay.current) {
      wantPlay.current = false;
      play();
    }
  };

  const onEnded = () => {
    if (audio.current && !holdsPart(audio.current)) return;
    for (let i = part + 1; i < count; i++) {
      if (sources[i]) {
        wantPlay.current = true;
        pendingOffset.current = 0;
        setTime(0);
        setPart(i);
        return;
      }
    }
    if (part + 1 < count) {
      pendingPart.current = part + 1;
      return;
    }
    setPlaying(false);
    wantPlay.current = false;
  };

  const before = joined ? durations.slice(0, part).reduce((a, b) => a + b, 0) : 0;
  const position = before + time;
  const summed = durations.reduce((a, b) => a + b, 0);
  const allKnown = durations.every((d) => d > 0);
  const total = joined ? (allKnown ? summed : Math.max(summed, totalHint)) : durations[part];
  const progress = total > 0 ? Math.min(1, position / total) : 0;

  const toggle = () => {
    const el = audio.current;
    if (!el) return;
    if (playing) el.pause();
    else {
      wantPlay.current = true;
      if (sources[part]) play();
    }
  };

  const seek = (value: number) => {
    if (joined && count > 1) {
      const t = joinedTarget(value, lengthsForSeek(durations, totalHint));
      jump(t.part, t.offset, playing);
    } else {
      const el = audio.current;
      if (el && sources[part]) {
        el.currentTime = value;
        setTime(value);
      }
    }
  };

  return (
    <div className="tape" role="group" aria-label="Recording">
      {/* The tip is drawn here, not left to a title: the window's web engine keeps a shown tooltip's
          text while the pointer stays, and said "Play" over the pause face once pressed. */}
      <button type="button" className="tape-play" aria-label={playing ? "Pause" : "Play"} onClick={toggle}>
        <svg viewBox="0 0 40 40" width="40" height="40" aria-hidden="true">
          <circle cx="20" cy="20" r="13" className="tape-ring-track" />
          <circle
            cx="20"
            cy="20"
            r="13"
            className="tape-ring"
            transform="rotate(-90 20 20)"
            strokeDasharray={`${Math.max(progress, 0.012) * RING} ${RING}`}
          />
          {playing ? (
            <g className="tape-face">
              <rect x="15.5" y="14" width="3" height="12" rx="1" />
              <rect x="21.5" y="14" width="3" height="12" rx="1" />
            </g>
          ) : (
            <path className="tape-face" d="M17 13.5 L27 20 L17 26.5 Z" />
          )}
        </svg>
        <span className="tape-tip" aria-hidden="true">
          {playing ? "Pause" : "Play"}
        </span>
      </button>
      <input
        type="range"
        className="tape-seek"
        aria-label="Recording position"
        min={0}
        max={total > 0 ? total : 0}
        step={0.01}
        value={Math.min(position, total > 0 ? total : 0)}
        style={{ ["--fill" as string]: `${progress * 100}%` }}
        onChange={(e) => seek(Number(e.target.value))}
      />
      <span className="tape-time" aria-live="off">
        {playTime(position)} / {playTime(total)}
      </span>
      {!joined && count > 1 ? (
        <span className="tape-parts">
          <button ref={pickerButton} type="button" className="tape-part-btn" aria-haspopup="listbox" aria-expanded={picker} onClick={() => setPicker((o) => !o)}>
            Part {part + 1} of {count}
          </button>
          {picker ? (
            <div ref={pickerList} className="tape-part-list" role="listbox" aria-label="Parts">
              {sources.map((_, i) => (
                <button
                  key={i}
                  type="button"
                  role="option"
                  aria-selected={i === part}
                  onClick={() => {
                    setPicker(false);
                    jump(i, 0, false);
                  }}
                >
                  {i + 1}
                </button>
              ))}
            </div>
          ) : null}
        </span>
      ) : null}
      <span className="tape-volume">
        <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
          <path d="M4 9h4l5-4v14l-5-4H4z" fill="currentColor" />
          {volume > 0 ? <path d="M16 8.5a5 5 0 0 1 0 7" fill="none" stroke="currentColor" strokeWidth="1.8" /> : null}
        </svg>
        <input type="range" aria-label="Volume" min={0} max={1} step={0.01} value={volume} onChange={(e) => setVolume(Number(e.target.value))} />
      </span>
      <audio
        ref={audio}
        src={sources[part] || undefined}
        preload="auto"
        onLoadedMetadata={onLoadedMetadata}
        onTimeUpdate={() => {
          const el = audio.current;
          if (el && holdsPart(el)) setTime(el.currentTime);
        }}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={onEnded}
      />
    </div>
  );
}
