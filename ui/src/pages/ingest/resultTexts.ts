import type { Translate } from "../../i18n/translate";
import type { FailedFile } from "../../ipc/types";

import { knownProgramText } from "../../i18n/programTexts";

// The program keeps a copy's eject note as a Chinese sentence (stored with the record as
// written). The program's own sentences are shown in the user's language (see programTexts.ts);
// anything else (a system's own error text) is shown as it came. Verification summaries are told
// by the program's text table.

// An eject note: a sentence of the program's in the user's language, with its reason for a
// refused eject (a card still in use) said whole; a system's refusal an earlier build kept is told
// as one line with the system's words kept as the detail.
export function ejectNoteText(t: Translate, stored: string): { text: string; detail: string | null } {
  const system = stored.replace(/^弹出失败[:：]\s*/, "");
  const told = system === "" ? null : knownProgramText(system, t);
  if (told !== null) return { text: told, detail: null };
  // Earlier builds kept the system's words for a card unmounted before its eject: nothing was left
  // to eject, which is no refusal.
  if (kNotMounted.test(system)) return { text: t("program.eject.noLongerMounted"), detail: null };
  return { text: t("result.ejectRefused"), detail: system === "" ? null : system };
}

const kNotMounted = /\bnot mounted\b/i;

// A failed copy's failures that leave a file it wrote under its final name: a copy its read-back
// found different, cut short or unreadable, a damaged copy a later run could not prove its own or
// could not move, and the first of two different reads of the card, which a run keeps. Nothing
// else a failure names stands at a final name (an unfinished write stays under a temporary one
// until the recovery check names it; the card's own recheck names the clip by its path on the card).
const kReadTwice = /^(?:卡里的|源文件)“.*”两次读出的内容不同，/s;
const kLeftUnderFinalName = [/^内容不符:/, /^字节数不符:/, /^重读失败:/, /^“.*”在上次校验不符之后又有变化，/s, /^没能把校验不符的“/, kReadTwice];

export function filesLeftUnderFinalNames(failed: FailedFile[]): FailedFile[] {
  return failed.filter((file) => file.relPath !== "" && kLeftUnderFinalName.some((form) => form.test(file.reason)));
}

// Whether a failure keeps the first of two different reads of the source under its own name.
export const keepsFirstOfTwoReads = (file: FailedFile): boolean => kReadTwice.test(file.reason);
