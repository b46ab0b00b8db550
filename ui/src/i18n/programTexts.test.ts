import { describe, expect, it } from "vitest";
import { kLanguages } from "./languages";
import { knownProgramText, programText, saysProjectBusy } from "./programTexts";
import { rememberProjectNames } from "./projectNames";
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
  { text: "源数据提前中断:预期 10 字节,实际 4 字节", en: "The file ended early: 10 bytes expected, 4 bytes read" },
  // Records of earlier versions guessed at the cause; the guess is not repeated.
  { text: "源数据提前中断:预期 10 字节,实际 4 字节(卡被拔出?)", en: "The file ended early: 10 bytes expected, 4 bytes read" },
  { text: "目标盘空间不足", en: "The disk is full" },
  // A local archive that set a copy proven wrong aside, and one that kept a file it cannot prove its own.
  {
    text: "归档完成，完整校验已通过；校验不符的“01_素材/A005.MOV”已另存为“01_素材/A005_verify-failed-1.MOV”，原名下重新拷入了源文件",
    en: "Archive complete; full verification passed. The copy of “01_素材/A005.MOV” that failed verification was kept as “01_素材/A005_verify-failed-1.MOV”; the source file was copied again under its own name",
  },
  {
    text: "“01_素材/A005.MOV”在上次校验不符之后又有变化，已原样保留；源文件拷为“01_素材/A005_conflict-1.MOV”；请核对这两个文件，把“01_素材/A005.MOV”移走后再重试；归档没有提交",
    en: "“01_素材/A005.MOV” changed again after it failed verification, so it was left as it is; the source file was copied as “01_素材/A005_conflict-1.MOV”. Check both files, move “01_素材/A005.MOV” away, then retry; the archive was not recorded",
  },
  {
    text: "归档目录里已有内容不同的同名文件“01_素材/A005.MOV”，与项目一致的副本在“01_素材/A005_conflict-1.MOV”，归档没有提交；请检查归档目录后重试",
    en: "The archive folder already holds a different file named “01_素材/A005.MOV”; the copy that matches the project is “01_素材/A005_conflict-1.MOV”, and the archive was not recorded. Check the archive folder, then retry.",
  },
  // A local archive that ended as a whole after it set a copy aside names it all the same.
  {
    text: "归档已取消，已完成的文件会保留；校验不符的“01_素材/A005.MOV”已另存为“01_素材/A005_verify-failed-1.MOV”",
    en: "The archive was cancelled; the files it finished are kept. The copy of “01_素材/A005.MOV” that failed verification was kept as “01_素材/A005_verify-failed-1.MOV”",
  },
  // A run killed right after it set a copy aside: the start after it names the copy in the end it stores.
  {
    text: "上次运行中断，归档结果未确认；校验不符的“01_素材/A005.MOV”已另存为“01_素材/A005_verify-failed-1.MOV”，原名下还没有校验过的源文件，下次拷到这里时会重新拷入并校验",
    en: "The program stopped while this archive was running; its result is not confirmed. The copy of “01_素材/A005.MOV” that failed verification was kept as “01_素材/A005_verify-failed-1.MOV”; its own name does not yet hold the source file, verified: the next copy there copies it again and verifies it",
  },
  {
    text: "校验不符的“A001/DCIM/IMG_0002.JPG”已另存为“A001/DCIM/IMG_0002_verify-failed-1.JPG”，原名下还没有校验过的卡里的素材，下次拷到这里时会重新拷入并校验",
    en: "The copy of “A001/DCIM/IMG_0002.JPG” that failed verification was kept as “A001/DCIM/IMG_0002_verify-failed-1.JPG”; its own name does not yet hold the card's clip, verified: the next copy there copies it again and verifies it",
  },
  // A local archive over a copy proven wrong of a file the project no longer holds.
  {
    text: "校验不符的“01_素材/A005.MOV”已不在项目里，已原样保留；请把它移出归档目录后重试；归档没有提交",
    en: "“01_素材/A005.MOV”, the copy that failed verification, is no longer a file of the project, so it was left as it is. Move it out of the archive folder, then retry; the archive was not recorded",
  },
  // A card copy whose selection leaves out a clip whose copy a verification proved wrong.
  {
    text: "校验不符的“A001/DCIM/IMG_0002.JPG”不在这次拷贝的素材里，已原样保留；请重试上次的拷贝，或再拷这张卡时选上卡里的“DCIM/IMG_0002.JPG”",
    en: "“A001/DCIM/IMG_0002.JPG”, the copy that failed verification, is not among the clips of this copy, so it was left as it is. Retry the earlier copy, or select “DCIM/IMG_0002.JPG” on the card when you copy the card again",
  },
  {
    text: "“Shoot/A005.MOV”拷好之后又有变化，已原样保留；请核对后把它移走，重试会重新拷入",
    en: "“Shoot/A005.MOV” changed after it was copied, so it was left as it is; check it and move it away, and a retry copies the file again",
  },
  { text: "目标盘空间不足，请清理空间或更换磁盘后重试", en: "The disk is full. Free some space or use another disk, then retry." },
  // A destination's disk mounted at another folder now, and a proof whose record does not read.
  {
    text: "目标盘“backup”现在挂在“/media/me/backup1”，不是上次写入时的“/media/me/backup”；请把它安全移除，等“/media/me/backup”空出来后重新连接再重试",
    en: "The disk “backup” is now mounted at “/media/me/backup1”, not at “/media/me/backup” where it was last written to. Safely remove it, and once “/media/me/backup” is free, connect it again and retry.",
  },
  {
    text: "项目“夜景”里校验不符的“A001/C0002.MP4”的记录损坏，已原样保留，写到那里的拷贝暂不能进行，其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
    en: "The record of “A001/C0002.MP4” in the project “夜景”, a copy that failed verification, is damaged and was left as it is. Copies that write there cannot go ahead for now; other projects work as usual. To go on, repair this record first (for example, restore the program's database from a backup).",
  },
  {
    text: "备份目的地“2026-03-01_夜景”（磁盘“备份盘”）已不在（被拔出，或文件夹被删除），这份副本已放弃，没有校验",
    en: "The backup destination “2026-03-01_夜景” (disk “备份盘”) is gone (unplugged, or the folder was deleted); this copy was given up and not verified",
  },
  {
    // As records of earlier versions say it.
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
  { text: "快速校验没有进行:这份副本已放弃", en: "Quick verification not done: this copy was given up" },
  { text: "源文件已不在原处", en: "The file is no longer where it was" },
  { text: "目的地文件夹已被删除或移走", en: "The destination folder was deleted or moved" },
  { text: "文件已不在（拷好后被删除或移走）", en: "The file is no longer there (deleted or moved after it was copied)" },
  { text: "文件不存在(漏拷)", en: "The file is not there (it was never copied)" },
  { text: "字节数不符:应为 10 字节,实际 4 字节(截断)", en: "Size differs: 10 bytes expected, 4 bytes found (cut short)" },
  { text: "内容不符:源 00000000deadbeef,目的地 00000000feedface", en: "Content differs: source 00000000deadbeef, destination 00000000feedface" },
  { text: `重读失败:${kSystem}`, en: `Reading the copy back failed: ${kSystem}` },
  { text: "源文件复核失败：文件不存在(漏拷)", en: "Checking the card's file again failed: The file is not there (it was never copied)" },
  // Findings joined by the program, each told.
  { text: "文件不存在(漏拷)；目的地同名的不是文件", en: "The file is not there (it was never copied). What has this name at the destination is not a file" },
  { text: "NAS 共享 //nas/media 没有响应，任务在等待它恢复", en: "The NAS share //nas/media is not responding; the task waits for it to come back" },
  {
    text: "归档没有完整完成，已有 3 个文件安全落盘，2 个文件失败：“A001/C0001.MP4”（目标盘空间不足）等；可直接重试",
    en: "The archive did not complete: 3 files are safely written and 2 failed. You can retry. Failed: “A001/C0001.MP4” (The disk is full) and others",
  },
  { text: "归档没有完整完成，已有 3 个文件安全落盘，0 个文件失败；可直接重试", en: "The archive did not complete: 3 files are safely written and 0 failed. You can retry." },
  {
    // A file left under its final name must be dealt with first: the text does not say a retry alone will do.
    text: "归档没有完整完成，已有 3 个文件安全落盘，1 个文件失败：“素材/a.mov”（FUSE 上中断的文件“/mnt/归档/素材/a.mov”与源文件不一致，已原样留在原处，删除它后再拷一次即可）",
    en: "The archive did not complete: 3 files are safely written and 1 failed. Deal with the file left behind as told, then retry. Failed: “素材/a.mov” (The file “/mnt/归档/素材/a.mov” an interrupted copy left on the FUSE disk differs from its source and was left where it is; delete it and copy again)",
  },
  // A run that stopped by itself after its cancel names the file it took away.
  {
    text: "已取消；FUSE 上没写完的文件“/mnt/拷贝/logo0.png”已删除，下次运行会重新拷贝它",
    en: "Cancelled. The file “/mnt/拷贝/logo0.png” on the FUSE disk was not finished when the run was cancelled and was deleted; the next run copies it again",
  },
  {
    text: "归档已取消，已完成的文件会保留；ext4 上没写完的文件“/mnt/归档/素材/a.mov”已删除，下次运行会重新拷贝它；FUSE 上中断的文件“/mnt/归档/素材/b.mov”无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可",
    en: "The archive was cancelled; the files it finished are kept. The file “/mnt/归档/素材/a.mov” on the ext4 disk was not finished when the run was cancelled and was deleted; the next run copies it again. The unfinished file “/mnt/归档/素材/b.mov” on the FUSE disk cannot be confirmed to be as the stopped copy left it and was left where it is; delete it and copy again",
  },
  { text: "来源身份或内容变化", en: "The source file changed (it is another file, or its content differs)" },
  {
    text: "项目 5d89fe1a-55a0-422f-ba58-8104fbff673e 正有 2 个拷卡任务，不能开始“检查中断文件”",
    en: "A card copy into this project is still under way (2); “checking unfinished files” cannot start yet",
  },
  { text: "这个项目正在执行“NAS 归档”，不能同时开始“移入回收站”", en: "This project is busy with “NAS archiving”; “moving it to the Recycle Bin” cannot start at the same time" },
  { text: "这个项目正在执行“NAS 归档”，暂时不能开始拷卡", en: "This project is busy with “NAS archiving”; a card copy cannot start yet" },
  // As an earlier build stored it, naming the project by its id.
  { text: "项目 p1 正在执行“NAS 归档”，不能同时开始“移入回收站”", en: "This project is busy with “NAS archiving”; “moving it to the Recycle Bin” cannot start at the same time" },
  { text: "磁盘 /media/u/备份 没有响应，任务在等待它恢复", en: "The disk /media/u/备份 is not answering; the copy waits for it" },
  { text: "NAS 归档已取消，还没有复制任何文件", en: "NAS archive cancelled before any file was copied" },
  {
    text: "NAS 共享 //nas/media 不能保存这么长的路径（共享的客户端有路径长度限制），请缩短文件夹或文件名后新建归档：素材/长/clip.mov",
    en: "The NAS share //nas/media cannot store a path this long (its client limits the length of paths). Shorten the folder or file names, then start a new archive: 素材/长/clip.mov",
  },
  {
    text: "NAS 归档已取消，还没有复制任何文件；共享 //nas/影像 没有响应",
    en: "NAS archive cancelled before any file was copied; the share //nas/影像 was not answering",
  },
  {
    text: "已取消；共享 //nas/影像 没有响应，未完成的文件会在下次运行时清理",
    en: "Cancelled: the share //nas/影像 is not answering; the unfinished files are cleaned up by the next run",
  },
  {
    text: "磁盘 /media/u/备份、共享 //nas/影像 没有响应，中断的拷卡留下的未完成文件还没有清理；这次拷卡仍留在中断列表里，等它恢复后再放弃一次即可",
    en: "The disk /media/u/备份, share //nas/影像 is not answering, so the unfinished files of the interrupted copy are not cleaned up yet; the copy stays in the list of interrupted copies: dismiss it again once it answers",
  },
  {
    // A run a kill stopped, once the program starts again: each file it left, one after another.
    text: "FUSE 上中断的文件“/media/u/备份/A001/C0001.MP4”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入；FUSE 上中断的文件“/media/u/工作/A001/C0001.MP4”已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）",
    en: "The file “/media/u/备份/A001/C0001.MP4” on the FUSE disk was only partly written when the copy stopped and was left where it is; the next copy there writes it again from its source. The file “/media/u/工作/A001/C0001.MP4” on the FUSE disk was written in full, but its commit had not finished when the copy stopped; it was left where it is. Copy again: it is taken as the copy when it matches its source",
  },
  {
    text: "已取消；磁盘 /media/u/备份 没有响应，未完成的文件会在下次运行时清理；FUSE 上中断的文件“/media/u/备份/A001/C0001.MP4”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入",
    en: "Cancelled: the disk /media/u/备份 is not answering; the unfinished files are cleaned up by the next run. The file “/media/u/备份/A001/C0001.MP4” on the FUSE disk was only partly written when the copy stopped and was left where it is; the next copy there writes it again from its source",
  },
  {
    text: "已取消；磁盘 /media/u/备份 没有响应，未完成的文件会在下次运行时清理；FUSE 上中断的文件“/media/u/备份/A001/C0001.MP4”已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）",
    en: "Cancelled: the disk /media/u/备份 is not answering; the unfinished files are cleaned up by the next run. The file “/media/u/备份/A001/C0001.MP4” on the FUSE disk was written in full, but its commit had not finished when the copy stopped; it was left where it is. Copy again: it is taken as the copy when it matches its source",
  },
  {
    text: "FUSE 上中断的文件“/media/u/备份/A001/C0001.MP4”与源文件不一致，已原样留在原处，删除它后再拷一次即可",
    en: "The file “/media/u/备份/A001/C0001.MP4” an interrupted copy left on the FUSE disk differs from its source and was left where it is; delete it and copy again",
  },
  {
    // A dismissal whose backup disk is away names the disk as every other road does.
    text: "目标盘“备份”未挂载：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请重新连接后再放弃一次",
    en: "The disk “备份” is not connected. What the interrupted copy left there was not cleaned up, and the copy stays in the list of interrupted copies. Connect the disk again, then dismiss the copy again.",
  },
  {
    text: "共享 //nas/影像 没有响应，中断的拷卡留下的未完成文件还没有清理；这次拷卡仍留在中断列表里，等它恢复后再放弃一次即可。目标盘“备份”未挂载：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请重新连接后再放弃一次",
    en: "The share //nas/影像 is not answering, so the unfinished files of the interrupted copy are not cleaned up yet; the copy stays in the list of interrupted copies: dismiss it again once it answers. The disk “备份” is not connected. What the interrupted copy left there was not cleaned up, and the copy stays in the list of interrupted copies. Connect the disk again, then dismiss the copy again.",
  },
  {
    // A local archive whose target filled up once its files were copied, as its records were written.
    text: "归档目标所在的磁盘“T7”空间不足，请清理空间或换一块磁盘后重试",
    en: "The archive folder lies on disk “T7”, which is full. Free up space on it, or use another disk, then retry.",
  },
  {
    // A card copy, its retry or resume refused up front: its project folder's or backup's disk has
    // no room for what is left to write.
    text: "项目目录所在的磁盘“T7”空间不足，请清理空间或换一块磁盘后重试",
    en: "The project folder lies on disk “T7”, which is full. Free up space on it, or use another disk, then retry.",
  },
  {
    text: "第二备份目录所在的挂载于“/srv/backup”的磁盘空间不足，请清理空间或换一块磁盘后重试",
    en: "The backup folder lies on the disk mounted at “/srv/backup”, which is full. Free up space on it, or use another disk, then retry.",
  },
  {
    // A dismissal that met the copy's backup disk read-only: its partials could not go.
    text: "目的地“/srv/T7/day1/2026-03-01_夜景”所在的磁盘“T7”是只读的：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请把它重新挂载为可写后再放弃一次",
    en: "The destination “/srv/T7/day1/2026-03-01_夜景” lies on disk “T7”, which is read-only. What the interrupted copy left there was not cleaned up, and the copy stays in the list of interrupted copies. Mount the disk again as writable, then dismiss the copy again.",
  },
  {
    // A dismissal of every interrupted copy that met damaged records, a disk not connected and one
    // read-only, in the order the program names them.
    text:
      "拷卡目的地的记录损坏，已原样保留：项目“夜景”，路径“/”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）。" +
      "备份目录的记录损坏，已原样保留：项目“夜景”，路径“backup”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）。" +
      "目标盘“备份”未挂载：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请重新连接后再放弃一次。目的地“/srv/T7/day1/2026-03-01_夜景”所在的磁盘“T7”是只读的：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请把它重新挂载为可写后再放弃一次",
    en:
      "The record of the destination folder is damaged and was left as it is: project “夜景”, path “/”. Changes it concerns cannot go ahead; other projects work as usual. To go on, repair this record first (for example, restore the program's catalogue from a backup). " +
      "The record of the backup folder is damaged and was left as it is: project “夜景”, path “backup”. Changes it concerns cannot go ahead; other projects work as usual. To go on, repair this record first (for example, restore the program's catalogue from a backup). " +
      "The disk “备份” is not connected. What the interrupted copy left there was not cleaned up, and the copy stays in the list of interrupted copies. Connect the disk again, then dismiss the copy again. The destination “/srv/T7/day1/2026-03-01_夜景” lies on disk “T7”, which is read-only. What the interrupted copy left there was not cleaned up, and the copy stays in the list of interrupted copies. Mount the disk again as writable, then dismiss the copy again.",
  },
  {
    text:
      "磁盘 /media/u/备份 没有响应，中断的拷卡留下的未完成文件还没有清理；这次拷卡仍留在中断列表里，等它恢复后再放弃一次即可。" +
      "拷卡目的地的记录损坏，已原样保留：项目“夜景”，路径“/”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
    en:
      "The disk /media/u/备份 is not answering, so the unfinished files of the interrupted copy are not cleaned up yet; the copy stays in the list of interrupted copies: dismiss it again once it answers. " +
      "The record of the destination folder is damaged and was left as it is: project “夜景”, path “/”. Changes it concerns cannot go ahead; other projects work as usual. To go on, repair this record first (for example, restore the program's catalogue from a backup).",
  },
  { text: "已取消，正在停止；停下之前这个项目还不能开始新的归档", en: "Cancelled and still stopping; this project cannot start a new archive until it has stopped" },
  // Texts the page does not know stay as the program wrote them.
  { text: "传输发布记录缺少了一个字段", en: "传输发布记录缺少了一个字段" },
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

// The user's own data the program's texts embed: a folder with a Chinese name, a card's label.
const kFolder = "/media/备份盘/夜景";
const kFile = "A001/素材 1.MP4";
// The name a copy of kFile proven wrong is set aside under.
const kSetAside = "A001/素材 1_verify-failed-1.MP4";
const kUserData = [kFolder, kFile, kSetAside, "A001/a；b.MP4", "A001/a；b_verify-failed-1.MP4", "备份盘", "A001"];

// Texts of trouble as the program words them; each must be told whole, in English with no CJK
// outside the user's data, in Japanese with no character only simplified Chinese writes.
// The roles of the folders a project registers, as the program names them.
const kOwnedRoles = ["项目根目录", "归档目录", "备份目录"];
const kTrouble: { text: string; en?: string }[] = [
  { text: "已取消校验。已经拷好的文件保留在目的地，但没有全部校验，卡先别格式化" },
  // A destination that stopped being the program's during a card copy, and the way on.
  {
    text: "备份目的地“A001”（磁盘“备份盘”）被换成了另一个同名文件夹，这份副本已放弃，没有校验",
    en: "The backup destination “A001” (disk “备份盘”) was replaced by another folder of the same name; this copy was given up and not verified",
  },
  { text: "工作目的地“A001”（磁盘“备份盘”）所在的文件系统变成了只读，这份副本已放弃，没有校验" },
  { text: "备份目的地“A001”（磁盘“备份盘”）里凯林的身份记录被删除了，这份副本已放弃，没有校验" },
  {
    text: "备份目的地“A001”（磁盘“备份盘”）正在被删除（拷好的文件或文件夹在拷贝期间不见了），这份副本已放弃，没有校验",
    en: "The backup destination “A001” (disk “备份盘”) is being deleted (files or folders already copied there disappeared during the copy); this copy was given up and not verified",
  },
  // The same found by the checks before a queued copy starts: nothing copied anywhere.
  {
    text: "备份目的地“A001”（磁盘“备份盘”）里凯林的身份记录被删除了，开始前的检查没有通过，这张卡没有拷到任何目的地",
    en: "Kelvarin's records were deleted from the backup destination “A001” (disk “备份盘”); the checks before the copy failed, and nothing of this card was copied anywhere",
  },
  { text: "工作目的地“A001”（磁盘“备份盘”）被换成了另一个同名文件夹，开始前的检查没有通过，这张卡没有拷到任何目的地" },
  {
    text: "工作目的地“A001”（挂载于“/”的磁盘）被换成了另一个同名文件夹，这份副本已放弃，没有校验",
    en: "The work destination “A001” (the disk mounted at “/”) was replaced by another folder of the same name; this copy was given up and not verified",
  },
  { text: "备份目的地“A001”（磁盘）已不在（被拔出，或文件夹被删除），这份副本已放弃，没有校验" },
  // Lost after its verification: verified, and what was not written there.
  {
    text: "备份目的地“A001”（磁盘“备份盘”）所在的文件系统变成了只读，这份副本已拷完并通过校验，但没有写入 MHL 清单和拷卡报告",
    en: "The file system of the backup destination “A001” (disk “备份盘”) turned read-only; this copy was copied and verified, but its MHL list and card copy report were not written",
  },
  { text: "工作目的地“A001”（磁盘“备份盘”）正在被删除（拷好的文件或文件夹在拷贝期间不见了），这份副本没有写入 MHL 清单和拷卡报告" },
  { text: "备份目的地“A001”（挂载于“/”的磁盘）里凯林的身份记录被删除了，这份副本已拷完并通过校验，但没有写入拷卡报告" },
  { text: "备份目的地“A001”（磁盘“备份盘”）正在被删除（拷好的文件或文件夹在拷贝期间不见了），这份副本没有写入拷卡报告" },
  {
    text: `备份目的地“A001”（磁盘“备份盘”）不能再安全写入：${kSystem}，这份副本没有写入 MHL 清单和拷卡报告`,
    en: `The backup destination “A001” (disk “备份盘”) can no longer be written safely: ${kSystem}; this copy's MHL list and card copy report were not written`,
  },
  { text: `备份目的地“A001”（磁盘“备份盘”）不能再安全写入：${kSystem}，开始前的检查没有通过，这张卡没有拷到任何目的地` },
  { text: "这个文件夹正在被删除，凯林已停止往里写，也没有在里面新建文件夹：删除结束后重试，重试时会补拷这个目的地" },
  { text: "项目文件夹里拷好的文件或文件夹在拷贝期间被删除了，凯林已停止往里写：如果不是有意删除，请把它们放回原处后重试；凯林不会在原处新建项目文件夹" },
  { text: "目的地里拷贝用过的文件夹在拷贝期间被删除或移走了（这个目的地正在被删除），已停止往里写" },
  { text: `备份文件夹“${kFolder}”里有别的内容，凯林不会把它当作这个项目的备份：请把这个文件夹移走或清空后再试` },
  { text: `归档文件夹“${kFolder}”里有别的内容，凯林不会把它当作这个项目的归档：请把这个文件夹移走或清空后再试` },
  {
    text: `工作目的地“A001”（磁盘“备份盘”）不能再安全写入：${kSystem}，这份副本已放弃，没有校验`,
    en: `The work destination “A001” (disk “备份盘”) can no longer be written safely; this copy was given up and not verified: ${kSystem}`,
  },
  { text: "项目文件夹已被删除或移走：请把它放回原处后重试；凯林不会在原处新建项目文件夹" },
  { text: "目的地文件夹被换成了另一个同名文件夹，凯林没有往里写：请把这个同名文件夹移走（或把原来的文件夹放回原处）后重试，重试时会补拷这个目的地" },
  { text: "项目文件夹被换成了另一个同名文件夹，凯林没有往里写：请把原来的项目文件夹放回原处后重试" },
  {
    text: "文件夹里还留有文件，但凯林的身份记录已被删除：请把这个文件夹移走或清空后重试，重试时会补拷这个目的地",
    en: "The folder still holds files, but Kelvarin's records in it were deleted. Move the folder away or empty it, then retry: the retry copies to this destination again.",
  },
  // As an earlier build stored it.
  { text: "文件夹里还有这个项目的文件，但凯林的身份记录已被删除：请把这个文件夹移走或清空后重试，重试时会补拷这个目的地" },
  { text: "项目文件夹里凯林的身份记录已被删除，凯林不再往里写：请从回收站把“.kelvarin”文件夹里的记录放回原处后重试" },
  { text: "目标盘变成了只读（磁盘出错后常被系统改为只读）：请检查这块磁盘，重新挂载为可写后重试" },
  { text: "这个目的地已不能安全写入：请检查它后重试" },
  { text: `备份文件夹“${kFolder}”已不再是这个项目的（${kSystem}）：请把这个文件夹移走或清空后重试，重试时会补拷这个目的地` },
  { text: "目的地文件夹已不再是这个项目的（身份记录被删除、改变，或文件夹被替换），这个目的地已停止写入" },
  { text: `项目文件夹“${kFolder}”已不在原处，凯林不会新建项目文件夹来补拷；请把它放回原处后再重试` },
  { text: "已取消校验。已经拷好的文件保留在目的地，但没有全部校验，卡先别格式化；再次规划这张卡的拷贝，会把已拷好的文件逐一与卡比对，校验完其余部分" },
  { text: "这个传输已经中断，没有在运行，无法取消；重试会从中断处接着完成它，并清理它留下的临时文件夹" },
  { text: "这个传输已经结束，没有可以取消的" },
  { text: "存储卡“A001”在校验期间被拔出，3 个文件的源文件复核没有做完", en: "The card “A001” was removed during verification; 3 files were not checked against the card" },
  { text: "存储卡“A001”在校验期间被拔出，1 个文件的源文件复核没有做完", en: "The card “A001” was removed during verification; 1 file was not checked against the card" },
  { text: "目标盘“备份盘”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试" },
  {
    text: "第二备份目录所在的磁盘“备份盘”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试",
    en: "The backup folder lies on disk “备份盘”, which is read-only and cannot be written to. Use a writable disk, or mount it again as writable, then retry.",
  },
  // A disk with no name of its own (an unlabelled system disk) is named by its mount point.
  {
    text: "项目目录所在的挂载于“/”的磁盘是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试",
    en: "The project folder lies on the disk mounted at “/”, which is read-only and cannot be written to. Use a writable disk, or mount it again as writable, then retry.",
  },
  { text: "项目目录所在的磁盘“备份盘”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试" },
  {
    text: "归档目标所在的磁盘“备份盘”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试",
    en: "The archive folder lies on disk “备份盘”, which is read-only and cannot be written to. Use a writable disk, or mount it again as writable, then retry.",
  },
  {
    text: "传输目的地所在的磁盘“备份盘”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试",
    en: "The destination folder lies on disk “备份盘”, which is read-only and cannot be written to. Use a writable disk, or mount it again as writable, then retry.",
  },
  { text: "目标盘是只读的，请更换可写磁盘后重试" },
  { text: `目的地文件夹“${kFolder}”已不在（被删除或移走），请放回原处后再重试，或重新预检` },
  {
    text: `无法读取目的地文件夹“${kFolder}”：${kSystem}`,
    en: `The destination folder “${kFolder}” could not be read: ${kSystem}`,
  },
  { text: `来源已不在原处：${kFolder}`, en: `The source is no longer where it was: ${kFolder}` },
  // The reason after the path is told too when it is the program's own.
  { text: `无法读取来源：${kFolder}：文件操作失败:${kSystem}`, en: `The source could not be read: ${kFolder}: A file operation failed: ${kSystem}` },
  { text: `来源身份或内容变化：${kFolder}` },
  { text: `源文件已不在原处:${kSystem}`, en: `The file is no longer where it was: ${kSystem}` },
  { text: "来源所在的磁盘已断开:来源所在的卷已不在", en: "The disk holding the source was disconnected: The source's volume is gone" },
  { text: "存储卡已被拔出:存储卡所在的卷已不在", en: "The card was removed: The card's volume is gone" },
  { text: `目的地文件夹“${kFolder}”在拷贝开始时已被删除或移走，这个目的地已放弃，没有重新创建` },
  { text: "目的地文件夹已被删除或移走，重试时会补拷这个目的地" },
  { text: `校验时“${kFolder}”已不在原处（被移走、删除，或所在的盘已断开），没能校验` },
  {
    // A folder moved away under a file being written: the engine's reason names the file left.
    text: `目的地身份变化；检测到 ExFAT 上需要检查的中断记录“${kFolder}/${kFile}”：文件仍处于 writing 阶段，不能静默改名后继续拷卡。为避免误删素材，凯林已保留它，需要人工处理`,
  },
  {
    // A folder moved away under a file being written: the engine's reason names the file left.
    text: `目的地文件夹已被删除或移走；检测到 ExFAT 上需要检查的中断记录“${kFolder}/${kFile}”：文件仍处于 writing 阶段，不能静默改名后继续拷卡。为避免误删素材，凯林已保留它，需要人工处理`,
  },
  {
    // The same, as told now: the file system as it is, and the way on.
    text: `目的地身份变化；FUSE 上中断的文件“${kFolder}/${kFile}”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入`,
  },
  // A file not whole under its planned name that the next run could not replace: kept and named.
  { text: `FUSE 上的文件“${kFolder}/${kFile}”还有一个没有结束的拷贝在写，已原样留在原处，等它结束后再拷一次即可` },
  { text: `FUSE 上中断的文件“${kFolder}/${kFile}”无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可` },
  {
    text: `FUSE 上中断的文件“${kFolder}/${kFile}”无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可；检测到 FUSE 上需要检查的中断记录“${kFile}”：complete 文件在恢复期间被替换。为避免误删素材，凯林已保留它，需要人工处理`,
  },
  { text: "文件操作失败:任务已在取消后放弃，这一改动被拒绝" },
  { text: `检测到 FUSE 上需要检查的中断记录“${kFile}”：complete 文件在恢复期间被替换。为避免误删素材，凯林已保留它，需要人工处理` },
  { text: `没有写入权限；中断文件无法安全自动清理：SMB 上的中断文件“${kFile}”缺少匹配的凯林标记，已保留文件，需要人工处理` },
  { text: `检测到 ext4 等 Linux 文件系统上需要检查的中断半成品“${kFile}”：complete 文件在恢复期间被替换。为避免误删素材，凯林已保留它，需要人工处理` },
  { text: `检测到 FUSE 上需要检查的中断半成品“${kFile}”：complete 文件在恢复期间被替换。为避免误删素材，凯林已保留它，需要人工处理` },
  { text: `目的地身份变化；FUSE 上中断的文件“${kFolder}/${kFile}”已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）` },
  { text: `FUSE 上中断的文件“${kFolder}/${kFile}”与源文件不一致，已原样留在原处，删除它后再拷一次即可` },
  {
    // A file left whole in its commit that changed between its comparison and its adoption.
    text: `FUSE 上中断的文件“${kFolder}/${kFile}”已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）；检测到 FUSE 上需要检查的中断记录“${kFolder}/${kFile}”：中断文件在与源文件比对后被替换。为避免误删素材，凯林已保留它，需要人工处理`,
  },
  { text: "目标盘空间不足；ExFAT 正式名与事务记录已原位保留，避免误动用户文件，需要人工处理" },
  { text: `没有写入权限；中断文件无法安全自动清理：${kSystem}，需要人工处理` },
  { text: "读取源文件失败：Input/output error；正式文件已发布，为避免重复副本未自动重拷" },
  { text: "目标盘空间不足；读取源文件同时失败：Input/output error" },
  { text: "目标盘“备份盘”未挂载，请重新连接后再重试" },
  { text: `目的地 ${kFolder} 在预检后被替换或掉线，已停止写入` },
  { text: `拷卡目的地：仍有任务使用此目录，请等拷卡结束后重新检查` },
  { text: "当前插入的“A001”不是原卡，已停止恢复" },
  { text: `目标空间不足；ExFAT 事务记录无法安全清理：${kSystem}，已保留给人工处理`.replace("目标空间不足", "目标盘空间不足") },
  { text: "发布前同步临时文件失败：Input/output error (os error 5)", en: "The file could not be written through to the disk before it was put in place: Input/output error (os error 5)" },
  { text: `目的地完整刷盘失败:${kSystem}` },
  {
    text: `拷卡目的地 ${kFolder} 在 8 秒内没有响应，请检查它所在的磁盘或共享`,
    en: `The destination folder ${kFolder} did not answer within 8 seconds. Check the disk or share it is on.`,
  },
  { text: `登记目录 ${kFolder} 在 8 秒内没有响应，请检查它所在的磁盘或共享` },
  {
    text: `传输来源 ${kFolder} 所在的磁盘或共享仍没有响应，请检查它`,
    en: `The disk or share that holds the source folder ${kFolder} is still not answering. Check it.`,
  },
  { text: `存储位置 ${kFolder} 在 8 秒内没有响应，请检查它所在的磁盘或共享` },
  { text: "存储仍没有响应", en: "The storage is still not answering" },
  { text: `项目目录 ${kFolder} 正在创建，请等它完成` },
  { text: `安全隔离父目录不可用：${kSystem}` },
  { text: "实际归档目录位于另一个项目、归档或备份目录内部，不能互相嵌套" },
  { text: `无法确认源项目所在的存储卷：${kSystem}` },
  { text: `项目上级目录的上级路径不可用：${kSystem}` },
  { text: `目录落点已被占用或无法创建：传输目录已被替换或不是真实目录` },
  { text: "已分配目录的身份发生变化" },
  { text: "待恢复传输目录缺少匹配的归属标记，已保留原目录" },
  { text: "待恢复传输目录已经消失，已停止自动认领" },
  { text: "待恢复传输目录的身份发生变化，已保留原目录" },
  { text: "已取消；传输记录保存失败：数据库操作失败:disk I/O error" },
  { text: `来源已变化，请重新预检：${kFolder}` },
  { text: "目的地在预检后被替换或掉线，已停止写入" },
  { text: "这个项目的拷卡租约数超出限制" },
  { text: "这个项目正有 2 个拷卡任务，不能开始“删除项目”" },
  { text: "项目 5d89fe1a 的拷卡租约数超出限制" },
  // A local archive.
  { text: "上次运行中断，归档结果未确认", en: "The program stopped while this archive was running; its result is not confirmed" },
  {
    text: `上次运行中断，归档结果未确认；FUSE 上中断的文件“${kFolder}/${kFile}”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入`,
    en: `The program stopped while this archive was running; its result is not confirmed. The file “${kFolder}/${kFile}” on the FUSE disk was only partly written when the copy stopped and was left where it is; the next copy there writes it again from its source`,
  },
  {
    text: "归档完整校验未通过：完整校验发现 2 个问题(已校验 40 文件)",
    en: "The archive did not pass its full verification: Full verification found 2 problems (files checked: 40)",
  },
  { text: `归档提交前存储身份复核失败：${kSystem}` },
  // A local archive that ended as a whole after it set a copy aside names it all the same.
  { text: `归档已取消，项目状态未提交；校验不符的“${kFile}”已另存为“${kSetAside}”，原名下重新拷入了源文件` },
  { text: `归档完整校验未通过：完整校验发现 1 个问题(已校验 3 文件)；校验不符的“${kFile}”已另存为“${kSetAside}”` },
  { text: `归档提交前存储身份复核失败：${kSystem}；校验不符的“${kFile}”已另存为“${kSetAside}”，原名下重新拷入了源文件` },
  { text: `归档目录里已有内容不同的同名文件“${kFile}”，新副本已另存为“${kFile}.1”，归档没有提交；请检查归档目录后重试` },
  // Killed right after it set copies aside: each is named in the end the start after it stores, also
  // before what it left under final names.
  {
    text: `校验不符的“${kFile}”已另存为“${kSetAside}”，原名下还没有校验过的卡里的素材，下次拷到这里时会重新拷入并校验；FUSE 上中断的文件“${kFolder}/${kFile}”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入`,
  },
  // Given up after its cancel, stuck on a disk, once it set a copy aside.
  {
    text: `已取消；任务没有在取消后及时停止，未完成的文件会在下次运行时清理；校验不符的“${kFile}”已另存为“${kSetAside}”，原名下还没有校验过的卡里的素材，下次拷到这里时会重新拷入并校验`,
  },
  {
    text: `上次运行中断，归档结果未确认；校验不符的“${kFile}”已另存为“${kSetAside}”，原名下还没有校验过的源文件，下次拷到这里时会重新拷入并校验；校验不符的“A001/a；b.MP4”已另存为“A001/a；b_verify-failed-1.MP4”，原名下还没有校验过的源文件，下次拷到这里时会重新拷入并校验`,
  },
  { text: `目标盘空间不足;归档失败后的完整刷盘也失败:${kSystem}` },
  { text: "这个归档目标已经被另一项目使用，请等待任务结束" },
  { text: "归档目标不满足安全写入要求：归档目标不可用：Permission denied (os error 13)" },
  { text: "本地归档历史记录不一致，不能重试" },
  { text: "项目已删除、源根改变或仍有未解决的拷卡任务，不能恢复 NAS 归档" },
  // Refusals met on the common paths, told whole.
  {
    text: "归档目标和项目位于同一个存储卷，不能当作独立副本，请选择另一块磁盘",
    en: "The archive folder is on the same disk as the project, so it would not be a separate copy. Choose another disk.",
  },
  {
    text: "卷有程序占用,请关闭正在访问该卡的程序(文件管理器窗口、照片、Lightroom 等)后重试(umount: /media/u/A001: target is busy.)",
    en: "The card is in use. Close the programs that have it open (a file manager window, a photo viewer, Lightroom…), then retry. (umount: /media/u/A001: target is busy.)",
  },
  {
    // The advice the program puts in is told inside the sentence that holds it.
    text: `项目文件夹所在的卷没有可用的系统回收站（这个卷上没有系统回收站），项目文件夹仍归凯林管理，没有任何改动。这个卷（${kFolder}）不能放系统回收站，请把项目文件夹移到有系统回收站的磁盘后再试`,
    en:
      "The project folder's disk has no usable system Trash (This disk has no system Trash). The folder stays in Kelvarin's care; nothing was changed. " +
      `This disk (${kFolder}) cannot hold a system Trash: move the project folder to a disk that has a system Trash, then try again`,
  },
  // A name the program puts together from a preset's tree.
  { text: "目录 2 / 目录 1 默认名称不能以句点结尾", en: "The default name of folder 1 in folder 2 cannot end with a period" },
  { text: "目的地 2无法安全写入：Operation not supported (os error 95)", en: "The backup folder cannot be written safely: Operation not supported (os error 95)" },
  // Commands the program refused.
  { text: "只有失败的拷卡任务可以重试" },
  { text: "普通项目必须先移入回收站，再彻底删除" },
  { text: "报告明细超过 50000 行，请分批导出" },
  // A copy to a network share.
  { text: `NAS 源包含链接或跨卷目录，停止建立计划：${kFile}` },
  { text: `NAS 源包含非普通文件：${kFile}` },
  { text: `NAS 持久计划无效，已停止恢复：“${kFile}”与“a001/clip.mp4”只有大小写不同，NAS 上只能保存其中一个，请改名` },
  { text: "文件操作失败:归档路径身份发生变化" },
  { text: "目标文件修改时间与计划冲突，原文件已保留；expected=1.000000000, actual=2.000000000" },
  { text: "归档文件完整校验不匹配；原文件已保留" },
  // Names an SMB share cannot keep, refused before the run.
  {
    text: `NAS 持久计划无效，已停止恢复：“${kFile}”的名称含有 SMB 共享不能保存的字符“:”，请改名`,
    en: `The saved NAS plan is not valid; resuming stopped: The name of “${kFile}” holds the character “:”, which an SMB share cannot store. Rename it.`,
  },
  { text: `NAS 持久计划无效，已停止恢复：“${kFile}”的名称含有控制字符，SMB 共享不能保存，请改名` },
  { text: `NAS 持久计划无效，已停止恢复：“${kFolder}.”的名称以空格或句点结尾，SMB 共享不能保存，请改名` },
  // What the share's client failed, at which file; the error number is kept.
  {
    text: `NAS 共享 //nas/media 的连接已断开，已写入的文件保留，连接恢复后可继续归档：${kFile}（系统错误 107）`,
    en: `The connection to the NAS share //nas/media was lost. The files already written are kept; the archive can continue once the connection is back. File: ${kFile} (system error 107)`,
  },
  {
    // A share's name may hold spaces; with no file known the error number follows the reason.
    text: "NAS 共享 //nas/Night Shoot 空间不足，已写入的文件保留，腾出空间后可继续归档（系统错误 28）",
    en: "The NAS share //nas/Night Shoot is full. The files already written are kept; the archive can continue once space is freed. (system error 28)",
  },
  { text: `NAS 共享 //nas/media 读写出错（服务器或网络故障），已写入的文件保留，可继续归档：${kFile}（系统错误 5）` },
  { text: `NAS 共享 //nas/media 拒绝写入（没有权限或共享只读）：${kFile}（系统错误 13）` },
  { text: `NAS 共享 //nas/media 的客户端不支持归档所需的文件操作：${kFile}（系统错误 95）` },
  { text: `NAS 共享 //nas/media 不能保存这么长的文件名，请改名：${kFile}（系统错误 36）` },
  { text: `NAS 共享 //nas/media 拒绝了文件名或操作，请检查文件名：${kFile}（系统错误 22）` },
  { text: "NAS 共享 //nas/media 上的文件操作失败（系统错误 71）" },
  {
    text: `NAS 共享 //nas/media 已 30 秒没有完成当前操作，任务在等待它：${kFile}`,
    en: `The NAS share //nas/media has not finished the current operation for 30 seconds; the task is waiting for it: ${kFile}`,
  },
  { text: "NAS 共享 //nas/media 已 1 秒没有完成当前操作，任务在等待它", en: "The NAS share //nas/media has not finished the current operation for 1 second; the task is waiting for it" },
  // Verifying a verified archive again: every repair told, a path holding the joiner kept whole.
  {
    text: `重新校验已完成，发现并处理了 3 个文件：“${kFile}”在共享上缺失，已重新复制并校验；“A001/a；b.MP4”在共享上不完整，已补齐并校验；“${kFolder}/C.MP4”的修改时间与记录不符、内容一致，已恢复记录的时间`,
    en:
      `Verified again; 3 files were found wrong and put right: “${kFile}” was missing on the share; it was copied again and verified; ` +
      `“A001/a；b.MP4” was incomplete on the share; it was completed and verified; “${kFolder}/C.MP4” had another modification time than recorded but the same content; the recorded time was restored`,
  },
  {
    text: `重新校验未通过：文件操作失败:归档文件完整校验不匹配，原文件已保留：${kFile}`,
    en: `Verifying the archive again failed: A file operation failed: The archived “${kFile}” failed its full verification; it was kept as it is`,
  },
  // The run's findings, naming the file.
  { text: `文件操作失败:目标文件已有部分与源文件不符，原文件已保留：${kFile}` },
  { text: `文件操作失败:目标文件内容与计划不符，原文件已保留：${kFile}` },
  {
    text: `文件操作失败:目标文件内容与计划不符，原文件已保留：${kFile}；请核对后把它移走，继续归档会重新复制`,
    en: `A file operation failed: The content of “${kFile}” on the NAS is not what was planned; it was kept as it is. Check it and move it away; continuing the archive copies the file again`,
  },
  {
    text: `文件操作失败:目标文件修改时间与计划冲突，原文件已保留：${kFile}；expected=1.000000000, actual=2.000000000`,
    en: `A file operation failed: “${kFile}” on the NAS has another modification time than planned; it was kept as it is: expected=1.000000000, actual=2.000000000`,
  },
  // A copy the archive's verification proved wrong: what the next run does, what it did, what it kept.
  {
    text: `文件操作失败:NAS 关闭句柄后完整校验：归档文件完整校验不匹配，原文件已保留：${kFile}；继续归档会先把它另存到一旁，再重新复制并校验`,
    en: `A file operation failed: The archived “${kFile}” failed its full verification; it was kept as it is. Continuing the archive first sets it aside, then copies the file again and verifies it`,
  },
  { text: `重新校验未通过：文件操作失败:目标文件内容与计划不符，原文件已保留：${kFile}；继续归档会先把它另存到一旁，再重新复制并校验` },
  { text: `文件操作失败:归档文件完整校验不匹配，原文件已保留：${kFile}；校验不符的记录没有保存：${kSystem}` },
  {
    text: `文件操作失败:“${kFile}”在上次校验不符之后又有变化，已原样保留；项目里的“${kFile}”这次没有复制到共享上；请核对这两个文件，把共享上的“${kFile}”移走后继续归档`,
    en: `A file operation failed: “${kFile}” changed again after it failed verification, so it was left as it is; the project's “${kFile}” was not copied to the share this time. Check both files, move “${kFile}” on the share away, then continue the archive`,
  },
  { text: `文件操作失败:没能把校验不符的“${kFile}”另存（没有写入权限），已原样保留；项目里的“${kFile}”这次没有复制到共享上；请让共享上的这个文件夹可以写入，或把“${kFile}”移走后继续归档` },
  { text: `文件操作失败:“${kFile}”在另存为“${kSetAside}”时又有变化，不能证明是校验不符的那份副本，请核对；项目里的“${kFile}”这次没有复制到共享上` },
  { text: `校验不符的“${kFile}”已另存为“${kSetAside}”，原名下重新拷入了源文件` },
  { text: `程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档；校验不符的“${kFile}”已另存为“${kSetAside}”` },
  { text: `已校验，但 NAS 共享在归档期间曾停止响应：当时未完成的写入可能在之后到达并改动文件的修改时间（内容不受影响），修改时间无法确认，可稍后重新校验；校验不符的“${kFile}”已另存为“${kSetAside}”，原名下重新拷入了源文件` },
  { text: `文件操作失败:素材在完整校验后发生变化，停止提交确认：${kFile}` },
  { text: `文件操作失败:归档文件在结束写入后被替换：${kFile}` },
  { text: `文件操作失败:归档文件在校验期间发生变化：${kFile}` },
  { text: "文件操作失败:归档文件在校验期间发生变化；before=1:2:3, after=1:2:4, readSize=10" },
  { text: "文件操作失败:无效的归档路径分量" },
  // A step of the run named before what went wrong: what went wrong is told.
  {
    text: `文件操作失败:NAS 关闭句柄后完整校验：归档文件完整校验不匹配，原文件已保留：${kFile}`,
    en: `A file operation failed: The archived “${kFile}” failed its full verification; it was kept as it is`,
  },
  { text: "文件操作失败:NAS 既有文件同步前校验：归档文件在校验期间发生变化；before=(1, 2, 3, 4, 5, 6, 7), after=(1, 2, 3, 4, 5, 6, 8), readSize=3" },
  {
    text: `文件操作失败:${kFile} [NAS close 关闭内容句柄]：Input/output error (os error 5)；新文件修改时间尚未回填，已保留原文件，继续归档时将核对内容后回填`,
    en:
      `A file operation failed: “${kFile}” on the NAS could not be closed after it was written: Input/output error (os error 5). ` +
      "The new file's modification time is not set yet; the file was kept, and continuing the archive checks its content, then sets the time",
  },
  { text: `文件操作失败:${kFile} [NAS close 关闭内容句柄]：${kSystem}` },
  // A NAS run's words for a lost descriptor, a refused name, its project's side, its records and its plan.
  {
    text: `NAS 共享 //nas/media 的客户端丢失了打开的文件（服务器曾停止响应），已写入的文件保留，可继续归档：${kFile}（系统错误 22）`,
    en: `The client of the NAS share //nas/media lost a file it had open (the server stopped answering for a while). The files already written are kept; the archive can be continued. File: ${kFile} (system error 22)`,
  },
  {
    text: `NAS 共享 //nas/media 拒绝保存这个名称（服务器的文件名规则，如 Samba 的 veto files），请改名后新建归档：${kFile}`,
    en: `The NAS share //nas/media refuses to store this name (a file-name rule of the server, such as Samba's veto files). Rename it, then start a new archive: ${kFile}`,
  },
  { text: `NAS 共享 //nas/media 没有响应，任务在等待它恢复：${kFile}`, en: `The NAS share //nas/media is not responding; the task waits for it to come back. File: ${kFile}` },
  {
    text: `项目文件夹 ${kFolder} 已不在原处（所在磁盘已断开或文件夹已移动），找回后可继续归档（系统错误 2）`,
    en: `The project folder ${kFolder} is no longer where it was (its disk was disconnected or the folder was moved). Once it is back, the archive can be continued. (system error 2)`,
  },
  { text: `项目文件夹 ${kFolder} 所在的磁盘读取出错，可继续归档：${kFile}（系统错误 5）` },
  { text: `项目文件夹 ${kFolder} 不允许读取（没有权限）：${kFile}（系统错误 13）` },
  { text: `项目文件夹 ${kFolder} 上的文件操作失败（系统错误 71）` },
  // The project no longer as its plan recorded: a run cannot go on; verifying again checked nothing on the share.
  {
    text: `项目文件夹 ${kFolder} 中的文件与归档计划不符，请新建归档任务：${kFile}`,
    en: `A file in the project folder ${kFolder} no longer matches the archive plan; start a new archive task. File: ${kFile}`,
  },
  { text: `项目文件夹 ${kFolder} 中的文件列表与归档计划不符，请新建归档任务` },
  {
    text: `重新校验未能完成，归档仍为上次校验通过的状态：项目文件夹 ${kFolder} 中的文件已与归档时不同，不能用来核对共享上的归档：${kFile}`,
    en:
      `Verifying the archive again could not finish; the archive stays as last verified: A file in the project folder ${kFolder} ` +
      `is no longer as it was archived, so the archive on the share could not be checked against it. File: ${kFile}`,
  },
  { text: `重新校验未能完成，归档仍为上次校验通过的状态：项目文件夹 ${kFolder} 中的文件列表已与归档时不同，不能用来核对共享上的归档` },
  // A file added to the project or gone from it is named, on a run and on a check again.
  {
    text: `项目文件夹 ${kFolder} 中多了归档计划中没有的文件，请新建归档任务：${kFile}`,
    en: `The project folder ${kFolder} holds a file the archive plan does not; start a new archive task. File: ${kFile}`,
  },
  { text: `项目文件夹 ${kFolder} 中少了归档计划中的文件，请新建归档任务：${kFile}` },
  {
    text: `重新校验未能完成，归档仍为上次校验通过的状态：项目文件夹 ${kFolder} 中多了归档时没有的文件，不能用来核对共享上的归档：${kFile}`,
    en:
      `Verifying the archive again could not finish; the archive stays as last verified: The project folder ${kFolder} holds a file ` +
      `that was not there when it was archived, so the archive on the share could not be checked against it. File: ${kFile}`,
  },
  { text: `重新校验未能完成，归档仍为上次校验通过的状态：项目文件夹 ${kFolder} 中少了归档时有的文件，不能用来核对共享上的归档：${kFile}` },
  {
    text: `重新校验未能完成，归档仍为上次校验通过的状态：项目文件夹 ${kFolder} 已不在原处（所在磁盘已断开或文件夹已移动），找回后可重新校验（系统错误 2）`,
    en:
      `Verifying the archive again could not finish; the archive stays as last verified: The project folder ${kFolder} is no longer where it was ` +
      "(its disk was disconnected or the folder was moved). Once it is back, the archive can be verified again. (system error 2)",
  },
  { text: `重新校验未能完成，归档仍为上次校验通过的状态：项目文件夹 ${kFolder} 所在的磁盘读取出错，可重新校验：${kFile}（系统错误 5）` },
  {
    text: "NAS 共享 //nas/media 上的提交日志“kelvarin-archive-1/2.committed.json”有误，已原样保留：提交日志为空、未写完整或超出大小限制",
    en: "The commit record “kelvarin-archive-1/2.committed.json” on the NAS share //nas/media is not right; it is kept as found: the commit record is empty, incomplete or too large",
  },
  { text: "重新校验未通过：NAS 共享 //nas/media 上的提交日志“kelvarin-archive-1/2.prepared.json”有误，已原样保留：提交日志版本或内容校验不符" },
  ...[
    "提交日志不是独立普通文件",
    "提交日志在读取期间发生变化",
    "提交日志残缺或格式无效",
    "提交日志与当前项目、卷身份或清单不一致",
    "持有的提交日志已被改动",
    "提交日志路径在复核期间被替换",
    "存在提交记录但缺少匹配的准备记录",
    "提交清单摘要或文件数无效",
    "提交记录超出大小限制",
    "事务日志需要目录句柄",
    "提交日志缺少有效项目或卷身份",
    "归档计划不能为空",
    "归档容量超限",
    "归档计划包含保留路径或重复路径",
    "归档计划中文件路径与目录路径冲突",
    "目标修改时间策略与源时间不符，要求持久化 100ns 向下取整值",
    "MHL 条目缺失",
    "源修改时间无效",
    "源修改时间超出可表示范围",
    "不同归档路径指向同一个文件，停止提交",
  ].map((reason) => ({ text: `文件操作失败:${reason}` })),
  {
    text: `重新校验未能完成，归档仍为上次校验通过的状态：NAS 共享 //nas/media 读写出错（服务器或网络故障），已写入的文件保留，可继续归档：${kFile}（系统错误 5）`,
  },
  // Cut short by the share while checking again: the way on is another check.
  {
    text: `重新校验未能完成，归档仍为上次校验通过的状态：NAS 共享 //nas/media 读写出错（服务器或网络故障），可重新校验：${kFile}（系统错误 5）`,
    en:
      "Verifying the archive again could not finish; the archive stays as last verified: Reading or writing on the NAS share //nas/media failed " +
      `(a fault of the server or the network) before the check finished. The archive can be verified again. File: ${kFile} (system error 5)`,
  },
  { text: `重新校验未能完成，归档仍为上次校验通过的状态：NAS 共享 //nas/media 的连接已断开，连接恢复后可重新校验：${kFile}（系统错误 107）` },
  { text: "重新校验未能完成，归档仍为上次校验通过的状态：NAS 共享 //nas/media 空间不足，腾出空间后可重新校验（系统错误 28）" },
  { text: `重新校验未能完成，归档仍为上次校验通过的状态：NAS 共享 //nas/media 的客户端丢失了打开的文件（服务器曾停止响应），可重新校验：${kFile}（系统错误 22）` },
  // An archived file on the share that changed after it was verified.
  {
    text: `重新校验未通过：NAS 共享 //nas/media 上的归档文件在完整校验后发生变化，停止提交确认：${kFile}`,
    en: `Verifying the archive again failed: The archived file “${kFile}” on the NAS share //nas/media changed after its full verification; the archive was not confirmed`,
  },
  { text: `NAS 共享 //nas/media 上的归档文件在完整校验后发生变化，停止提交确认：${kFile}` },
  // What verifying an archive again found on a share that refuses the write that would set it right.
  {
    text: `重新校验未通过：NAS 共享 //nas/media 上缺少归档文件，共享拒绝写入（没有权限或共享只读），不能重新复制：${kFile}`,
    en: `Verifying the archive again failed: The archived file “${kFile}” is missing on the NAS share //nas/media, and the share refuses writes (no permission, or it is read-only), so it could not be copied again`,
  },
  { text: `重新校验未通过：NAS 共享 //nas/media 上的归档文件不完整，共享拒绝写入（没有权限或共享只读），不能补全：${kFile}` },
  { text: `重新校验未通过：NAS 共享 //nas/media 上的归档文件修改时间与清单不符，共享拒绝写入（没有权限或共享只读），不能改回：${kFile}` },
  {
    text: "重新校验未能完成，归档仍为上次校验通过的状态：重新校验已取消",
    en: "Verifying the archive again could not finish; the archive stays as last verified: it was cancelled",
  },
  { text: "重新校验未能完成，归档仍为上次校验通过的状态：程序在重新校验进行中退出" },
  { text: "程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档" },
  // A NAS archive killed mid-run, the record of a copy it set aside damaged outside the program.
  {
    text: `程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档；校验不符的副本记录损坏，已原样保留：归档文件夹里另存到一旁的“${kSetAside}”（原为“${kFile}”）。要继续归档，请先修复这条记录（例如从备份恢复程序的数据库）`,
    en:
      `The program quit while the NAS archive was running. The files already written are kept; the archive can be continued. The record of a copy that failed verification and was set aside in the archive folder is damaged and was left as it is: “${kSetAside}” (was “${kFile}”). ` +
      "To continue the archive, repair this record first (for example, restore the program's catalogue from a backup).",
  },
  { text: "已校验，但 NAS 共享在归档期间曾停止响应：当时未完成的写入可能在之后到达并改动文件的修改时间（内容不受影响），修改时间无法确认，可稍后重新校验" },
  {
    text: `无法建立 NAS 归档计划：文件夹“${kFolder}.”的名称以空格或句点结尾，SMB 共享不能保存，请改名`,
    en: `The NAS archive could not be planned: The name of the folder “${kFolder}.” ends in a space or a period, which an SMB share cannot store. Rename it.`,
  },
  { text: `无法建立 NAS 归档计划：文件夹“${kFolder}”的名称含有 SMB 共享不能保存的字符“*”，请改名` },
  { text: `无法建立 NAS 归档计划：文件夹“${kFolder}”的名称含有控制字符，SMB 共享不能保存，请改名` },
  { text: `无法建立 NAS 归档计划：“${kFile}”的名称含有 SMB 共享不能保存的字符“:”，请改名` },
  // A folder record damaged outside the program, refusing a change of its own project.
  {
    text: `备份目录的记录损坏，已原样保留：项目“A001”，路径“${kFolder}”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）`,
    en:
      `The record of the backup folder is damaged and was left as it is: project “A001”, path “${kFolder}”. Changes it concerns cannot go ahead; ` +
      "other projects work as usual. To go on, repair this record first (for example, restore the program's catalogue from a backup).",
  },
  // A copy's list of destinations that does not read, refusing the confirmation of an earlier
  // project's missing backup as every other road refuses it; that confirmation's other refusals.
  {
    text: "拷卡目的地的记录损坏，已原样保留：项目“A001”，路径“not json”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
    en:
      "The record of the destination folder is damaged and was left as it is: project “A001”, path “not json”. Changes it concerns cannot go ahead; " +
      "other projects work as usual. To go on, repair this record first (for example, restore the program's catalogue from a backup).",
  },
  { text: "缺失备份目录缺少可持久的卷身份" },
  { text: "缺失备份路径已有活动、冲突或不完整的持久登记" },
  { text: "NAS 归档目标的记录损坏，已原样保留：项目“A001”，路径“/”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）" },
  { text: "登记目录的记录损坏，已原样保留：项目“A001”，路径“backup”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复这条记录（例如从备份恢复程序的数据库）" },
  // What stands in the way of a folder a file copy or an import makes: named with the folder.
  { text: `“${kFolder}”的路径上有一个文件占着文件夹的位置，凯林没有动它：请把这个文件移走或改名后重试` },
  {
    text: `“${kFolder}”的路径上有符号链接，凯林不会经过链接写入：请换成实际文件夹后重试`,
    en: `The way to “${kFolder}” goes through a symbolic link, which Kelvarin does not write through. Put a real folder in its place, then retry.`,
  },
  // A task whose stored rows a retry or a cancel finds damaged.
  { text: "这条传输任务记录无法读取，已原样保留，不能继续操作：5d89fe1a-2c3b-4d5e-8f90-a1b2c3d4e5f6" },
  // A NAS preparation a call failed: which side, and that nothing was copied.
  { text: "NAS 共享 //nas/media 的连接已断开，归档没有开始，没有复制任何文件：连接恢复后请重新开始归档（系统错误 107）" },
  {
    text: "NAS 共享 //nas/media 读写出错，归档没有开始，没有复制任何文件：请检查共享后重新开始归档（系统错误 5）",
    en: "Reading or writing on the NAS share //nas/media failed; the archive did not start and nothing was copied. Check the share, then start the archive again. (system error 5)",
  },
  { text: `项目文件夹 ${kFolder} 读取出错，归档没有开始，没有复制任何文件：请检查它所在的磁盘后重新开始归档（系统错误 5）` },
  // A folder overlapping one another project registered, for every pair of the two folders' roles:
  // both roles are told, whichever part of the sentence holds them.
  ...kOwnedRoles.flatMap((own) =>
    kOwnedRoles.map((registered) => ({
      text: `${own}与项目 da1adafd-5b0e-4c49-9d1e-3f6a2b7c8e90 的${registered}路径重叠，不能复用或互相嵌套`,
      en:
        own === "项目根目录" && registered === "备份目录"
          ? "The project folder overlaps the backup folder of project da1adafd-5b0e-4c49-9d1e-3f6a2b7c8e90; folders cannot be shared or nested"
          : undefined,
    })),
  ),
  // A folder overlapping a NAS archive's target, whose project is named by its id once it is gone.
  ...kOwnedRoles.map((own) => ({
    text: `${own}与项目“da1adafd-5b0e-4c49-9d1e-3f6a2b7c8e90”的 NAS 归档目标“${kFolder}”重叠，不能复用或互相嵌套；那里可能还存有它的归档，请换一个不与它重叠的目录`,
    en:
      own === "备份目录"
        ? `The backup folder overlaps the NAS archive folder “${kFolder}” of project “da1adafd-5b0e-4c49-9d1e-3f6a2b7c8e90”; folders cannot be shared or nested. That archive may still be there: choose a folder that does not overlap it.`
        : undefined,
  })),
];

const kAnyCjk = /[\u3000-\u303f\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]/;
const kSimplifiedOnly = /[变们这个时为没经贝盘检测录务库项样让认说过动进实复储备处标该间发现开关从给对么请还统计选择删设须载传输损坏错误读节档验证码级创败终]/;
const withoutUserData = (text: string) => kUserData.reduce((rest, data) => rest.split(data).join(" "), text);

describe("programText of trouble", () => {
  it("tells every text in English, Japanese and traditional Chinese, keeping the user's data as it stands", () => {
    const en = translatorFor("en");
    const ja = translatorFor("ja");
    const zhTW = translatorFor("zh-TW");
    for (const { text, en: expected } of kTrouble) {
      const english = knownProgramText(text, en);
      expect(english, text).not.toBeNull();
      if (expected !== undefined) expect(english, text).toBe(expected);
      expect(withoutUserData(english ?? ""), text).not.toMatch(kAnyCjk);
      const japanese = programText(text, ja);
      expect(withoutUserData(japanese), text).not.toMatch(kSimplifiedOnly);
      expect(withoutUserData(programText(text, zhTW)), text).not.toMatch(kSimplifiedOnly);
      for (const data of kUserData) if (text.includes(data)) expect(english, text).toContain(data);
    }
  });

  it("fills every placeholder in every language", () => {
    for (const { code } of kLanguages) {
      const t = translatorFor(code);
      for (const { text } of kTrouble) expect(programText(text, t), `${code}: ${text}`).not.toMatch(/\{[a-z]+\}|\b[a-z]+\.reason\./);
    }
  });

  it("shows the program's own sentences word for word in simplified Chinese, known or not", () => {
    const zhCN = translatorFor("zh-CN");
    for (const { text } of [...kCases, ...kTrouble]) {
      expect(programText(text, zhCN), text).toBe(text);
      expect(knownProgramText(text, zhCN) ?? text, text).toBe(text);
    }
  });
});

describe("a project a program sentence names by its id", () => {
  const id = "7c0ffee0-1b2c-4d3e-8f40-5a6b7c8d9e0f";
  const overlap = `项目根目录与项目 ${id} 的备份目录路径重叠，不能复用或互相嵌套`;
  rememberProjectNames([{ id, name: "婚礼" }]);

  it("is named as the page knows it, in every language", () => {
    expect(programText(overlap, translatorFor("en"))).toBe(
      "The project folder overlaps the backup folder of project 婚礼; folders cannot be shared or nested",
    );
    expect(programText(overlap, translatorFor("zh-CN"))).toBe("项目根目录与项目 婚礼 的备份目录路径重叠，不能复用或互相嵌套");
    for (const code of ["zh-TW", "ja"]) {
      const told = programText(overlap, translatorFor(code));
      expect(told, code).toContain("婚礼");
      expect(told, code).not.toContain(id);
    }
  });

  it("keeps an id the page does not know, and a text it does not know, as they stand", () => {
    const other = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    expect(programText(overlap.replace(id, other), translatorFor("zh-CN"))).toContain(other);
    expect(programText(`没有这个句子 ${id}`, translatorFor("en"))).toBe(`没有这个句子 ${id}`);
  });
});

// Sentences whose part the program fills with a fixed word of its own (a name it gives a file, a
// folder, a part of a path, a file system it could not name) rather than with the user's data: the
// word is told in the user's language with the rest, and a file is named as the user wrote it.
const kTold = "/media/u/T7/素材/A001\u0007.MOV";
const kFixedWords: { text: string; word: string; data?: string; en?: string }[] = [
  {
    text: "MHL 清单中的文件名“素材/A001\u0007.MOV”含有 XML 1.0 无法表示的字符 U+0007，未生成清单",
    word: "文件名",
    data: "素材/A001\u0007.MOV",
    en: "The name of the file “素材/A001\u0007.MOV” holds a character an MHL cannot hold (U+0007); no MHL was written",
  },
  { text: "MHL 清单中的文件名“素材/A\uFFFD.MOV”不是有效的 UTF-8 文本，未生成清单", word: "文件名", data: "素材/A\uFFFD.MOV" },
  { text: "MHL 生成工具名称含有 XML 1.0 无法表示的字符 U+0001，未生成清单", word: "生成工具名称" },
  { text: "MHL 生成工具名称不是有效的 UTF-8 文本，未生成清单", word: "生成工具名称" },
  { text: "拷卡落点第 2 段不能为空", word: "拷卡落点" },
  { text: "预设路径不安全:拷卡落点第 2 段含有路径分隔符、控制字符或系统保留字符", word: "拷卡落点" },
  { text: "报告落点第 1 段不能以句点结尾", word: "报告落点" },
  { text: "传输落点第 3 段会跳出目标目录", word: "传输落点" },
  { text: "目录 1 / 目录 2 默认名称不能以句点结尾", word: "目录" },
  { text: "目录 1 ja 名称使用了 Windows 保留名称", word: "目录" },
  { text: "机位 3不能为空", word: "机位" },
  { text: "根目录模板不能以空白开头或结尾", word: "根目录模板" },
  // A file system the program could not name: the destination stands for it.
  { text: `目的地 上中断的文件“${kTold}”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入`, word: "目的地", data: kTold },
  { text: `目的地 上的文件“${kTold}”还有一个没有结束的拷贝在写，已原样留在原处，等它结束后再拷一次即可`, word: "目的地", data: kTold },
  { text: `目的地 上中断的文件“${kTold}”无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可`, word: "目的地", data: kTold },
  {
    text: `目的地 上中断的文件“${kTold}”已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）`,
    word: "目的地",
    data: kTold,
  },
  { text: `已取消；目的地 上没写完的文件“${kTold}”已删除，下次运行会重新拷贝它`, word: "目的地", data: kTold },
  { text: `目的地 上中断的文件“${kTold}”与源文件不一致，已原样留在原处，删除它后再拷一次即可`, word: "目的地", data: kTold },
  { text: `目的地 上的中断文件“${kTold}”缺少匹配的凯林标记，已保留文件`, word: "目的地", data: kTold },
  {
    text: `检测到 目的地 上需要检查的中断记录“${kTold}”：中断文件在与源文件比对后被替换。为避免误删素材，凯林已保留它，需要人工处理`,
    word: "目的地",
    data: kTold,
  },
  // The card or the source's disk gone: said whole, without the system's words for the read.
  { text: "存储卡已被拔出", word: "存储卡", en: "The card was removed" },
  { text: "来源所在的磁盘已断开", word: "磁盘", en: "The disk holding the source was disconnected" },
  { text: "存储卡在拷卡期间被拔出，无需弹出", word: "存储卡" },
  // A destination that lost files it was copied, told by its role.
  {
    text: "备份目的地“夜景”（磁盘“T7”）里拷好的文件在读回校验前不见了（被删除或移走），这份副本没有写入 MHL 清单和拷卡报告",
    word: "备份目的地",
    data: "夜景",
  },
];

describe("a sentence whose part the program fills with a fixed word", () => {
  it("tells the word in English and Japanese, and names the file as the user wrote it", () => {
    const en = translatorFor("en");
    const ja = translatorFor("ja");
    for (const { text, word, data, en: expected } of kFixedWords) {
      const english = knownProgramText(text, en);
      expect(english, text).not.toBeNull();
      if (expected !== undefined) expect(english, text).toBe(expected);
      const japanese = knownProgramText(text, ja) ?? "";
      const outside = (told: string) => (data === undefined ? told : told.split(data).join(" "));
      expect(outside(english ?? ""), text).not.toMatch(/[\u3400-\u9fff]/);
      expect(outside(japanese), text).not.toContain(word);
      expect(outside(japanese), text).not.toMatch(kSimplifiedOnly);
      if (data !== undefined) {
        expect(english, text).toContain(data);
        expect(japanese, text).toContain(data);
      }
    }
  });
});

// The gate's refusals, as the program words them, say that other work holds the project; nothing a
// look at the project's folders found reads so.
describe("saysProjectBusy", () => {
  it.each([
    ["这个项目正在执行“检查中断文件”，不能同时开始“检查中断文件”", true],
    ["这个项目正有 1 个拷卡任务，不能开始“检查中断文件”", true],
    ["这个项目正在执行“NAS 归档”，不能同时开始“检查中断文件”", true],
    ["这个项目正在执行“归档”，不能同时开始“完成项目”", true],
    ["项目 5d89fe1a-55a0-422f-ba58-8104fbff673e 正有 2 个拷卡任务，不能开始“检查中断文件”", true],
    ["这个项目正在执行“NAS 归档”，暂时不能开始拷卡", false],
    ["目标盘“备份盘”未挂载，请重新连接后再试", false],
    ["备份文件夹“/media/b/day1”已不再是这个项目的（身份记录不符）：请把这个文件夹移走或清空后重试，重试时会补拷这个目的地", false],
    ["这个项目正在执行“检查中断文件”，不能同时开始“检查中断文件”。另外", false],
  ])("%s → %s", (text, busy) => {
    expect(saysProjectBusy(text)).toBe(busy);
  });
});
