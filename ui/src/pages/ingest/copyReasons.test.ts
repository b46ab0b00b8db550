import { describe, expect, it } from "vitest";
import { kLanguages } from "../../i18n/languages";
import { translatorFor } from "../../i18n/translate";
import { copyReasonText } from "./copyReasons";

const kSystem = "No such file or directory (os error 2)";

// The program's texts as the card copy stores them, and what the page must say for each.
const kCases: { text: string; en: string }[] = [
  { text: "存储卡“A001”已被拔出或弹出", en: "The card “A001” was removed or ejected" },
  { text: "存储卡“A001”已被拔出或弹出。卡先别格式化", en: "The card “A001” was removed or ejected. Do not format the card yet" },
  { text: "目标盘“备份盘”未挂载，请重新连接后再试", en: "The disk “备份盘” is not connected. Connect it again and retry." },
  { text: "有 54 项素材或校验产物未完整落定,卡先别格式化", en: "54 items of footage or verification files did not complete. Do not format the card yet" },
  { text: "有 1 项素材或校验产物未完整落定,卡先别格式化", en: "1 item of footage or verification files did not complete. Do not format the card yet" },
  { text: `存储卡已被拔出:${kSystem}`, en: `The card was removed: ${kSystem}` },
  { text: `源文件已不在卡上:${kSystem}`, en: `The file is no longer on the card: ${kSystem}` },
  { text: "读取源文件失败:Input/output error (os error 5)", en: "The file could not be read: Input/output error (os error 5)" },
  { text: "源文件在读取期间大小发生了变化:预期 10 字节,实际读到 14 字节", en: "The file changed size while it was read: 10 bytes expected, 14 bytes read" },
  { text: "源数据提前中断:预期 10 字节,实际 4 字节(卡被拔出?)", en: "The file ended early: 10 bytes expected, 4 bytes read (was the card removed?)" },
  { text: "目标盘空间不足", en: "The disk is full" },
  { text: "目标盘空间不足，请清理空间或更换磁盘后重试", en: "The disk is full. Free some space or use another disk, then retry." },
  {
    text: "目标盘“A001”已不在（被拔出，或目的地文件夹被删除），这份副本已放弃，没有校验",
    en: "The disk “A001” is gone (unplugged, or its destination folder was deleted); this copy was given up and not verified",
  },
  { text: "目标盘已断开，请重新连接后重试", en: "The disk was disconnected. Connect it again and retry." },
  { text: "目标盘已中止，这个文件尚未写入", en: "The disk had stopped; this file was not written" },
  { text: "磁盘 /media/u/备份 没有响应，任务在等待它恢复", en: "The disk /media/u/备份 is not answering; the copy waits for it" },
  {
    text: "已取消；共享 //nas/影像 没有响应，未完成的文件会在下次运行时清理",
    en: "Cancelled: the share //nas/影像 is not answering; the unfinished files are cleaned up by the next run",
  },
  // Texts the page does not know stay as the program wrote them.
  { text: "读取源文件失败：x；正式文件已发布，为避免重复副本未自动重拷", en: "读取源文件失败：x；正式文件已发布，为避免重复副本未自动重拷" },
  { text: "目标盘空间不足了", en: "目标盘空间不足了" },
];

describe("copyReasonText", () => {
  it("tells the copy's reasons in English, with the system's text kept", () => {
    const t = translatorFor("en");
    for (const { text, en } of kCases) expect(copyReasonText(text, t), text).toBe(en);
  });

  it("gives every known reason a text of its own in each language, the system's text kept", () => {
    for (const { code } of kLanguages) {
      const t = translatorFor(code);
      for (const { text, en } of kCases) {
        const shown = copyReasonText(text, t);
        expect(shown, `${code}: ${text}`).not.toMatch(/ingest\.reason|\{[a-z]+\}/);
        if (en === text) expect(shown, `${code}: ${text}`).toBe(text);
        if (text.includes(kSystem)) expect(shown, `${code}: ${text}`).toContain(kSystem);
        if (text.includes("A001")) expect(shown, `${code}: ${text}`).toContain("A001");
      }
    }
  });
});
