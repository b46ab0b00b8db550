import type { Translate } from "../i18n/translate";
import { knownProgramText, programText } from "../i18n/programTexts";
import { connectionStore } from "../ipc/stores/connectionStore";

// Every failed command reaches the user through this one function (with the `t` of the current
// language), so the same back-end error reads the same everywhere: a sentence in the user's
// language, with the program's own detail on a second line where there is one.

const kCodeKeys: Record<string, string> = {
  emptyProjectName: "error.emptyProjectName",
  projectDirExists: "error.projectDirExists",
  presetNotFound: "error.presetNotFound",
  builtinNotEditable: "error.builtinNotEditable",
  builtinNotDeletable: "error.builtinNotDeletable",
  invalidPresetPath: "error.invalidPresetPath",
  io: "error.io",
  json: "error.json",
  db: "error.db",
  migrationConflict: "error.migrationConflict",
  trash: "error.trash",
  eject: "error.eject",
  other: "error.other",
  ownerClaimRolledBack: "error.other",
};

// Messages of older back ends that carry no code. A form ending in ":" is a prefix followed by
// the detail; the others must match whole.
const kLegacyForms: [string, string][] = [
  ["项目名称不能为空", "error.emptyProjectName"],
  ["已存在同名项目文件夹", "error.projectDirExists"],
  ["预设不存在", "error.presetNotFound"],
  ["内置预设不可修改", "error.builtinNotEditable"],
  ["内置预设不可删除", "error.builtinNotDeletable"],
  ["预设路径不安全:", "error.invalidPresetPath"],
  ["文件操作失败:", "error.io"],
  ["数据解析失败:", "error.json"],
  ["数据库操作失败:", "error.db"],
  ["旧版数据迁移存在冲突:", "error.migrationConflict"],
  ["移入系统回收站失败:", "error.trash"],
  ["移入废纸篓失败:", "error.trash"],
  ["弹出失败:", "error.eject"],
  ["没有可以显示文件的文件管理器", "error.noFileManager"],
  // The program's refusals of a chosen or typed folder; the path follows the form.
  ["文件夹路径不能为空", "error.folderEmpty"],
  ["文件夹路径必须是绝对路径:", "error.folderNotAbsolute"],
  ["文件夹路径不能包含 . 或 .. 段:", "error.folderDotSegment"],
  ["文件夹不存在:", "error.folderMissing"],
  ["所选路径不是文件夹:", "error.folderNotDirectory"],
  ["所选文件夹是符号链接:", "error.folderIsLink"],
  ["所选路径不是有效的 UTF-8 文本，无法使用", "error.folderNotText"],
];

// The program's refusals to act on a stored task it cannot read or does not know: the whole
// sentence has words of the page (the task's card already shows its id).
const kTaskRefusals: { pattern: RegExp; key: string }[] = [
  { pattern: /^这条传输任务记录无法读取，已原样保留，不能继续操作：/, key: "error.taskUnreadable" },
  { pattern: /^这条本地归档记录无法读取，已原样保留，不能重试$/, key: "error.taskUnreadable" },
  { pattern: /^找不到传输任务$/, key: "error.taskNotFound" },
];

// The bridge's own refusals and the browser's words for a lost connection are not the program's
// sentences: they are recognised by their fixed form and told in the user's language. The
// command's name, where the form carries one, stays as the diagnostic line.
const kBridgeForms: { pattern: RegExp; key: string; wholeTextAsDetail?: boolean }[] = [
  { pattern: /^Command (\S+) not found$/, key: "error.unavailable" },
  { pattern: /^(\S+) not allowed\. Permissions associated with this command: /, key: "error.unavailable" },
  { pattern: /^no dialog available(?::|$)/, key: "error.noDialog" },
  { pattern: /^当前页面不在凯林程序中运行，无法执行 (\S+)$/, key: "error.outsideProgram" },
  // A page whose session the program no longer knows (it was started again) is refused as
  // "Forbidden": the program answers, only not this page.
  { pattern: /^Forbidden$/, key: "error.pageReplaced" },
  // Chromium, Firefox and WebKit say a failed request (program stopped, connection lost) each in
  // their own way.
  { pattern: /^(?:Failed to fetch|NetworkError when attempting to fetch resource\.?|Load failed)$/, key: "error.notAnswering" },
  // Arguments the program could not read: a fault of this page, kept whole for support.
  {
    pattern: /^(?:invalid args `|command \S+ missing required key |state `\S+` is not managed |the IPC call's body is not JSON)/,
    key: "error.other",
    wholeTextAsDetail: true,
  },
];

// The text that says a page module could not be fetched (the program stopped or restarted while
// that page had not been opened yet).
export function isChunkLoadError(error: unknown): boolean {
  return /dynamically imported module|Importing a module script failed|error loading dynamically imported module|^Unable to preload CSS for /i.test(
    errorText(error),
  );
}

// A refusal meaning that the program has no folder dialog (it runs without a window): the page
// then offers a path field instead.
export function isNoDialogError(error: unknown): boolean {
  return /^no dialog available(?::|$)/.test(errorText(error));
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain conversion
  }
  return String(error);
}

function withDetails(t: Translate, key: string, details: string | null): string {
  const head = t(key);
  return details ? `${head}\n${t("error.details", { details })}` : head;
}

// The program's refusals of a folder on a disk it cannot prove to be physical (a virtual machine's
// own disk, a disk image) name what is wrong, not where to go, and the program cannot name another
// disk itself: wherever one is told, the way on follows.
const kPhysicalDiskRefusals = ["系统未能证明目标背后存在实体存储设备", "磁盘镜像或虚拟磁盘不能作为独立物理副本"];

function isPhysicalDiskRefusal(error: unknown): boolean {
  const details = error !== null && typeof error === "object" ? (error as { details?: unknown }).details : undefined;
  const text = errorText(error) + (typeof details === "string" ? `\n${details}` : "");
  return kPhysicalDiskRefusals.some((refusal) => text.includes(refusal));
}

export function formatError(error: unknown, t: Translate): string {
  const told = toldError(error, t);
  return isPhysicalDiskRefusal(error) ? `${told}\n${t("error.physicalDiskWayOn")}` : told;
}

function toldError(error: unknown, t: Translate): string {
  const text = errorText(error);
  if (text.includes("[KELVARIN_SMB_PROTOCOL_REQUIRED]")) return t("storage.smbProtocolRequired");
  if (text.includes("[KELVARIN_REPORT_ATOMIC_UNSUPPORTED]")) return t("report.atomicUnsupported");

  if (error !== null && typeof error === "object" && typeof (error as { code?: unknown }).code === "string") {
    const { code, details, message } = error as { code: string; details?: unknown; message?: unknown };
    for (const { pattern, key } of kTaskRefusals) {
      if (typeof message === "string" && pattern.test(message)) return t(key);
    }
    // A file operation's own sentence (a disk that did not answer, a folder that went away) says
    // what happened and what to do better than the general words of its kind.
    if (typeof details === "string") {
      const told = knownProgramText(details, t);
      if (told !== null) return told;
    }
    const key = kCodeKeys[code] ?? "error.other";
    // The program's own sentence of a form the page knows is told whole in the user's language.
    if (key === "error.other" && typeof message === "string") {
      const told = knownProgramText(message, t);
      if (told !== null) return told;
      const legacy = legacyText(message, t);
      if (legacy !== null) return legacy;
    }
    const detailLine =
      typeof details === "string" && details !== ""
        ? details
        : key === "error.other" && typeof message === "string" && message !== ""
          ? message
          : null;
    return withDetails(t, key, detailLine);
  }

  for (const { pattern, key, wholeTextAsDetail } of kBridgeForms) {
    const match = pattern.exec(text);
    if (match) return withDetails(t, notAnsweringNow(key), wholeTextAsDetail ? text : (match[1] ?? null));
  }
  if (isChunkLoadError(error)) return t(notAnsweringNow("error.notAnswering"));

  return legacyText(text, t) ?? programText(text, t);
}

// Nothing answered a request: while a program started again answers in place of this page's, what
// is true is that this page belongs to the run before, not that nothing answers.
function notAnsweringNow(key: string): string {
  return key === "error.notAnswering" && connectionStore.get() === "replaced" ? "error.pageReplaced" : key;
}

function legacyText(text: string, t: Translate): string | null {
  for (const [form, key] of kLegacyForms) {
    if (form.endsWith(":") ? text.startsWith(form) : text === form) {
      const rest = text.slice(form.length);
      // A detail that is the program's own sentence says what happened, as a coded error's does.
      const told = rest === "" ? null : knownProgramText(rest, t);
      return told ?? withDetails(t, key, rest === "" ? null : rest);
    }
  }
  return null;
}

// A plan that the program refuses because the card or the project moved on since it was made:
// the ingest page then asks for a fresh plan instead of showing an error.
export function isStalePlanError(error: unknown): boolean {
  const text = errorText(error);
  return text.includes("重新扫描") || text.includes("重新确认") || text.includes("发生了变化");
}
