import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { crc32, makeZip, zipEntryName } from "../core/zip";
import {
  buildPackZip,
  noteMailBody,
  noteMailFailedText,
  noteMailto,
  packEmailedText,
  packMailFailedText,
  packMailto,
  packSavedText,
  recordingPartName,
  savedText,
} from "../views/notes/shareRules";
import { installFakeCore, type FakeCore } from "./fakeCore";

let dir = "";
let core: FakeCore;
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "vorda-zip-"));
  core = installFakeCore();
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));
beforeEach(() => {
  core.calls.length = 0;
  core.answers.clear();
});

const bytes = (text: string) => new TextEncoder().encode(text);

/** Writes the archive and answers unzip's test of it and its listing. */
function unzip(zip: Uint8Array, name: string) {
  const file = join(dir, name);
  writeFileSync(file, zip);
  const test = execFileSync("unzip", ["-t", file], { encoding: "utf8" });
  // bsdtar reads names by the archive's UTF-8 flag (Debian's unzip reads them in the old DOS code page).
  const names = execFileSync("bsdtar", ["-tf", file], { encoding: "utf8" }).split("\n").filter((l) => l !== "");
  return { file, test, names };
}

describe("zip", () => {
  it("one 5-byte file is 22 + (30 + n) + 5 + (46 + n) bytes, and unzip reads it back", () => {
    const zip = makeZip([{ name: "hello.txt", data: bytes("hello") }]);
    const n = "hello.txt".length;
    expect(zip.length).toBe(22 + (30 + n) + 5 + (46 + n));
    expect(crc32(bytes("hello"))).toBe(0x3610a686);
    const view = new DataView(zip.buffer);
    expect(view.getUint32(14, true)).toBe(0x3610a686);
    expect([view.getUint32(18, true), view.getUint32(22, true)]).toEqual([5, 5]);
    const { file, test, names } = unzip(zip, "one.zip");
    expect(test).toContain("No errors detected");
    expect(names).toEqual(["hello.txt"]);
    expect(execFileSync("unzip", ["-p", file, "hello.txt"], { encoding: "utf8" })).toBe("hello");
  });

  it("entry names stay inside the archive's folder", () => {
    const cases: Array<[string, string]> = [
      ["pack/../../etc/passwd", "pack/etc/passwd"],
      ["\\\\server\\share\\a.txt", "server/share/a.txt"],
      ["/abs/./b.txt", "abs/b.txt"],
      ["folder/", ""],
      ["..", ""],
      ["", ""],
      ["notes/ä ö.md", "notes/ä ö.md"],
    ];
    for (const [raw, kept] of cases) expect(zipEntryName(raw), raw).toBe(kept);
    const zip = makeZip([
      { name: "../evil.txt", data: bytes("x") },
      { name: "dir/", data: bytes("") },
      { name: "notes/ä ö.md", data: bytes("# hi") },
    ]);
    const { test, names } = unzip(zip, "names.zip");
    expect(test).toContain("No errors detected");
    expect(names).toEqual(["evil.txt", "notes/ä ö.md"]);
  });
});

describe("meeting pack zip", () => {
  const wav = (k: number) => Array.from({ length: 44 + k }, (_, i) => (i * 7 + k) & 0xff);

  it("takes the note's clips when the manifest lists no audio, numbered under the folder", async () => {
    core.answers.set("export_note_pack_manifest", () => ({
      title: "Roof call",
      folder_name: "Roof-call",
      zip_name: "",
      subject: "Roof call",
      email_body: "Notes attached.",
      files: [
        { path: "note.md", text: "# Roof call" },
        { path: "transcript.txt", text: "[You] hello" },
      ],
      audio_paths: ["  "],
    }));
    core.answers.set("list_note_audio", () => ["/a/1.wav", "/a/2.wav", "/a/3.wav"]);
    core.answers.set("read_audio_file", (args) => wav(String(args.path).length));
    const pack = await buildPackZip("n1");
    expect(pack.zipName).toBe("Roof-call.zip");
    const { test, names } = unzip(pack.bytes, "pack.zip");
    expect(test).toContain("No errors detected");
    expect(names).toEqual([
      "Roof-call/note.md",
      "Roof-call/transcript.txt",
      "Roof-call/recording/part-001.wav",
      "Roof-call/recording/part-002.wav",
      "Roof-call/recording/part-003.wav",
    ]);
  });

  it("leaves out a clip that fails or is empty without reusing its number; the folder defaults", async () => {
    core.answers.set("export_note_pack_manifest", () => ({ files: [], audio_paths: ["/a/1.wav", "/a/2.wav", "/a/3.wav"], zip_name: "x.zip" }));
    core.answers.set("read_audio_file", (args) => {
      if (args.path === "/a/1.wav") throw "audio not found: /a/1.wav";
      if (args.path === "/a/2.wav") return [];
      return wav(1);
    });
    const pack = await buildPackZip("n1");
    expect(pack.zipName).toBe("x.zip");
    expect(unzip(pack.bytes, "gaps.zip").names).toEqual(["vorda-meeting/recording/part-003.wav"]);
    expect(core.callsOf("list_note_audio")).toEqual([]);
    expect(recordingPartName(12)).toBe("recording/part-012.wav");
  });
});

describe("mail", () => {
  it("a 1,600-character note goes in whole; at 1,601 the notice and the first 700 characters", () => {
    const whole = "é".repeat(1600);
    expect(noteMailBody(whole)).toBe(whole);
    const long = "a".repeat(700) + "b".repeat(901);
    expect(noteMailBody(long)).toBe(`The full note is on your clipboard — paste it below.\n\n---\n\n${"a".repeat(700)}…`);
    expect(noteMailto("Roof & gutter", "# Hi?")).toBe("mailto:inbox?subject=Roof%20%26%20gutter&body=%23%20Hi%3F");
  });

  it("the save message names the folder the file went to when it is not Downloads", () => {
    const cases: Array<[{ path: string; isDownloads: boolean } | null, string]> = [
      [{ path: "/home/ann/Downloads", isDownloads: true }, "Saved roof.md (check your Downloads folder)."],
      [{ path: "/home/ann", isDownloads: false }, "Saved roof.md to /home/ann."],
      [null, "Saved roof.md (check your Downloads folder)."],
    ];
    for (const [folder, text] of cases) expect(savedText("roof.md", folder)).toBe(text);
  });

  it("the pack mail and its message name the folder the zip went to when it is not Downloads", () => {
    const cases: Array<[{ path: string; isDownloads: boolean } | null, string, string]> = [
      [null, "The zip is in your Downloads folder — attach it to this email.", "Opened email. Attach the zip from Downloads."],
      [{ path: "/home/ann/Downloads", isDownloads: true }, "The zip is in your Downloads folder — attach it to this email.", "Opened email. Attach the zip from Downloads."],
      [{ path: "/home/ann", isDownloads: false }, "The zip is in /home/ann — attach it to this email.", "Opened email. Attach the zip from /home/ann."],
    ];
    for (const [folder, line, message] of cases) {
      expect(decodeURIComponent(packMailto("S", "Body", folder).split("&body=")[1])).toBe(`Body\n${line}\n`);
      expect(packEmailedText(folder)).toBe(message);
    }
    expect(decodeURIComponent(packMailto("S", "Body").split("&body=")[1])).toBe(
      "Body\nThe zip is in your Downloads folder — attach it to this email.\n",
    );
  });

  it("when no email program opens, the message says so and where the zip or the note is", () => {
    const cases: Array<[{ path: string; isDownloads: boolean } | null, string]> = [
      [null, "Couldn't open an email program. The zip is in your Downloads folder — attach it to an email."],
      [{ path: "/home/ann/Downloads", isDownloads: true }, "Couldn't open an email program. The zip is in your Downloads folder — attach it to an email."],
      [{ path: "/home/ann", isDownloads: false }, "Couldn't open an email program. The zip is in /home/ann — attach it to an email."],
    ];
    for (const [folder, message] of cases) expect(packMailFailedText(folder)).toBe(message);
    expect(noteMailFailedText(true)).toBe("Couldn't open an email program. The note is on your clipboard — paste it into an email.");
    expect(noteMailFailedText(false)).toBe("Couldn't open an email program. Try Save .md file instead.");
  });

  it("a saved pack folder that no program could open is named with its place", () => {
    const pack = { folder_name: "roof-pack", path: "/home/ann/Downloads/roof-pack", files: ["note.md", "transcript.md"] };
    expect(packSavedText(pack, true)).toBe("Saved roof-pack (2 files).");
    expect(packSavedText(pack, false)).toBe("Saved roof-pack (2 files) at /home/ann/Downloads/roof-pack — no program could open the folder.");
  });
});
