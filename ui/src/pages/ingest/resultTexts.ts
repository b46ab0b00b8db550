import type { Translate } from "../../i18n/translate";

// The program keeps a copy's eject note as a Chinese sentence (stored with the record as
// written). Those of a known form are shown in the user's language; anything else (a system's own
// error text) is shown as it came. Verification summaries are told by the program's text table.

const kEjectNotes: Record<string, string> = {
  "已取消,卡未弹出": "result.ejectCancelled",
  "检测到换盘，卡未自动弹出": "result.ejectStorageChanged",
  "有素材或校验产物未完整落定,卡没有自动弹出": "result.ejectIncomplete",
  "没有开校验,卡没有自动弹出——请自己确认素材没问题再拔卡": "result.ejectNoVerify",
  "校验没有全部通过,卡没有自动弹出,素材还在卡上": "result.ejectVerifyFailed",
};

// An eject note: a known sentence in the user's language; any other note is the system's refusal
// to eject, told as one line with the system's words kept as the detail.
export function ejectNoteText(t: Translate, stored: string): { text: string; detail: string | null } {
  const key = kEjectNotes[stored];
  if (key) return { text: t(key), detail: null };
  // The program's own words for the failure ("弹出失败:") are said by the text; the system's stay.
  const system = stored.replace(/^弹出失败[:：]\s*/, "");
  return { text: t("result.ejectRefused"), detail: system === "" ? null : system };
}
