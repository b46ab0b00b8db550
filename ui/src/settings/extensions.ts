import type { MediaKind } from "../ipc/types";

// Which file extensions count as which medium. Sidecar files that travel with a clip are
// reserved: classifying them on their own would split a clip from its metadata.

export type ExtensionMap = Record<MediaKind, string[]>;
export type ExtensionIssueCode = "invalid" | "tooMany" | "reserved" | "duplicate";
export interface ExtensionIssue {
  code: ExtensionIssueCode;
  extension: string;
}
export type Checked<T> = { ok: true; value: T } | { ok: false; issue: ExtensionIssue };

export const kMediaKinds: MediaKind[] = ["video", "photo", "audio"];

export const kBuiltinExtensions: ExtensionMap = {
  video: ["mp4", "mov", "mxf", "avi", "mts", "m2ts", "m4v", "mpg", "mpeg", "braw", "r3d", "crm", "insv", "360"],
  photo: [
    "jpg", "jpeg", "png", "heic", "heif", "dng", "arw", "cr2", "cr3", "crw", "nef", "nrw", "raf",
    "orf", "rw2", "pef", "gpr", "tif", "tiff", "webp", "insp",
  ],
  audio: ["wav", "mp3", "aac", "m4a", "flac", "ogg", "wma", "aif", "aiff"],
};

export const kReservedExtensions = ["xml", "xmp", "srt", "lrf", "lrv", "thm", "cpi", "bdm", "mpl"];
const kMaxPerList = 128;
const kMaxTotal = 256;

const builtinCopy = (): ExtensionMap => ({
  video: [...kBuiltinExtensions.video],
  photo: [...kBuiltinExtensions.photo],
  audio: [...kBuiltinExtensions.audio],
});

export function normalizeExtension(text: unknown): Checked<string> {
  if (typeof text !== "string") return { ok: false, issue: { code: "invalid", extension: String(text) } };
  const trimmed = text.trim();
  const bare = trimmed.startsWith(".") ? trimmed.slice(1) : trimmed;
  if (!/^[A-Za-z0-9]{1,32}$/.test(bare)) return { ok: false, issue: { code: "invalid", extension: trimmed } };
  return { ok: true, value: bare.toLowerCase() };
}

export function normalizeExtensionList(list: unknown[]): Checked<string[]> {
  if (list.length > kMaxPerList) {
    return { ok: false, issue: { code: "tooMany", extension: String(list.length) } };
  }
  const out: string[] = [];
  for (const entry of list) {
    const one = normalizeExtension(entry);
    if (!one.ok) return one;
    if (!out.includes(one.value)) out.push(one.value);
  }
  return { ok: true, value: out };
}

export function parseExtensionText(text: string): Checked<string[]> {
  if (text.trim() === "") return { ok: true, value: [] };
  const pieces = text.split(/[\s,，;；]+/).filter((piece) => piece !== "");
  return normalizeExtensionList(pieces);
}

export function checkExtensionMap(map: Record<string, unknown>): ExtensionIssue | null {
  const total = kMediaKinds.reduce((sum, kind) => {
    const value = map[kind];
    return sum + (Array.isArray(value) ? value.length : kMaxTotal + 1);
  }, 0);
  if (total > kMaxTotal) return { code: "tooMany", extension: String(total) };
  const owner = new Map<string, MediaKind>();
  for (const kind of kMediaKinds) {
    const value = map[kind];
    if (!Array.isArray(value)) return { code: "invalid", extension: kind };
    const list = normalizeExtensionList(value);
    if (!list.ok) return list.issue;
    for (const ext of list.value) {
      if (kReservedExtensions.includes(ext)) return { code: "reserved", extension: ext };
      const other = owner.get(ext);
      if (other !== undefined && other !== kind) return { code: "duplicate", extension: ext };
      owner.set(ext, kind);
    }
  }
  return null;
}

export function normalizeExtensionMap(value: unknown): ExtensionMap {
  const result = builtinCopy();
  if (value === null || typeof value !== "object" || Array.isArray(value)) return result;
  const stored = value as Record<string, unknown>;
  for (const kind of kMediaKinds) {
    if (!(kind in stored)) continue;
    const entry = stored[kind];
    if (!Array.isArray(entry)) return builtinCopy();
    const list = normalizeExtensionList(entry);
    if (!list.ok) return builtinCopy();
    result[kind] = list.value;
  }
  return checkExtensionMap(result) === null ? result : builtinCopy();
}

export function formatExtensions(list: string[]): string {
  return list.map((ext) => `.${ext}`).join(", ");
}

export function mediaOfExtension(map: ExtensionMap, text: string): MediaKind | null {
  const one = normalizeExtension(text);
  if (!one.ok) return null;
  return kMediaKinds.find((kind) => map[kind].includes(one.value)) ?? null;
}
