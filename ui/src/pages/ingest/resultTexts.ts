import type { Translate } from "../../i18n/translate";

// The program keeps a copy's verification summary and eject note as Chinese sentences (they are
// stored with the record as written). Those of a known form are shown in the user's language;
// anything else (a system's own error text) is shown as it came.

const kMode = "(完整校验|快速校验)";
const modeKey = (mode: string) => (mode === "完整校验" ? "result.verifyFull" : "result.verifyQuick");

const kSummaryForms: { pattern: RegExp; say: (t: Translate, m: RegExpMatchArray) => string }[] = [
  { pattern: /^未校验$/, say: (t) => t("result.notVerified") },
  {
    pattern: new RegExp(`^${kMode}中途取消\\(已校验 (\\d+) 文件\\)$`),
    say: (t, m) => t("result.verifyCancelled", { mode: t(modeKey(m[1])), n: Number(m[2]) }),
  },
  {
    pattern: new RegExp(`^${kMode}发现 (\\d+) 个问题\\(共 (\\d+) 文件\\)$`),
    say: (t, m) => t("result.verifyIssues", { mode: t(modeKey(m[1])), issues: Number(m[2]), n: Number(m[3]) }),
  },
  {
    pattern: new RegExp(`^${kMode}未覆盖全部文件:(\\d+) 个文件没有拷到这里\\(已校验 (\\d+) 文件\\)$`),
    say: (t, m) => t("result.verifyIncomplete", { mode: t(modeKey(m[1])), n: Number(m[2]), verified: Number(m[3]) }),
  },
  {
    pattern: new RegExp(`^${kMode}通过\\((\\d+) 文件\\)(\\(存储设备不支持不缓存 I/O,本次可能包含缓存读取\\))?$`),
    say: (t, m) =>
      t("result.verifyPassed", { mode: t(modeKey(m[1])), n: Number(m[2]) }) + (m[3] ? ` ${t("result.verifyMayBeCached")}` : ""),
  },
];

export function verifySummaryText(t: Translate, stored: string): string {
  for (const form of kSummaryForms) {
    const match = stored.match(form.pattern);
    if (match) return form.say(t, match);
  }
  return stored;
}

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
  return { text: t("result.ejectRefused"), detail: stored };
}
