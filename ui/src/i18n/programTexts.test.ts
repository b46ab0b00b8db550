import { describe, expect, it } from "vitest";
import { kLanguages } from "./languages";
import { programText } from "./programTexts";
import { translatorFor } from "./translate";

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
  { text: "已取消", en: "Cancelled" },
  {
    text: "已取消。已经拷好的文件保留在目的地；如有需人工处理的提示，请处理后再补拷。",
    en: "Cancelled. The files already copied stay at the destination; if anything asks for your attention, deal with it, then complete the copy.",
  },
  { text: "目的地根目录不存在或不可用", en: "The destination folder does not exist or cannot be used" },
  { text: "传输目的地根目录不存在或不可用", en: "The destination folder does not exist or cannot be used" },
  { text: "项目检查目录不存在或不可用", en: "The project folder does not exist or cannot be used" },
  { text: "目的地根目录不能使用符号链接，请选择实际目录", en: "The destination folder is a symbolic link; choose the real folder" },
  { text: "完整校验通过(306 文件)", en: "Full verification passed (306 files)" },
  { text: "文件不存在(漏拷)", en: "The file is not there (it was never copied)" },
  { text: "字节数不符:应为 10 字节,实际 4 字节(截断)", en: "Size differs: 10 bytes expected, 4 bytes found (cut short)" },
  { text: "内容不符:源 00000000deadbeef,目的地 00000000feedface", en: "Content differs: source 00000000deadbeef, destination 00000000feedface" },
  { text: `重读失败:${kSystem}`, en: `Reading the copy back failed: ${kSystem}` },
  { text: "源文件复核失败：文件不存在(漏拷)", en: "Checking the card's file again failed: The file is not there (it was never copied)" },
  // Findings joined by the program, each told.
  { text: "文件不存在(漏拷)；目的地同名的不是文件", en: "The file is not there (it was never copied); What has this name at the destination is not a file" },
  { text: "NAS 共享 //nas/media 没有响应，任务在等待它恢复", en: "The NAS share //nas/media is not responding; the task waits for it to come back" },
  {
    text: "归档没有完整完成，已有 3 个文件安全落盘，2 个文件失败：“A001/C0001.MP4”（目标盘空间不足）等；可直接重试",
    en: "The archive did not complete: 3 files are safely written and 2 failed. You can retry. Failed: “A001/C0001.MP4” (The disk is full) and others",
  },
  { text: "归档没有完整完成，已有 3 个文件安全落盘，0 个文件失败；可直接重试", en: "The archive did not complete: 3 files are safely written and 0 failed. You can retry." },
  { text: "来源身份或内容变化", en: "The source file changed (it is another file, or its content differs)" },
  {
    text: "项目 5d89fe1a-55a0-422f-ba58-8104fbff673e 正有 2 个拷卡任务，不能开始“检查中断文件”",
    en: "A card copy into this project is still under way (2); “checking unfinished files” cannot start yet",
  },
  { text: "项目 p1 正在执行“NAS 归档”，不能同时开始“移入回收站”", en: "This project is busy with “NAS archiving”; “moving it to the Recycle Bin” cannot start at the same time" },
  // Texts the page does not know stay as the program wrote them.
  { text: "读取源文件失败：x；正式文件已发布，为避免重复副本未自动重拷", en: "读取源文件失败：x；正式文件已发布，为避免重复副本未自动重拷" },
  { text: "目标盘空间不足了", en: "目标盘空间不足了" },
];

describe("programText", () => {
  it("tells the copy's reasons in English, with the system's text kept", () => {
    const t = translatorFor("en");
    for (const { text, en } of kCases) expect(programText(text, t), text).toBe(en);
  });

  it("gives every known reason a text of its own in each language, the system's text kept", () => {
    for (const { code } of kLanguages) {
      const t = translatorFor(code);
      for (const { text, en } of kCases) {
        const shown = programText(text, t);
        expect(shown, `${code}: ${text}`).not.toMatch(/ingest\.reason|\{[a-z]+\}/);
        if (en === text) expect(shown, `${code}: ${text}`).toBe(text);
        if (text.includes(kSystem)) expect(shown, `${code}: ${text}`).toContain(kSystem);
        if (text.includes("A001")) expect(shown, `${code}: ${text}`).toContain("A001");
      }
    }
  });
});
