import type { Translate } from "../i18n/translate";

// The state the program lists a stored task record in when it could not read it: shown under
// its id, never as a task that ended, and nothing can be done with it here.
export const kUnreadableState = "unreadable";

// The program's words for a record stored under another task's id.
const kOtherIdTexts = ["传输任务记录 ID 不一致", "本地归档记录 ID 不一致"];

// The catalogue reader's refusal of a stored name this version does not know, and the page's
// key for it; the reader's heading before it names only the column's number.
const kUnknownNames: [RegExp, string][] = [
  [/^Conversion error from type Text at index: \d+, 项目外观 token 不受支持:(.*)$/s, "record.unknownAppearance"],
  [/^Conversion error from type Text at index: \d+, 项目素材组织方式不受支持:(.*)$/s, "record.unknownOrganization"],
];

// An entry of a list the program could not read: only its id and why are known.
export interface UnreadableEntry {
  id: string;
  unreadable: true;
  reason?: string;
}

export function isUnreadableEntry(value: unknown): value is UnreadableEntry {
  return typeof value === "object" && value !== null && (value as { unreadable?: unknown }).unreadable === true;
}

// A list as the program answers it, split into the entries that read and those that did not,
// each kept in its order.
export function splitUnreadable<T>(entries: readonly (T | UnreadableEntry)[]): { readable: T[]; unreadable: UnreadableEntry[] } {
  const readable: T[] = [];
  const unreadable: UnreadableEntry[] = [];
  for (const entry of entries) {
    if (isUnreadableEntry(entry)) unreadable.push(entry);
    else readable.push(entry as T);
  }
  return { readable, unreadable };
}

// Why a stored record could not be read, in the interface's language where the program's words
// have a text here; the reader's own detail (what the parser met) is kept as it came, without
// the program's heading of a parse or catalogue failure, which only repeats what the page says.
export function unreadableReason(t: Translate, message: unknown): string {
  // The sentence a report's warning starts with says what the page says already.
  const text = (typeof message === "string" ? message : "").replace(/^这条任务记录无法读取，已原样保留：/, "");
  if (kOtherIdTexts.includes(text)) return t("record.otherId");
  const detail = /^(?:数据解析失败|数据库操作失败):\s*(.*)$/s.exec(text)?.[1] ?? text;
  for (const [pattern, key] of kUnknownNames) {
    const name = pattern.exec(detail)?.[1];
    if (name !== undefined) return t(key, { name });
  }
  return detail === "" ? "" : t("error.details", { details: detail });
}
