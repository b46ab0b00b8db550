import { describe, expect, it } from "vitest";
import { translatorFor } from "../i18n/translate";
import { unreadableReason } from "./unreadableRecord";

describe("why a stored record could not be read", () => {
  it("says why in each language, the parser's own detail kept as it came", () => {
    const cases: { lang: "zh-CN" | "zh-TW" | "en" | "ja"; message: string | null; shown: string }[] = [
      { lang: "en", message: "数据解析失败: EOF while parsing a value at line 1 column 9", shown: "Details: EOF while parsing a value at line 1 column 9" },
      { lang: "zh-CN", message: "数据解析失败: EOF while parsing a value at line 1 column 9", shown: "诊断信息：EOF while parsing a value at line 1 column 9" },
      { lang: "en", message: "传输任务记录 ID 不一致", shown: "The record belongs to another task's id." },
      { lang: "ja", message: "本地归档记录 ID 不一致", shown: "記録が別のタスク ID のものです。" },
      { lang: "zh-TW", message: "数据库操作失败:column 1 (record_json) holds BLOB, expected TEXT", shown: "診斷資訊：column 1 (record_json) holds BLOB, expected TEXT" },
      { lang: "en", message: "unknown transfer record map `nowhere`", shown: "Details: unknown transfer record map `nowhere`" },
      { lang: "en", message: "这条任务记录无法读取，已原样保留：数据解析失败:missing field `createdAt`", shown: "Details: missing field `createdAt`" },
      { lang: "ja", message: "这条任务记录无法读取，已原样保留：本地归档记录 ID 不一致", shown: "記録が別のタスク ID のものです。" },
      { lang: "en", message: null, shown: "" },
    ];
    for (const { lang, message, shown } of cases) expect(unreadableReason(translatorFor(lang), message), `${lang} ${message}`).toBe(shown);
  });
});
