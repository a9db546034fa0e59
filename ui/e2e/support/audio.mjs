// Sound files for page tests that use the microphone: spoken words made by espeak-ng and shaped by
// sox into a WAV as long as the test, which Chromium plays as its fake microphone
// (`micArgs(file)`; Chromium loops the file). Speech rather than tones, because the noise
// suppression and gain control of a microphone track fade a steady tone away.

import { spawn, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { untilTrue } from "../harness.mjs";

function run(program, args) {
  const r = spawnSync(program, args, { encoding: "utf8" });
  if (r.error) throw new Error(`${program} could not run (${r.error.message}); scripts/setup installs it`);
  if (r.status !== 0) throw new Error(`${program} ${args.join(" ")} failed: ${r.stderr || r.stdout}`);
  return r.stdout;
}

/**
 * Writes `file`: `text` spoken by espeak-ng, each saying followed by `gapSecs` of silence, repeated
 * until the file is `seconds` long (cut there), as 16-bit mono WAV at `rate` Hz. With an empty text
 * the file is digital silence. Answers the file's path.
 */
export function makeSpeechWav(file, { text, seconds, gapSecs = 1, rate = 48000, voice = "en-us", wordsPerMinute = 150 }) {
  if (!(seconds > 0)) throw new Error("makeSpeechWav needs a length in seconds");
  const format = ["-r", String(rate), "-c", "1", "-b", "16", "-e", "signed-integer"];
  if (!text) {
    run("sox", ["-n", ...format, file, "trim", "0", String(seconds)]);
    return file;
  }
  const work = mkdtempSync(join(tmpdir(), "vorda-speech-"));
  try {
    const said = join(work, "said.wav");
    run("espeak-ng", ["-v", voice, "-s", String(wordsPerMinute), "-w", said, text]);
    const once = join(work, "once.wav");
    run("sox", [said, ...format, once, "pad", "0", String(gapSecs)]);
    const onceSecs = Number(run("soxi", ["-D", once]).trim());
    if (!(onceSecs > 0)) throw new Error(`espeak-ng made no sound for ${JSON.stringify(text)}`);
    const repeats = Math.max(0, Math.ceil(seconds / onceSecs) - 1);
    run("sox", [once, file, "repeat", String(repeats), "trim", "0", String(seconds)]);
    return file;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** The header of a 16-bit PCM WAV file: {rate, channels, bits, seconds}. */
export function wavInfo(file) {
  const b = readFileSync(file);
  if (b.toString("ascii", 0, 4) !== "RIFF" || b.toString("ascii", 8, 12) !== "WAVE") throw new Error(`${file} is no WAV file`);
  let at = 12;
  let fmt = null;
  while (at + 8 <= b.length) {
    const id = b.toString("ascii", at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === "fmt ") fmt = { channels: b.readUInt16LE(at + 10), rate: b.readUInt32LE(at + 12), bits: b.readUInt16LE(at + 22) };
    if (id === "data" && fmt) return { ...fmt, seconds: size / (fmt.rate * fmt.channels * (fmt.bits / 8)) };
    at += 8 + size + (size % 2);
  }
  throw new Error(`${file} has no data chunk`);
}

/** Chromium switches that make `file` the microphone and grant every page its use without asking. */
export function micArgs(file) {
  return ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${file}`];
}

/**
 * Puts the fake speech engine (tests/fakes' whisper-cli, built beside vorda-dev) and a stand-in
 * model into the data folder of a core from `startCore`, so starting a live session finds the
 * speech engine installed instead of downloading it.
 */
export function installFakeSpeechEngine(core) {
  const fake = join(dirname(process.env.VORDA_DEV ?? ""), "fakes", "whisper_cli");
  if (!existsSync(fake)) throw new Error(`no fake whisper-cli at ${fake}: build the tests first`);
  const data = join(core.home, "appdata", "app.vorda");
  // The speech engine's own folder of bin/, where its installer puts it.
  const engine = join(data, "bin", "whisper");
  mkdirSync(engine, { recursive: true });
  mkdirSync(join(data, "models"), { recursive: true });
  copyFileSync(fake, join(engine, "whisper-cli"));
  chmodSync(join(engine, "whisper-cli"), 0o755);
  writeFileSync(join(data, "models", "ggml-large-v3-turbo.bin"), "stand-in model");
}

/**
 * A PulseAudio daemon of the test's own (`pulseaudio` from scripts/setup) with one microphone: a
 * pipe source named "testmic" whose description is "Test Microphone", the way a desktop shows a
 * microphone's description and keeps its name apart. Answers {server, stop()}: `server` is the value
 * for PULSE_SERVER, which a core or a browser started afterwards must have in its environment.
 * With `{microphone: false}` the daemon has no microphone at all, only a speaker (a null sink) and
 * its monitor, as on many desktops and every server.
 */
export async function startPulse({ microphone = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "vorda-pulse-"));
  chmodSync(dir, 0o700);
  const env = { ...process.env, XDG_RUNTIME_DIR: dir, HOME: dir };
  for (const k of ["PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_SINK", "PULSE_SOURCE"]) delete env[k];
  const args = [
    "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--system=no", "--high-priority=no", "--realtime=no", "--disable-shm=yes",
    "-L", "module-native-protocol-unix auth-anonymous=1",
    "-L",
    microphone
      ? `module-pipe-source source_name=testmic file=${join(dir, "mic.fifo")} format=s16le rate=48000 channels=2 source_properties='device.description="Test Microphone"'`
      : "module-null-sink sink_name=speakers",
  ];
  const daemon = spawn("pulseaudio", args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  daemon.stderr.on("data", (d) => (log += d));
  const socket = join(dir, "pulse", "native");
  const server = `unix:${socket}`;
  await untilTrue(() => {
    if (daemon.exitCode !== null) throw new Error("pulseaudio ended at once (scripts/setup installs it)");
    return existsSync(socket) && spawnSync("pactl", ["info"], { env: { ...env, PULSE_SERVER: server } }).status === 0;
  }, "pulseaudio to come up").catch((e) => {
    daemon.kill("SIGKILL");
    throw new Error(`${e.message}: ${log}`);
  });
  return {
    server,
    async stop() {
      daemon.kill("SIGTERM");
      await new Promise((r) => (daemon.exitCode !== null ? r() : daemon.once("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
