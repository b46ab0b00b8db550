import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n/translate";
import { programText } from "../../i18n/programTexts";
import type { FailedFile } from "../../ipc/types";
import { filesLeftUnderFinalNames, keepsFirstOfTwoReads } from "./resultTexts";

const failure = (relPath: string, reason: string): FailedFile => ({ relPath, destLabel: "2026-03-01_夜景", reason, destIndex: 1 });

// A run's failures for a file it kept under a proven name, as the program writes them.
const kReadTwiceKept =
  "卡里的“DCIM/IMG_0008.JPG”两次读出的内容不同，“A001/IMG_0008.JPG”是第一次读到的，已原样保留；卡里的素材拷为“A001/IMG_0008_conflict-1.JPG”；无法判断哪次读到的是对的，请核对这两个文件，核对之前卡先别格式化";
const kNotMoved =
  "没能把校验不符的“A001/IMG_0009.JPG”另存（没有写入权限），已原样保留；卡里的素材这次没有拷进去；请让这个文件夹可以写入，或把“A001/IMG_0009.JPG”移走后再重试";

describe("what a failed copy leaves under final names", () => {
  it("names the files its verification found wrong, and nothing else", () => {
    const failed = [
      failure("DCIM/IMG_0002.JPG", "内容不符:源 00000000deadbeef,目的地 00000000feedface"),
      failure("DCIM/IMG_0003.JPG", "字节数不符:应为 10 字节,实际 4 字节(截断)"),
      failure("DCIM/IMG_0004.JPG", "重读失败:Input/output error (os error 5)"),
      failure("DCIM/IMG_0005.JPG", "“DCIM/IMG_0005.JPG”在上次校验不符之后又有变化，已原样保留；卡里的素材拷为“DCIM/IMG_0005_conflict-1.JPG”"),
      failure("DCIM/IMG_0006.JPG", "目的地存储卷空间不足"),
      failure("", "内容不符:源 00000000deadbeef,目的地 00000000feedface"),
      failure("DCIM/IMG_0007.JPG", "源文件复核失败：内容不符:源 00000000deadbeef,目的地 00000000feedface"),
      failure("A001/IMG_0008.JPG", kReadTwiceKept),
      failure("A001/IMG_0009.JPG", kNotMoved),
    ];
    expect(filesLeftUnderFinalNames(failed).map((file) => file.relPath)).toEqual([
      "DCIM/IMG_0002.JPG",
      "DCIM/IMG_0003.JPG",
      "DCIM/IMG_0004.JPG",
      "DCIM/IMG_0005.JPG",
      "A001/IMG_0008.JPG",
      "A001/IMG_0009.JPG",
    ]);
    expect(filesLeftUnderFinalNames(failed).map(keepsFirstOfTwoReads)).toEqual([false, false, false, false, true, false]);
  });

  it.each([
    [
      "校验不符的“DCIM/IMG_0002.JPG”已另存为“DCIM/IMG_0002_verify-failed-1.JPG”，原名下重新拷入了卡里的素材",
      "The copy of “DCIM/IMG_0002.JPG” that failed verification was kept as “DCIM/IMG_0002_verify-failed-1.JPG”; the card's clip was copied again under its own name",
    ],
    [
      "“DCIM/IMG_0002.JPG”在上次校验不符之后又有变化，已原样保留；卡里的素材拷为“DCIM/IMG_0002_conflict-1.JPG”",
      "“DCIM/IMG_0002.JPG” changed again after it failed verification, so it was left as it is; the card's clip was copied as “DCIM/IMG_0002_conflict-1.JPG”",
    ],
    [
      kReadTwiceKept,
      "The card gave two different reads of “DCIM/IMG_0008.JPG”; “A001/IMG_0008.JPG” holds the first and was left as it is; the card's clip was copied as “A001/IMG_0008_conflict-1.JPG”. Which read is right cannot be told, so check both files before you format the card",
    ],
    [
      kNotMoved,
      "The copy of “A001/IMG_0009.JPG” that failed verification could not be renamed aside (There is no permission to write here), so it was left as it is; the card's clip was not copied this time. Make this folder writable, or move “A001/IMG_0009.JPG” away, then retry",
    ],
  ])("tells the run's note %s in the user's language, both files named", (stored, shown) => {
    expect(programText(stored, translatorFor("en"))).toBe(shown);
  });
});
