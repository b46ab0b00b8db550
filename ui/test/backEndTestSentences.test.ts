import { describe, expect, it } from "vitest";
import { formatError } from "../src/app/formatError";
import { knownProgramName } from "../src/i18n/programTexts";
import { translatorFor } from "../src/i18n/translate";
import { backEndLiterals } from "./backEndTexts";
import { backEndTestSentences } from "./backEndTestSentences";
import { kInternalFiles, kInternalTexts, kNotMessageFiles } from "./internalBackEndTexts";

// Every whole sentence the back end's tests expect is told in English, Japanese and traditional
// Chinese, as the page tells a failed command or a task's message. The check of the sources
// (backEndTexts.test.ts) sees each piece of a sentence the back end puts together; this one sees
// the sentence whole, with its parts filled as a run fills them, so a piece told alone while the
// whole is not is found here.

const kSrc = new URL("../../src", import.meta.url).pathname;
const kTests = new URL("../../tests", import.meta.url).pathname;

// The tests of a source file whose Chinese is no sentence of a page's, or only record checks of
// the kinds listed (tests mirror the sources: tests/a/b_test.cpp tests src/a/b.cpp).
const kOtherFiles = [...kNotMessageFiles, ...kInternalFiles].map(({ file }) => file.replace(/\.(?:cpp|hpp)$/, "_test.cpp"));
// The tests of things that are not the program's sentences at all, and of words met outside the
// page: the desktop window's, the machine's set-up, a notification's.
const kOtherTestFiles = [
  ...kOtherFiles,
  "core/report/report_document_test.cpp", // a report's own words, in the report's language
  "core/mhl/mhl_writer_test.cpp", // an MHL file as written
  "commands/report/copy_report_view_test.cpp", // a report file as written
  "store/presets/builtin_presets_test.cpp", // the built-in presets' folder names
  "tasks/notification/notification_dispatcher_test.cpp", // a notification's words, in the user's language
  "commands/notification/notification_clicks_test.cpp", // the record of notification clicks
  "window/window_dialogs_test.cpp", // the window's own dialogs
  "window/window_program_test.cpp", // the window's log
  "platform/loadable_module_test.cpp", // modules built into the program
  "core/power_test.cpp", // the desktop's sleep inhibitor
  "commands/updater/updater_test.cpp", // the update sources' log
  "integration/migration_program_test.cpp", // an earlier build's data brought over
  "store/legacy/catalogue_startup_test.cpp", // the same, at start-up
  "store/catalogue/db_test.cpp", // where the catalogue lives on this machine
];

const literals = backEndLiterals(kSrc);
const sources = literals.filter(({ file }) => !kNotMessageFiles.some((listed) => listed.file === file));
const sentences = backEndTestSentences(kTests, sources, (file) => !kOtherTestFiles.includes(file));

// What the tests compare whole that is their own data, or a part of a sentence they put together
// with a name in front of it: no sentence of the program's as a page meets it.
const kTestData = new Set([
  "2026-01-01_示例项目_2026-01-01", // a folder name a template makes
  "Le mien 副本 副本", // a preset's name
  "数据库操作失败:坏", // a fault the test makes up
  "内容不符", // a verification issue the test makes up
  "内容不符:源 00000000deadbeeg,目的地 feedface00c0ffee", // a stored reason whose digests do not read
  "内容不符:源 +0000000deadbeef,目的地 feedface00c0ffee",
  "interrupted 无法启动 NAS 后台任务", // a state and its reason, read together
  "已取消；共享 //nas/a 没有响应", // a reason the test makes up
  "被换成了另一个同名文件夹", // how a lost destination's text goes on after its name
  "里拷好的文件在读回校验前不见了（被删除或移走）",
  "里凯林的身份记录被删除了",
  "正在被删除（拷好的文件或文件夹在拷贝期间不见了）",
  "这份副本已放弃，没有校验",
  "这份副本已拷完并通过校验，但没有写入 MHL 清单和拷卡报告",
  "挂载于“/”的磁盘", // a disk as a sentence names it
  // How a NAS run's texts go on after the share's name.
  "读写出错（服务器或网络故障），已写入的文件保留，可继续归档：A001/C0001.MXF（系统错误 5）",
  "的连接已断开，已写入的文件保留，连接恢复后可继续归档：A001/C0001.MXF（系统错误 107）",
  "的客户端丢失了打开的文件（服务器曾停止响应），已写入的文件保留，可继续归档：A001/C0001.MXF（系统错误 22）",
  "不能保存这么长的文件名，请改名：音频/场记 01.wav（系统错误 36）",
  // A NAS run's own errors before the run names the share and the folder in what it says.
  "NAS 共享上的归档文件在完整校验后发生变化，停止提交确认：A001/C0001.MXF",
  "文件操作失败:项目文件夹：项目文件与归档计划不符：B002.MOV",
  "不存在或不可用", // words a test makes sure are never said where a disk's state is what happened
]);
// A failure's file the test puts before its reason ("DCIM/A001.MOV: 目标盘空间不足").
const kFileBeforeReason = /^[\w./-]+: /;
// The names the tests give the folder or file a generic check is about, in place of a caller's:
// data, like a quoted name.
const kTestLabels = ["落点目录", "项目快照目录", "落点", "报告", "标记"];

// Parts of a sentence that are the test's data, which every form keeps as it stands: a quoted name,
// a path, a test's label.
const withoutData = (text: string) =>
  kTestLabels
    .reduce((rest, label) => rest.split(label).join(" "), text)
    .replace(/“[^”]*”|「[^」]*」|"[^"]*"/g, " ")
    .replace(/\S*\/\S*/g, " ");
const kChinese = /[\u3400-\u9fff]/;
// Characters of simplified Chinese that neither traditional Chinese nor Japanese writes.
const kSimplifiedOnly = /[变们这个时为没经贝盘检测录务库项样让认说过动进实复储备处标该间发现开关从给对么请还统计选择删设须载传输损坏错误读节档验证码级创败终]/;
// The sentences of the kinds that stay in the program's own language (internalBackEndTexts.ts),
// with those of the files listed whole.
const kInternal = [
  ...kInternalTexts.flatMap(({ texts }) => texts),
  ...literals.filter(({ file }) => kInternalFiles.some((listed) => listed.file === file)).map(({ text }) => text),
].filter((text) => text.replace(/\{[^{}]*\}/g, "").length >= 4);
const isInternal = (text: string) => kInternal.some((internal) => internal.split(/\{[^{}]*\}/).every((piece) => text.includes(piece)));

const en = translatorFor("en");
const ja = translatorFor("ja");
const zhTW = translatorFor("zh-TW");
const untold = (lang: "en" | "ja" | "zh-TW") =>
  sentences
    .filter(({ text }) => !knownProgramName(text) && !isInternal(text) && !kTestData.has(text) && !kFileBeforeReason.test(text))
    .filter(({ text }) => {
      if (lang === "en") {
        const told = formatError(text, en);
        return told === text || kChinese.test(withoutData(told));
      }
      if (lang === "ja") {
        const told = formatError(text, ja);
        return told === text || kSimplifiedOnly.test(withoutData(told));
      }
      return kSimplifiedOnly.test(withoutData(formatError(text, zhTW)));
    })
    .map(({ file, line, text }) => `${file}:${line} ${text}`);

describe("the sentences the back end's tests expect", () => {
  it("are read from the tests", () => {
    // A gatherer that found none would pass every language.
    expect(sentences.length).toBeGreaterThan(100);
  });

  it.each(["en", "ja", "zh-TW"] as const)("are told in %s", (lang) => {
    expect(untold(lang)).toEqual([]);
  });
});
