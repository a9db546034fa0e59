// A zip archive of stored (uncompressed) entries, written in the page: the meeting pack's download.

export interface ZipEntry {
  name: string;
  data: Uint8Array;
}

let table: Uint32Array | null = null;

function crcTable(): Uint32Array {
  if (table) return table;
  table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
}

/** The CRC-32 of the zip format. */
export function crc32(data: Uint8Array): number {
  const t = crcTable();
  let c = 0xffffffff;
  for (let i = 0; i < data.length; i++) c = t[(c ^ data[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/**
 * The entry's name inside the archive: back slashes read as slashes, and empty, "." and ".." parts
 * dropped, so no entry can leave the folder it is unpacked into. Empty when nothing is left or the
 * name ends in a slash (a folder, which is skipped).
 */
export function zipEntryName(name: string): string {
  const slashed = String(name ?? "").replace(/\\/g, "/");
  if (slashed.endsWith("/")) return "";
  return slashed
    .split("/")
    .filter((p) => p !== "" && p !== "." && p !== "..")
    .join("/");
}

// Names are UTF-8; an archive with a non-ASCII name says so (general-purpose flag bit 11), or
// unzip tools would read the name in their old code page. Plain ASCII archives carry no flag.
const UTF8_NAME = 0x0800;

/** The archive's bytes; entries whose name is empty or a folder are left out. */
export function makeZip(entries: readonly ZipEntry[]): Uint8Array {
  const encoder = new TextEncoder();
  const kept = entries
    .map((e) => {
      const name = encoder.encode(zipEntryName(e.name));
      return { name, data: e.data, crc: 0, offset: 0, flags: name.some((b) => b >= 0x80) ? UTF8_NAME : 0 };
    })
    .filter((e) => e.name.length > 0);
  let size = 22;
  for (const e of kept) size += 30 + e.name.length + e.data.length + 46 + e.name.length;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (v: number) => {
    view.setUint16(at, v, true);
    at += 2;
  };
  const u32 = (v: number) => {
    view.setUint32(at, v >>> 0, true);
    at += 4;
  };
  const bytes = (b: Uint8Array) => {
    out.set(b, at);
    at += b.length;
  };

  for (const e of kept) {
    e.crc = crc32(e.data);
    e.offset = at;
    u32(0x04034b50);
    u16(20); // version needed
    u16(e.flags);
    u16(0); // stored
    u16(0); // time
    u16(0); // date
    u32(e.crc);
    u32(e.data.length);
    u32(e.data.length);
    u16(e.name.length);
    u16(0); // extra
    bytes(e.name);
    bytes(e.data);
  }
  const directory = at;
  for (const e of kept) {
    u32(0x02014b50);
    u16(20); // made by
    u16(20); // needed
    u16(e.flags);
    u16(0);
    u16(0);
    u16(0);
    u32(e.crc);
    u32(e.data.length);
    u32(e.data.length);
    u16(e.name.length);
    u16(0); // extra
    u16(0); // comment
    u16(0); // disk
    u16(0); // internal attributes
    u32(0); // external attributes
    u32(e.offset);
    bytes(e.name);
  }
  const directorySize = at - directory;
  u32(0x06054b50);
  u16(0);
  u16(0);
  u16(kept.length);
  u16(kept.length);
  u32(directorySize);
  u32(directory);
  u16(0);
  return out;
}
