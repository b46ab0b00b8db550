import type { Translate } from "./translate";

// The program writes its messages, per-file reasons and verification summaries in its own words
// (Chinese sentences that go into reports and the catalogue as they are). This is the one table
// of the forms the page knows: every page that shows such a text passes it through
// `programText`, which tells a known form in the user's language, keeps a system's detail after
// it, and shows a text it does not know unchanged. A new text of the program gets a form here.

type Form = { pattern: RegExp; render: (t: Translate, match: RegExpExecArray) => string };

const withDetails = (t: Translate, key: string, details: string) =>
  t("ingest.reason.withDetails", { reason: t(key), details });

const kMode = "(完整校验|快速校验)";
const modeKey = (mode: string) => (mode === "完整校验" ? "result.verifyFull" : "result.verifyQuick");

// One destination's verification summary.
const kSummaryForms: Form[] = [
  { pattern: /^未校验$/, render: (t) => t("result.notVerified") },
  {
    pattern: new RegExp(`^${kMode}中途取消\\(已校验 (\\d+) 文件\\)$`),
    render: (t, m) => t("result.verifyCancelled", { mode: t(modeKey(m[1])), n: Number(m[2]) }),
  },
  {
    pattern: new RegExp(`^${kMode}发现 (\\d+) 个问题\\(共 (\\d+) 文件\\)$`),
    render: (t, m) => t("result.verifyIssues", { mode: t(modeKey(m[1])), issues: Number(m[2]), n: Number(m[3]) }),
  },
  {
    pattern: new RegExp(`^${kMode}未覆盖全部文件:(\\d+) 个文件没有拷到这里\\(已校验 (\\d+) 文件\\)$`),
    render: (t, m) => t("result.verifyIncomplete", { mode: t(modeKey(m[1])), n: Number(m[2]), verified: Number(m[3]) }),
  },
  {
    pattern: new RegExp(`^${kMode}通过\\((\\d+) 文件\\)(\\(存储设备不支持不缓存 I/O,本次可能包含缓存读取\\))?$`),
    render: (t, m) =>
      t("result.verifyPassed", { mode: t(modeKey(m[1])), n: Number(m[2]) }) + (m[3] ? ` ${t("result.verifyMayBeCached")}` : ""),
  },
];

// The program's names of the folders it pins before it works in them.
const kFolderKeys: Record<string, string> = {
  目的地根目录: "ingest.folder.destination",
  传输目的地根目录: "ingest.folder.destination",
  中断检查目的地: "ingest.folder.destination",
  项目目录: "ingest.folder.project",
  项目检查目录: "ingest.folder.project",
  项目文件夹: "ingest.folder.project",
  项目根父目录: "ingest.folder.projectParent",
  项目上级目录: "ingest.folder.projectParent",
  项目快照版本目录: "ingest.folder.project",
  备份检查目录: "ingest.folder.backup",
  归档目标: "ingest.folder.archive",
  实际归档目录: "ingest.folder.archive",
  旧项目归档目录: "ingest.folder.archive",
  旧外部目标: "ingest.folder.archive",
};
const folderRefusal = (tail: string) => new RegExp(`^(${Object.keys(kFolderKeys).join("|")})${tail}$`);
const folderName = (t: Translate, name: string) => t(kFolderKeys[name]);

// The program's names of the work that holds a project alone, as its refusals quote them.
const kOperationKeys: Record<string, string> = {
  检查中断文件: "gate.op.inspectRecovery",
  归档: "gate.op.archive",
  "NAS 归档": "gate.op.networkArchive",
  "恢复 NAS 归档": "gate.op.resumeNetworkArchive",
  完成项目: "gate.op.completeProject",
  移入回收站: "gate.op.trashProject",
  恢复项目: "gate.op.restoreProject",
  恢复项目创建: "gate.op.resumeProjectCreation",
  清理本地副本: "gate.op.cleanupProject",
  删除项目: "gate.op.deleteProject",
  彻底删除回收站项目: "gate.op.purgeProject",
  确认旧项目外部目录: "gate.op.confirmLegacyPaths",
};
const operationName = (t: Translate, name: string) => (kOperationKeys[name] ? t(kOperationKeys[name]) : name);

const kForms: Form[] = [
  ...kSummaryForms,
  { pattern: /^存储卡“(.*)”已被拔出或弹出$/, render: (t, m) => t("ingest.reason.cardGone", { label: m[1] }) },
  { pattern: /^目标盘“(.*)”未挂载，请重新连接后再试$/, render: (t, m) => t("ingest.reason.destGone", { label: m[1] }) },
  {
    pattern: /^有 (\d+) 项素材或校验产物未完整落定,卡先别格式化$/,
    render: (t, m) => t("ingest.reason.someFailed", { n: Number(m[1]) }),
  },
  { pattern: /^存储卡已被拔出:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.fileCardRemoved", m[1]) },
  { pattern: /^源文件已不在卡上:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.fileVanished", m[1]) },
  // Only the ASCII colon: the full-width form is a published file whose read failed afterwards.
  { pattern: /^读取源文件失败:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.fileUnreadable", m[1]) },
  {
    pattern: /^源文件在读取期间大小发生了变化:预期 (\d+) 字节,实际读到 (\d+) 字节$/,
    render: (t, m) => t("ingest.reason.fileGrew", { expected: m[1], actual: m[2] }),
  },
  {
    pattern: /^源数据提前中断:预期 (\d+) 字节,实际 (\d+) 字节\(卡被拔出\?\)$/,
    render: (t, m) => t("ingest.reason.fileShort", { expected: m[1], actual: m[2] }),
  },
  {
    pattern: /^目标盘“(.*)”已不在（被拔出，或目的地文件夹被删除），这份副本已放弃，没有校验$/,
    render: (t, m) => t("ingest.reason.destAbandoned", { label: m[1] }),
  },
  { pattern: /^目标盘已断开，请重新连接后重试$/, render: (t) => t("ingest.reason.destDisconnected") },
  { pattern: /^目标盘空间不足$/, render: (t) => t("ingest.reason.destFull") },
  { pattern: /^目标盘空间不足，请清理空间或更换磁盘后重试$/, render: (t) => t("ingest.reason.destFullRetry") },
  { pattern: /^这个目标盘已在前一个文件失败后停止写入$/, render: (t) => t("ingest.reason.destStopped") },
  { pattern: /^目标盘已中止，这个文件尚未写入$/, render: (t) => t("ingest.reason.destStoppedBefore") },
  // A cancelled copy, queued or under way.
  { pattern: /^已取消$/, render: (t) => t("ingest.reason.cancelled") },
  { pattern: /^已取消。已经拷好的文件保留在目的地；如有需人工处理的提示，请处理后再补拷。$/, render: (t) => t("ingest.reason.cancelledKept") },
  // A folder the work needs that could not be taken, named by what it is to the program.
  { pattern: folderRefusal("不存在或不可用"), render: (t, m) => t("ingest.reason.folderMissing", { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("不能使用符号链接，请选择实际目录"), render: (t, m) => t("ingest.reason.folderLink", { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("必须是目录"), render: (t, m) => t("ingest.reason.folderNotDir", { folder: folderName(t, m[1]) }) },
  { pattern: /^目的地根目录在发布期间被替换$/, render: (t) => t("ingest.reason.destRootReplaced") },
  { pattern: /^目的地身份变化$/, render: (t) => t("ingest.reason.destRootReplaced") },
  { pattern: /^目的地存储卷空间不足$/, render: (t) => t("ingest.reason.destFull") },
  // What the read-back of one file found.
  { pattern: /^文件不存在\(漏拷\)$/, render: (t) => t("ingest.reason.verifyMissing") },
  {
    pattern: /^字节数不符:应为 (\d+) 字节,实际 (\d+) 字节\(截断\)$/,
    render: (t, m) => t("ingest.reason.verifySize", { expected: m[1], actual: m[2] }),
  },
  {
    pattern: /^内容不符:源 ([0-9a-f]+),目的地 ([0-9a-f]+)$/,
    render: (t, m) => t("ingest.reason.verifyContent", { source: m[1], destination: m[2] }),
  },
  { pattern: /^重读失败:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.verifyReread", m[1]) },
  { pattern: /^路径不安全或无法打开:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.verifyUnsafe", m[1]) },
  { pattern: /^无法读取文件信息:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.verifyNoInfo", m[1]) },
  { pattern: /^目的地同名的不是文件$/, render: (t) => t("ingest.reason.verifyNotFile") },
  { pattern: /^缺少源哈希,无法比对文件内容$/, render: (t) => t("ingest.reason.verifyNoHash") },
  { pattern: /^源文件复核失败：(.*)$/s, render: (t, m) => t("ingest.reason.sourceRecheck", { reason: programText(m[1], t) }) },
  { pattern: /^已完成文件发生变化，保留原文件$/, render: (t) => t("ingest.reason.finishedChanged") },
  // What a card copy's failure names in place of a file when the failure is not a file's.
  { pattern: /^（存储设备）$/, render: (t) => t("ingest.entry.storage") },
  { pattern: /^（目的地身份）$/, render: (t) => t("ingest.entry.destinationIdentity") },
  { pattern: /^（目的地完整刷盘）$/, render: (t) => t("ingest.entry.destinationFlush") },
  { pattern: /^卡内文件在预检后发生了变化，请重新确认拷卡内容（会重新扫描）$/, render: (t) => t("ingest.reason.cardChanged") },
  // Work on a project that waits for other work on it.
  {
    pattern: /^项目 \S+ 正有 (\d+) 个拷卡任务，不能开始“(.+)”$/,
    render: (t, m) => t("gate.copiesRunning", { n: Number(m[1]), operation: operationName(t, m[2]) }),
  },
  { pattern: /^项目 \S+ 正在执行“(.+)”，暂时不能开始拷卡$/, render: (t, m) => t("gate.busyNoCopy", { operation: operationName(t, m[1]) }) },
  {
    pattern: /^项目 \S+ 正在执行“(.+)”，不能同时开始“(.+)”$/,
    render: (t, m) => t("gate.busy", { operation: operationName(t, m[1]), other: operationName(t, m[2]) }),
  },
  // A local archive.
  { pattern: /^归档已取消，已完成的文件会保留$/, render: (t) => t("detail.archiveCancelledKept") },
  { pattern: /^归档完成，完整校验已通过$/, render: (t) => t("detail.archiveFullyVerified") },
  {
    pattern: /^归档没有完整完成，已有 (\d+) 个文件安全落盘，(\d+) 个文件失败(?:：“(.*)”（(.*)）(等)?)?；可直接重试$/s,
    render: (t, m) =>
      t("detail.archiveIncomplete", { done: Number(m[1]), failed: Number(m[2]) }) +
      (m[3] !== undefined ? ` ${t(m[5] ? "detail.archiveFirstFailureOfMany" : "detail.archiveFirstFailure", { file: m[3], reason: programText(m[4], t) })}` : ""),
  },
  // A file copy or an import.
  { pattern: /^来源身份或内容变化$/, render: (t) => t("transfer.reason.sourceChanged") },
  { pattern: /^目的地传输中止$/, render: (t) => t("transfer.reason.destinationStopped") },
  { pattern: /^上级目录落点不可用$/, render: (t) => t("transfer.reason.parentUnusable") },
  { pattern: /^目录落点已被占用，保留原目录$/, render: (t) => t("transfer.reason.folderTaken") },
  { pattern: /^仅失败、取消或中断任务可以重试$/, render: (t) => t("transfer.reason.notRetryable") },
  // A copy to a network share.
  { pattern: /^NAS 归档已取消，已写文件保留$/, render: (t) => t("nas.reason.cancelled") },
  { pattern: /^NAS 共享 (.*) 没有响应，任务在等待它恢复$/, render: (t, m) => t("nas.reason.shareSilent", { share: m[1] }) },
  { pattern: /^NAS 任务已在运行$/, render: (t) => t("nas.reason.alreadyRunning") },
  { pattern: /^NAS 任务当前没有运行$/, render: (t) => t("nas.reason.notRunning") },
  { pattern: /^NAS 任务当前仅支持 SMB，其他存储继续使用原协议$/, render: (t) => t("nas.reason.smbOnly") },
  { pattern: /^无法启动 NAS 后台任务/, render: (t) => t("nas.reason.cannotStart") },
  { pattern: /^(?:源内容|源文件列表)与持久计划不符，请新建归档任务$/, render: (t) => t("nas.reason.sourceChanged") },
  { pattern: /^建立计划期间源文件列表改变$/, render: (t) => t("nas.reason.sourceChangedWhilePlanning") },
  { pattern: /^(?:原 NAS 归档根或认领标记缺失|原 NAS 父目录认领标记缺失|首次目录认领中断且没有完整登记)，保留现场；需要新建任务$/, render: (t) => t("nas.reason.claimMissing") },
  { pattern: /^恢复时源卷或目标卷身份与原计划不符$/, render: (t) => t("nas.reason.volumeChanged") },
];

// A storage change found after the copy had started is the change's text followed by this.
const kKeepCard = "。卡先别格式化";
// Several findings of one file or destination, as the program joins them.
const kJoiner = "；";

export function programText(text: string, t: Translate): string {
  return knownProgramText(text, t) ?? text;
}

// The text in the user's language when its form is known; null when it is not.
export function knownProgramText(text: string, t: Translate): string | null {
  if (text.endsWith(kKeepCard)) {
    const head = text.slice(0, -kKeepCard.length);
    return t("ingest.reason.keepCard", { reason: programText(head, t) });
  }
  for (const { pattern, render } of kForms) {
    const match = pattern.exec(text);
    if (match) return render(t, match);
  }
  if (text.includes(kJoiner)) {
    const told = text.split(kJoiner).map((part) => knownProgramText(part, t));
    // Only when every part is known: a system's own text may hold the joiner itself.
    if (told.every((part) => part !== null)) return told.join(t("ingest.reason.joiner"));
  }
  return null;
}

// Whether the program refused work on a project because a card copy still holds it (a copy that
// has just ended lets go of its project a moment after it says so).
export function saysCopiesRunning(text: string): boolean {
  return /^项目 \S+ 正有 \d+ 个拷卡任务，不能开始/.test(text);
}

// Whether the program's text says a disk ran out of space, in any of its forms.
export function saysDiskFull(text: string): boolean {
  return /空间不足/.test(text);
}

// A card copy's stored verification summary: one per destination, joined by " / " in the order
// of the destinations.
export function verifySummaryLines(stored: string): string[] {
  return stored
    .split(" / ")
    .map((line) => line.trim())
    .filter(Boolean);
}
