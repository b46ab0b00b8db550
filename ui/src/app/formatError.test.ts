import { describe, expect, it } from "vitest";
import { translatorFor } from "../i18n/translate";
import { connectionStore } from "../ipc/stores/connectionStore";
import { formatError, isStalePlanError } from "./formatError";

const t = translatorFor("zh-CN");
const text = (key: string) => t(key);
const withDetail = (key: string, details: string) => `${t(key)}\n${t("error.details", { details })}`;

describe("formatError", () => {
  const cases: [string, unknown, string][] = [
    ["code io with details", { code: "io", message: "文件操作失败:x", details: "y" }, withDetail("error.io", "y")],
    ["code io without details", { code: "io", message: "文件操作失败:x" }, text("error.io")],
    [
      "code io whose details are a sentence of the program's own, told whole",
      { code: "io", message: "文件操作失败:存储卡 /media/A001 在 8 秒内没有响应，请检查它所在的磁盘或共享", details: "存储卡 /media/A001 在 8 秒内没有响应，请检查它所在的磁盘或共享" },
      "存储卡 /media/A001 在 8 秒内没有响应，请检查它所在的磁盘或共享",
    ],
    ["legacy prefix with rest", "文件操作失败:x", withDetail("error.io", "x")],
    ["legacy prefix alone", "文件操作失败:", text("error.io")],
    ["legacy whole form", "预设不存在", text("error.presetNotFound")],
    ["legacy whole form with a tail is not that form", "预设不存在了", "预设不存在了"],
    ["code other shows the message", { code: "other", message: "m" }, withDetail("error.other", "m")],
    ["unknown code behaves like other", { code: "weird", message: "m" }, withDetail("error.other", "m")],
    ["ownerClaimRolledBack maps to other", { code: "ownerClaimRolledBack", message: "m" }, withDetail("error.other", "m")],
    ["SMB marker anywhere wins", { code: "io", message: "前缀 [KELVARIN_SMB_PROTOCOL_REQUIRED] 后缀", details: "d" }, text("storage.smbProtocolRequired")],
    ["report marker", "x [KELVARIN_REPORT_ATOMIC_UNSUPPORTED]", text("report.atomicUnsupported")],
    ["plain text stays", "磁盘已满", "磁盘已满"],
    ["no file manager to reveal a file", { code: "other", message: "没有可以显示文件的文件管理器" }, text("error.noFileManager")],
    ["a program sentence of a known form, told whole", { code: "other", message: "NAS 任务已在运行" }, "NAS 任务已在运行"],
    ["a known form without a code, in the program's own words", "目的地根目录不存在或不可用", "目的地根目录不存在或不可用"],
    ["a command the program does not have", "Command create_project not found", withDetail("error.unavailable", "create_project")],
    ["a plugin command outside the permissions", "window.close not allowed. Permissions associated with this command: window:allow-close", withDetail("error.unavailable", "window.close")],
    ["no folder dialog", "no dialog available: the program runs without a window", text("error.noDialog")],
    ["Chromium's lost connection", new TypeError("Failed to fetch"), text("error.notAnswering")],
    ["WebKit's lost connection", new TypeError("Load failed"), text("error.notAnswering")],
    ["Firefox's lost connection", new TypeError("NetworkError when attempting to fetch resource."), text("error.notAnswering")],
    ["a session the program no longer knows, as a program started again refuses it", "Forbidden", text("error.pageReplaced")],
    ["a page module that could not load", new TypeError("Failed to fetch dynamically imported module: http://127.0.0.1:1/assets/Presets.js"), text("error.notAnswering")],
    ["a page's styles that could not load", new Error("Unable to preload CSS for /assets/Settings-x.css"), text("error.notAnswering")],
    ["outside the program", "当前页面不在凯林程序中运行，无法执行 list_projects", withDetail("error.outsideProgram", "list_projects")],
    ["unreadable arguments keep the whole text", "command x missing required key y", withDetail("error.other", "command x missing required key y")],
    ["an AppError whose message looks like a bridge refusal keeps its code", { code: "io", message: "Failed to fetch", details: "d" }, withDetail("error.io", "d")],
    ["object without message shows its JSON", { a: 1 }, '{"a":1}'],
    ["Error object shows its message", new Error("boom"), "boom"],
  ];
  it.each(cases)("%s", (_, error, expected) => {
    expect(formatError(error, t)).toBe(expected);
  });

  it("tells the bridge's refusals in every language, never in the bridge's English", () => {
    for (const lang of ["zh-CN", "zh-TW", "en", "ja"]) {
      const tl = translatorFor(lang);
      expect(formatError("Command list_projects not found", tl).split("\n")[0]).toBe(tl("error.unavailable"));
      expect(formatError(new TypeError("Failed to fetch"), tl)).toBe(tl("error.notAnswering"));
    }
    expect(formatError("no dialog available: x", translatorFor("ja"))).toBe("ここにはフォルダ選択ダイアログがありません。フォルダのパスを入力してください。");
  });

  it("says a request nothing answered belongs to the run before once a program started again answers in its place", () => {
    const lost = [new TypeError("Failed to fetch"), new TypeError("Failed to fetch dynamically imported module: http://127.0.0.1:1/assets/Presets.js")];
    try {
      connectionStore.set("unreachable");
      for (const error of lost) expect(formatError(error, t)).toBe(text("error.notAnswering"));
      connectionStore.set("replaced");
      for (const error of lost) expect(formatError(error, t)).toBe(text("error.pageReplaced"));
      expect(formatError("Forbidden", t)).toBe(text("error.pageReplaced"));
    } finally {
      connectionStore.set("connected");
    }
  });

  it("words a refusal to act on an unreadable or unknown task in the page's language", () => {
    const cases: [unknown, string][] = [
      [{ code: "other", message: "这条传输任务记录无法读取，已原样保留，不能继续操作：t-1" }, "error.taskUnreadable"],
      [{ code: "other", message: "这条本地归档记录无法读取，已原样保留，不能重试" }, "error.taskUnreadable"],
      [{ code: "other", message: "找不到传输任务" }, "error.taskNotFound"],
    ];
    for (const lang of ["zh-CN", "zh-TW", "en", "ja"]) {
      const tl = translatorFor(lang);
      for (const [error, key] of cases) expect(formatError(error, tl), `${lang} ${key}`).toBe(tl(key));
    }
    expect(formatError(cases[0][0], translatorFor("en"))).not.toMatch(/[\u4e00-\u9fff]/);
  });

  it("says a project in the recycle bin is there and the way on, for a card copy and a local archive, in every language", () => {
    const refusals: [string, Record<string, string>][] = [
      ["这个项目在回收站中，请先恢复后再拷卡", { en: "This project is in the Recycle Bin. Restore it before copying cards into it." }],
      [
        "这个项目在回收站中，请先恢复后再归档",
        {
          "zh-TW": "這個專案在回收站中，請先恢復後再歸檔",
          en: "This project is in the Recycle Bin. Restore it before archiving it.",
          ja: "このプロジェクトはごみ箱にあります。アーカイブする前に復元してください",
        },
      ],
    ];
    for (const [message, told] of refusals)
      for (const lang of ["zh-CN", "zh-TW", "en", "ja"]) {
        const shown = formatError({ code: "other", message }, translatorFor(lang));
        expect(shown, `${lang} ${message}`).toBe(lang === "zh-CN" ? message : (told[lang] ?? shown));
        if (lang === "en" || lang === "ja") expect(shown, `${lang} ${message}`).not.toContain("回收站");
      }
  });

  it("tells a project folder the system did not make, why in the page's words and the way on, in every language", () => {
    const folder = "/media/wrangler/T7/2026-03-01_夜景";
    const says = (why: string) => `项目文件夹“${folder}”没有建成（${why}）。这个项目已记为待恢复创建，排除问题后在项目页点“继续创建”即可完成`;
    const full = { code: "other", message: says("目标盘空间不足") };
    const failed = { code: "other", message: says("Input/output error (os error 5)") };
    for (const lang of ["zh-CN", "zh-TW", "en", "ja"]) {
      const tl = translatorFor(lang);
      const shown = formatError(full, tl);
      expect(shown, lang).toContain(folder);
      expect(shown, lang).toContain(tl("ingest.reason.destFull"));
      expect(shown, lang).toContain(tl("detail.resumeCreation"));
      expect(formatError(failed, tl), lang).toContain("Input/output error (os error 5)");
    }
    expect(formatError(full, translatorFor("en"))).toBe(
      `The project folder “${folder}” could not be made (The disk is full). The project is kept as Creation Pending: once the problem is solved, open it and choose Resume Creation.`,
    );
  });

  it("follows the language it is given", () => {
    expect(formatError({ code: "db", message: "数据库操作失败:x" }, translatorFor("en"))).toBe(translatorFor("en")("error.db"));
  });
});

describe("isStalePlanError", () => {
  it.each([
    ["存储卡内容发生了变化", true],
    [{ message: "请重新扫描存储卡" }, true],
    ["请重新确认拷卡内容", true],
    ["磁盘已满", false],
  ])("%s → %s", (error, expected) => {
    expect(isStalePlanError(error)).toBe(expected);
  });
});

describe("formatError on a disk the program cannot prove physical", () => {
  // Wherever such a folder is refused (a new project, a copy's destination), the way on follows
  // what the program said, in the page's language.
  const refusals: [string, unknown][] = [
    ["a new project on a virtual machine's own disk", { code: "io", message: "无法确认项目上级目录背后的物理存储设备：系统未能证明目标背后存在实体存储设备" }],
    ["the same as details", { code: "io", message: "文件操作失败:x", details: "无法确认目的地根目录背后的物理存储设备：系统未能证明目标背后存在实体存储设备" }],
    ["a disk image, as plain text", "无法确认项目上级目录背后的物理存储设备：磁盘镜像或虚拟磁盘不能作为独立物理副本"],
  ];
  it.each(["zh-CN", "en", "ja"] as const)("adds the way on in %s", (lang) => {
    const tl = translatorFor(lang);
    for (const [what, error] of refusals) {
      const told = formatError(error, tl).split("\n");
      expect(told.at(-1), what).toBe(tl("error.physicalDiskWayOn"));
      expect(told.length, what).toBeGreaterThan(1);
    }
    expect(tl("error.physicalDiskWayOn")).toMatch(/SATA/);
  });
  it("adds nothing to another refusal of the same folder", () => {
    const other = { code: "io", message: "无法确认项目上级目录所在的存储卷：Input/output error" };
    expect(formatError(other, t)).not.toContain(t("error.physicalDiskWayOn"));
  });
});
