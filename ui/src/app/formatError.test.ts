import { describe, expect, it } from "vitest";
import { translatorFor } from "../i18n/translate";
import { formatError, isStalePlanError } from "./formatError";

const t = translatorFor("zh-CN");
const text = (key: string) => t(key);
const withDetail = (key: string, details: string) => `${t(key)}\n${t("error.details", { details })}`;

describe("formatError", () => {
  const cases: [string, unknown, string][] = [
    ["code io with details", { code: "io", message: "文件操作失败:x", details: "y" }, withDetail("error.io", "y")],
    ["code io without details", { code: "io", message: "文件操作失败:x" }, text("error.io")],
    ["legacy prefix with rest", "文件操作失败:x", withDetail("error.io", "x")],
    ["legacy prefix alone", "文件操作失败:", text("error.io")],
    ["legacy whole form", "预设不存在", text("error.presetNotFound")],
    ["legacy whole form with a tail is not that form", "预设不存在了", "预设不存在了"],
    ["code other shows the message", { code: "other", message: "m" }, withDetail("error.other", "m")],
    ["unknown code behaves like other", { code: "weird", message: "m" }, withDetail("error.other", "m")],
    ["ownerClaimRolledBack maps to other", { code: "ownerClaimRolledBack", message: "m" }, withDetail("error.other", "m")],
    ["SMB marker anywhere wins", { code: "io", message: "前缀 [KELVARIN_SMB_PROTOCOL_REQUIRED] 后缀", details: "d" }, text("storage.smbProtocolRequired")],
    ["report marker", "x [KELVARIN_REPORT_ATOMIC_UNSUPPORTED]", text("report.atomicUnsupported")],
    ["plain text stays", "Command foo not found", "Command foo not found"],
    ["object without message shows its JSON", { a: 1 }, '{"a":1}'],
    ["Error object shows its message", new Error("boom"), "boom"],
  ];
  it.each(cases)("%s", (_, error, expected) => {
    expect(formatError(error, t)).toBe(expected);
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
