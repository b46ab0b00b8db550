import { describe, expect, it } from "vitest";
import { translatorFor } from "../i18n/translate";
import { splitUnreadable, unreadableReason } from "./unreadableRecord";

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
      // A stored name this version does not know is named in the interface's words.
      {
        lang: "en",
        message: "数据库操作失败:Conversion error from type Text at index: 8, 项目外观 token 不受支持:star",
        shown: "The stored appearance “star” is not one this version knows.",
      },
      {
        lang: "ja",
        message: "数据库操作失败:Conversion error from type Text at index: 9, 项目素材组织方式不受支持:by-day",
        shown: "記録の素材の整理方法「by-day」はこのバージョンでは使えません。",
      },
      { lang: "en", message: "数据库操作失败:column 1 (name) holds BLOB, expected TEXT", shown: "Details: column 1 (name) holds BLOB, expected TEXT" },
    ];
    for (const { lang, message, shown } of cases) expect(unreadableReason(translatorFor(lang), message), `${lang} ${message}`).toBe(shown);
  });
});

describe("a list holding entries that did not read", () => {
  it("splits them from the rest, each side in its order", () => {
    const listed = [
      { id: "a", name: "A" },
      { id: "x", unreadable: true as const, reason: "r" },
      { id: "b", name: "B" },
      { id: "", unreadable: true as const },
      { id: "c", name: "C", unreadable: false },
    ];
    expect(splitUnreadable(listed)).toEqual({
      readable: [{ id: "a", name: "A" }, { id: "b", name: "B" }, { id: "c", name: "C", unreadable: false }],
      unreadable: [{ id: "x", unreadable: true, reason: "r" }, { id: "", unreadable: true }],
    });
  });
});
