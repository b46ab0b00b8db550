import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n/translate";
import { programText } from "../../i18n/programTexts";
import { ejectNoteText } from "./resultTexts";

describe("stored copy results in the user's language", () => {
  const en = translatorFor("en");
  const ja = translatorFor("ja");

  it.each([
    ["完整校验通过(1612 文件)", "Full verification passed (1612 files)"],
    ["快速校验通过(1 文件)", "Quick verification passed (1 file)"],
    ["快速校验通过(3 文件)(存储设备不支持不缓存 I/O,本次可能包含缓存读取)", "Quick verification passed (3 files) (the disk cannot bypass its cache; this check may have read cached data)"],
    ["完整校验发现 2 个问题(已校验 40 文件)", "Full verification found 2 problems (files checked: 40)"],
    // Earlier builds' wording, and a destination that went away before any of its files was checked.
    ["完整校验发现 2 个问题(共 40 文件)", "Full verification found 2 problems (files checked: 40)"],
    ["快速校验发现 1 个问题(已校验 0 文件)", "Quick verification found 1 problem (files checked: 0)"],
    ["快速校验中途取消(已校验 7 文件)", "Quick verification cancelled (7 files verified)"],
    ["完整校验未覆盖全部文件:12 个文件没有拷到这里(已校验 0 文件)", "Full verification incomplete: 12 files never reached this disk (0 verified)"],
    ["快速校验未覆盖全部文件:1 个文件没有拷到这里(已校验 5 文件)", "Quick verification incomplete: 1 file never reached this disk (5 verified)"],
    // A destination where a file kept under its own name holds other bytes than the card's: what was
    // read back, then the file kept, never a pass.
    [
      "完整校验读回的 4 个文件没有问题；“DCIM/IMG_0002.JPG”的原名下仍是与源文件不同的内容，已原样保留",
      "Full verification found no problem in the 4 files it read back; “DCIM/IMG_0002.JPG” still holds other content than the source's under its own name, left as it is",
    ],
    [
      "快速校验发现 1 个问题(已校验 4 文件)；“DCIM/IMG_0002.JPG”的原名下仍是与源文件不同的内容，已原样保留",
      "Quick verification found 1 problem (files checked: 4); “DCIM/IMG_0002.JPG” still holds other content than the source's under its own name, left as it is",
    ],
    ["未校验", "Not verified"],
    ["something the program never said", "something the program never said"],
  ])("summary %s", (stored, shown) => {
    expect(programText(stored, en)).toBe(shown);
  });

  it("says a count of problems in the number's own form in every language", () => {
    const cases: [string, string][] = [
      ["zh-TW", "快速校驗發現 1 個問題（已校驗 0 個檔案）"],
      ["ja", "クイック検証で 1 件の問題（検証したファイル：0）"],
    ];
    for (const [lang, shown] of cases) expect(programText("快速校验发现 1 个问题(已校验 0 文件)", translatorFor(lang))).toBe(shown);
  });

  it("tells a known eject note in the language and keeps a system refusal as the detail", () => {
    expect(ejectNoteText(ja, "已取消,卡未弹出")).toEqual({ text: "キャンセルしました。カードは取り出していません。", detail: null });
    const refused = ejectNoteText(en, "umount: /media/card: target is busy.");
    expect(refused.text).toBe("The card could not be ejected. Eject it from the system.");
    expect(refused.detail).toBe("umount: /media/card: target is busy.");
    // A card still in use: the program's own reason, told whole with the system's words it quotes.
    expect(
      ejectNoteText(ja, "弹出失败:卷有程序占用,请关闭正在访问该卡的程序(文件管理器窗口、照片、Lightroom 等)后重试(umount: /media/card: target is busy.)"),
    ).toEqual({
      text: "カードが使用中です。カードを開いているプログラム（ファイルマネージャーのウィンドウ、写真ビューア、Lightroom など）を閉じてから再試行してください（umount: /media/card: target is busy.）",
      detail: null,
    });
    // A card no longer mounted had nothing to eject, as this version says it and as earlier ones kept it.
    for (const stored of ["存储卡已不再挂载，无需弹出", "弹出失败:存储卡已不再挂载，无需弹出", "弹出失败:umount: /media/card: not mounted."]) {
      expect(ejectNoteText(en, stored), stored).toEqual({ text: "The card is no longer mounted; there was nothing left to eject.", detail: null });
      expect(ejectNoteText(ja, stored).text, stored).toBe("カードはもうマウントされていないため、取り出す必要はありません。");
    }
    expect(ejectNoteText(ja, "弹出失败:系统没能卸载存储卡，请在系统中把它弹出后再拔卡")).toEqual({
      text: "システムがカードのマウントを解除できませんでした。システムで取り出してから抜いてください",
      detail: null,
    });
  });
});
