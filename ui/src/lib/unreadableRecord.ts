import type { Translate } from "../i18n/translate";

// The state the program lists a stored task record in when it could not read it: shown under
// its id, never as a task that ended, and nothing can be done with it here.
export const kUnreadableState = "unreadable";

// The program's words for a record stored under another task's id.
const kOtherIdTexts = ["传输任务记录 ID 不一致", "本地归档记录 ID 不一致"];

// Why a stored record could not be read, in the interface's language where the program's words
// have a text here; the reader's own detail (what the parser met) is kept as it came, without
// the program's heading of a parse or catalogue failure, which only repeats what the page says.
export function unreadableReason(t: Translate, message: unknown): string {
  // The sentence a report's warning starts with says what the page says already.
  const text = (typeof message === "string" ? message : "").replace(/^这条任务记录无法读取，已原样保留：/, "");
  if (kOtherIdTexts.includes(text)) return t("record.otherId");
  const detail = /^(?:数据解析失败|数据库操作失败):\s*(.*)$/s.exec(text)?.[1] ?? text;
  return detail === "" ? "" : t("error.details", { details: detail });
}
