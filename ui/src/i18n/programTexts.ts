import { programSentenceTexts } from "./dictionary/programSentences";
import { withProjectNames } from "./projectNames";
import { type Translate, type TranslateValues, translatorFor } from "./translate";

// The program writes its messages, per-file reasons and verification summaries in its own words
// (Chinese sentences that go into reports and the catalogue as they are). This is the one table
// of the forms the page knows: every page that shows such a text passes it through
// `programText`, which tells a known form in the user's language, keeps a system's detail after
// it, and shows a text it does not know unchanged. A new text of the program gets a form here.

// `may`, where a form has it, is a cheap test a text must pass before its pattern is tried. `fits`,
// where a form has it, says whether a match reads as the form means it: a form that does not fit is
// taken only when no later form matches and fits.
type Form = {
  pattern: RegExp;
  render: (t: Translate, match: RegExpExecArray) => string;
  may?: (text: string) => boolean;
  fits?: (match: RegExpExecArray) => boolean;
};

// A reason followed by the text it embeds: a system's own words stay as they are, a text of the
// program's own is told too.
const withDetails = (t: Translate, key: string, details: string, values?: TranslateValues) =>
  t("ingest.reason.withDetails", { reason: t(key, values), details: programText(details, t) });

// The disk a destination lies on, as the back end names it: by its name, by its mount point where
// it has none, or not at all.
const diskInSentence = (t: Translate, name?: string, mount?: string) =>
  name !== undefined
    ? t("ingest.reason.disk.named", { name })
    : mount !== undefined
      ? t("ingest.reason.disk.mountedAt", { mount })
      : t("ingest.reason.disk.unknown");

// A file of the archive found other than planned and kept as it is, by what was found.
const kKeptFindingKeys: Record<string, string> = {
  目标文件已有部分与源文件不符: "nas.reason.targetPartDiffers",
  目标文件内容与计划不符: "nas.reason.targetDiffers",
  归档文件完整校验不匹配: "nas.reason.verifyMismatchAt",
};

const kMode = "(完整校验|快速校验)";
const modeKey = (mode: string) => (mode === "完整校验" ? "result.verifyFull" : "result.verifyQuick");

// One destination's verification summary.
const kSummaryForms: Form[] = [
  { pattern: /^未校验$/, render: (t) => t("result.notVerified") },
  {
    pattern: new RegExp(`^${kMode}没有进行:这份副本已放弃$`),
    render: (t, m) => t("result.verifyGivenUp", { mode: t(modeKey(m[1])) }),
  },
  {
    pattern: new RegExp(`^${kMode}中途取消\\(已校验 (\\d+) 文件\\)$`),
    render: (t, m) => t("result.verifyCancelled", { mode: t(modeKey(m[1])), n: Number(m[2]) }),
  },
  {
    // Earlier builds wrote "共" for the files checked.
    pattern: new RegExp(`^${kMode}发现 (\\d+) 个问题\\((?:共|已校验) (\\d+) 文件\\)$`),
    render: (t, m) => t("result.verifyIssues", { mode: t(modeKey(m[1])), n: Number(m[2]), verified: Number(m[3]) }),
  },
  {
    pattern: new RegExp(`^${kMode}未覆盖全部文件:(\\d+) 个文件没有拷到这里\\(已校验 (\\d+) 文件\\)$`),
    render: (t, m) => t("result.verifyIncomplete", { mode: t(modeKey(m[1])), n: Number(m[2]), verified: Number(m[3]) }),
  },
  {
    // Where a file was kept under its own name holding other bytes, a pass over what was read back:
    // the files kept follow it as sentences of their own.
    pattern: new RegExp(`^${kMode}读回的 (\\d+) 个文件没有问题(\\(存储设备不支持不缓存 I/O,本次可能包含缓存读取\\))?$`),
    render: (t, m) =>
      t("result.verifyReadBackClean", { mode: t(modeKey(m[1])), n: Number(m[2]) }) + (m[3] ? ` ${t("result.verifyMayBeCached")}` : ""),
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
  归档目录: "ingest.folder.archive",
  项目根目录: "ingest.folder.project",
  拷卡目的地: "ingest.folder.destination",
  存储卡: "ingest.folder.card",
  第二备份目录: "ingest.folder.backup",
  备份目录: "ingest.folder.backup",
  报告目录: "ingest.folder.report",
  登记目录: "ingest.folder.registered",
  安全隔离父目录: "ingest.folder.quarantineParent",
  传输目录: "ingest.folder.transfer",
  待认领传输目录: "ingest.folder.transfer",
  已认领传输目录: "ingest.folder.transfer",
  传输目录父级: "ingest.folder.transferParent",
  传输目的地: "ingest.folder.destination",
  源卡: "ingest.folder.card",
  项目安全隔离目录: "ingest.folder.quarantine",
  待创建项目目录: "ingest.folder.project",
  源项目: "ingest.folder.project",
  "NAS 源项目": "ingest.folder.project",
  "NAS 归档目标": "ingest.folder.archive",
  "NAS 目标父目录": "ingest.folder.archiveParent",
  缺失的旧备份目录: "ingest.folder.backup",
  "目的地 1": "ingest.folder.destination",
  // A card copy's destinations by their role, as a lost one's texts name them.
  工作目的地: "ingest.reason.destLost.work",
  备份目的地: "ingest.reason.destLost.backup",
  传输来源: "ingest.folder.source",
  存储位置: "ingest.folder.location",
  // A card copy writes to two destinations at most.
  "目的地 2": "ingest.folder.backup",
};
// The names of the other things the program's sentences name (a file, a setting, a record), from
// the table of its sentences.
const kNameKeys: Record<string, string> = Object.fromEntries(
  Object.entries(programSentenceTexts)
    .filter(([key]) => key.startsWith("program.name."))
    .map(([key, [name]]) => [name, key]),
);
const kNames = [...Object.keys(kFolderKeys), ...Object.keys(kNameKeys)];
const folderRefusal = (tail: string) => new RegExp(`^(${kNames.join("|")})${tail}$`);
// A name the program put together itself ("机位名称第 2 段") is told as a sentence of its own.
const folderName = (t: Translate, name: string): string =>
  kFolderKeys[name] ? t(kFolderKeys[name]) : kNameKeys[name] ? t(kNameKeys[name]) : (knownProgramText(name, t) ?? name);
const knownName = (name: string) => name in kFolderKeys || name in kNameKeys || knownProgramText(name, kProgramTranslator) !== null;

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

// The steps of putting a file on a share, as a NAS run's own failures name them before what went
// wrong. They name the program's internals; what went wrong after them is what the user is told.
const kNasSteps = [
  "既有文件同步前校验",
  "openat 打开元数据句柄",
  "元数据句柄 inode 复核",
  "元数据句柄普通文件检查",
  "元数据设置 guard 复核",
  "元数据设置父链复核",
  "元数据设置前重开路径",
  "元数据设置前路径 inode 复核",
  "set_file_handle_times 设置修改时间",
  "sync_all 同步元数据句柄",
  "close 关闭元数据句柄",
  "元数据句柄关闭后归属复核",
  "元数据句柄关闭后父链复核",
  "元数据句柄关闭后重开路径",
  "元数据句柄关闭后 inode 复核",
  "回读修改时间",
  "sync_all 同步内容句柄",
  "close 关闭 owner 写句柄",
  "close 关闭 ready 写句柄",
  "关闭句柄后完整校验",
  "文件句柄 F_NOCACHE",
];

// The steps of reading a file of the archive for its checksum, and of checking a file put on the
// share, as the failure that stopped them names them: internals too, before what went wrong.
const kDigestSteps = ["摘要 read \\[bytesRead=[^\\]]*\\]", "摘要读取前 metadata", "摘要 seek", "摘要读取后 metadata"];
const kCheckSteps = ["打开父目录链", "打开校验句柄", "完整摘要", "重开校验句柄", "持有句柄 metadata", "重开句柄 metadata", "父目录链重验", "归档根重验"];

// A file written to a share whose time could not be set yet; the next run sets it.
const kTimePending = "新文件修改时间尚未回填，已保留原文件，继续归档时将核对内容后回填";

// What a NAS run says its share's client failure means, as it words it after the share's name.
const kClientFailureKeys: Record<string, string> = {
  "的连接已断开，已写入的文件保留，连接恢复后可继续归档": "nas.client.disconnected",
  "读写出错（服务器或网络故障），已写入的文件保留，可继续归档": "nas.client.ioError",
  "空间不足，已写入的文件保留，腾出空间后可继续归档": "nas.client.full",
  "拒绝写入（没有权限或共享只读）": "nas.client.refused",
  "的客户端不支持归档所需的文件操作": "nas.client.unsupported",
  "不能保存这么长的文件名，请改名": "nas.client.nameTooLong",
  // Said by earlier versions for any EINVAL; now only a create's refusal is a name's (nas.reason.nameRefused).
  "拒绝了文件名或操作，请检查文件名": "nas.client.invalidName",
  "的客户端丢失了打开的文件（服务器曾停止响应），已写入的文件保留，可继续归档": "nas.client.lostHandle",
  // The same cut short while a verified archive was checked again: the way on is another check.
  "的连接已断开，连接恢复后可重新校验": "nas.client.disconnectedRecheck",
  "读写出错（服务器或网络故障），可重新校验": "nas.client.ioErrorRecheck",
  "空间不足，腾出空间后可重新校验": "nas.client.fullRecheck",
  "的客户端丢失了打开的文件（服务器曾停止响应），可重新校验": "nas.client.lostHandleRecheck",
  "上的文件操作失败": "nas.client.failed",
};

// What a NAS run says went wrong on the project's side, as it words it after the folder's name.
const kProjectFailureKeys: Record<string, string> = {
  "已不在原处（所在磁盘已断开或文件夹已移动），找回后可继续归档": "nas.project.gone",
  "所在的磁盘读取出错，可继续归档": "nas.project.diskError",
  "已不在原处（所在磁盘已断开或文件夹已移动），找回后可重新校验": "nas.project.goneRecheck",
  "所在的磁盘读取出错，可重新校验": "nas.project.diskErrorRecheck",
  "不允许读取（没有权限）": "nas.project.notReadable",
  "上的文件操作失败": "nas.project.failed",
};

// A file the project holds that its plan or its archive does not, or lacks, as a NAS run words it
// after the folder's name.
const kProjectListKeys: Record<string, string> = {
  "多了归档计划中没有的文件，请新建归档任务": "nas.project.added",
  "少了归档计划中的文件，请新建归档任务": "nas.project.missing",
  "多了归档时没有的文件，不能用来核对共享上的归档": "nas.project.addedSinceArchive",
  "少了归档时有的文件，不能用来核对共享上的归档": "nas.project.missingSinceArchive",
};

// A NAS run's own refusals of its records and of its plan as it carries it out.
const kNasRecordKeys: Record<string, string> = {
  提交日志不是独立普通文件: "nas.record.notRegular",
  "提交日志为空、未写完整或超出大小限制": "nas.record.emptyOrTooLarge",
  提交日志在读取期间发生变化: "nas.record.changedWhileRead",
  提交日志残缺或格式无效: "nas.record.malformed",
  提交日志版本或内容校验不符: "nas.record.digestMismatch",
  "提交日志与当前项目、卷身份或清单不一致": "nas.record.otherAttempt",
  持有的提交日志已被改动: "nas.record.heldChanged",
  提交日志路径在复核期间被替换: "nas.record.replaced",
  存在提交记录但缺少匹配的准备记录: "nas.record.committedWithoutPrepared",
  提交清单摘要或文件数无效: "nas.record.badManifest",
  提交记录超出大小限制: "nas.record.tooLarge",
  事务日志需要目录句柄: "nas.record.needsFolder",
  提交日志缺少有效项目或卷身份: "nas.record.badBinding",
  归档计划不能为空: "nas.plan.empty",
  归档容量超限: "nas.plan.tooLarge",
  归档计划包含保留路径或重复路径: "nas.plan.reservedOrDuplicate",
  归档计划中文件路径与目录路径冲突: "nas.plan.fileAndFolder",
  "目标修改时间策略与源时间不符，要求持久化 100ns 向下取整值": "nas.plan.timePolicy",
  "MHL 条目缺失": "nas.plan.manifestEntry",
  源修改时间无效: "nas.plan.timeInvalid",
  源修改时间超出可表示范围: "nas.plan.timeOutOfRange",
  "不同归档路径指向同一个文件，停止提交": "nas.plan.sameFile",
};

const kNasRunForms: Form[] = [
  { pattern: /^NAS 共享 (.+?) 没有响应，任务在等待它恢复：(.*)$/s, render: (t, m) => t("nas.reason.shareSilentAt", { share: m[1], file: m[2] }) },
  {
    pattern: /^NAS 共享 (.+?) 拒绝保存这个名称（服务器的文件名规则，如 Samba 的 veto files），请改名后新建归档：(.*)$/s,
    render: (t, m) => t("nas.reason.nameRefused", { share: m[1], path: m[2] }),
  },
  {
    pattern: /^NAS 共享 (.+?) 不能保存这么长的路径（共享的客户端有路径长度限制），请缩短文件夹或文件名后新建归档：(.*)$/s,
    render: (t, m) => t("nas.reason.pathTooLong", { share: m[1], path: m[2] }),
  },
  {
    pattern: /^NAS 共享 (.+?) 上的提交日志“(.*)”有误，已原样保留：(.*)$/s,
    render: (t, m) => withDetails(t, "nas.record.damaged", m[3], { share: m[1], record: m[2] }),
  },
  { pattern: new RegExp(`^(${Object.keys(kNasRecordKeys).join("|")})$`), render: (t, m) => t(kNasRecordKeys[m[1]]) },
  {
    pattern: new RegExp(`^项目文件夹 (.+?) (${Object.keys(kProjectFailureKeys).join("|")})(?:：(.*))?（系统错误 (\\d+)）$`, "s"),
    render: (t, m) =>
      t(m[3] !== undefined ? "nas.client.atFile" : "nas.client.noFile", {
        reason: t(kProjectFailureKeys[m[2]], { folder: m[1] }),
        file: m[3],
        code: m[4],
      }),
  },
  {
    pattern: /^项目文件夹 (.+?) 中的文件(列表)?(与归档计划不符，请新建归档任务|已与归档时不同，不能用来核对共享上的归档)(?:：(.*))?$/s,
    render: (t, m) => {
      const whole = m[3] === "与归档计划不符，请新建归档任务" ? "nas.project.differs" : "nas.project.differsFromArchive";
      const list = m[3] === "与归档计划不符，请新建归档任务" ? "nas.project.listDiffers" : "nas.project.listDiffersFromArchive";
      const reason = t(m[2] ? list : whole, { folder: m[1] });
      return m[4] !== undefined ? t("nas.project.fileNamed", { reason, file: m[4] }) : reason;
    },
  },
  {
    pattern: /^项目文件夹 (.+?) 中(多了归档计划中没有的文件，请新建归档任务|少了归档计划中的文件，请新建归档任务|多了归档时没有的文件，不能用来核对共享上的归档|少了归档时有的文件，不能用来核对共享上的归档)：(.*)$/s,
    render: (t, m) => t(kProjectListKeys[m[2]], { folder: m[1], file: m[3] }),
  },
  { pattern: /^程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档$/, render: (t) => t("nas.reason.programExited") },
  {
    pattern: /^已校验，但 NAS 共享在归档期间曾停止响应：当时未完成的写入可能在之后到达并改动文件的修改时间（内容不受影响），修改时间无法确认，可稍后重新校验$/,
    render: (t) => t("nas.reason.timesUnconfirmed"),
  },
  { pattern: /^无法建立 NAS 归档计划：(.*)$/s, render: (t, m) => withDetails(t, "nas.reason.planRefused", m[1]) },
  { pattern: /^重新校验未能完成，归档仍为上次校验通过的状态：(.*)$/s, render: (t, m) => withDetails(t, "nas.reverify.interrupted", m[1]) },
  { pattern: /^重新校验已取消$/, render: (t) => t("nas.reverify.cancelled") },
  { pattern: /^程序在重新校验进行中退出$/, render: (t) => t("nas.reverify.programExited") },
  {
    pattern: /^文件夹“(.*)”的名称含有 SMB 共享不能保存的字符“(.)”，请改名$/s,
    render: (t, m) => t("nas.reason.smbCharacterFolder", { path: m[1], character: m[2] }),
  },
  { pattern: /^文件夹“(.*)”的名称含有控制字符，SMB 共享不能保存，请改名$/s, render: (t, m) => t("nas.reason.smbControlFolder", { path: m[1] }) },
  { pattern: /^文件夹“(.*)”的名称以空格或句点结尾，SMB 共享不能保存，请改名$/s, render: (t, m) => t("nas.reason.smbTrailingFolder", { path: m[1] }) },
];

// The file system a file left by a run lies on, as the program names it ("ext4", "FUSE" …), or
// "目的地" where it could not tell.
const fileSystemName = (t: Translate, name: string) => (name === "目的地" ? t("ingest.reason.fileSystemUnknown") : name);

// The disk or share a task waits on, as the program names it ("磁盘 <path>" or "共享 <source>").
const storageText = (t: Translate, kind: string, path: string) =>
  t(kind === "共享" ? "ingest.reason.storageShare" : "ingest.reason.storageDisk", { path });

// Where a dismissal's answer begins its next sentence.
const kDismissalSentence = /。(?=(?:拷卡目的地|备份目录)的记录损坏，已原样保留：|目标盘“|目的地“|(?:磁盘|共享) )/;

const kForms: Form[] = [
  {
    pattern: /^(磁盘|共享) (.*) 没有响应，任务在等待它恢复$/s,
    render: (t, m) => t("ingest.reason.storageWaiting", { storage: storageText(t, m[1], m[2]) }),
  },
  {
    pattern: /^已取消；(磁盘|共享) (.*) 没有响应，未完成的文件会在下次运行时清理$/s,
    render: (t, m) => t("ingest.reason.storageAbandoned", { storage: storageText(t, m[1], m[2]) }),
  },
  {
    // A give-up that left files part-written under their final names names each after its words.
    pattern:
      /^(已取消；(?:(?:磁盘|共享) .* 没有响应|任务没有在取消后及时停止)，未完成的文件会在下次运行时清理)((?:；\S+ 上中断的文件“.*”(?:只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入|已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）))+)$/s,
    render: (t, m) =>
      joinTold([programText(m[1], t), ...m[2].slice(1).split(/；(?=\S+ 上中断的文件“)/).map((left) => programText(left, t))], t),
  },
  {
    // A run that stopped by itself after its cancel names each file it had under its final name:
    // taken away, or kept with the way on.
    pattern: /^(已取消|归档已取消，已完成的文件会保留)((?:；(?:\S+ 上(?:没写完的文件|中断的文件)“|检测到 ).*)+)$/s,
    render: (t, m) =>
      joinTold([programText(m[1], t), ...m[2].slice(1).split(/；(?=\S+ 上(?:没写完的文件|中断的文件)“|检测到 )/).map((left) => programText(left, t))], t),
  },
  {
    // A dismissal that kept copies interrupted for more than one reason names each in turn, in any
    // order: the disks it could not reach or write to, each record of a destination found damaged.
    // Told apart where a sentence of its own begins: a record's own text holds "。" of its own.
    pattern: /^.*$/s,
    may: (text) => text.includes("中断的拷卡留下的未完成文件还没有清理") && text.split(kDismissalSentence).length > 1,
    render: (t, m) => joinTold(m[0].split(kDismissalSentence).map((part) => programText(part, t)), t),
  },
  {
    pattern: /^(.+?)。((?:拷卡目的地|备份目录)的记录损坏，已原样保留：.*)$/s,
    may: (text) => text.includes("的记录损坏，已原样保留："),
    render: (t, m) => joinTold([programText(m[1], t), programText(m[2], t)], t),
  },
  {
    // The disks or shares a dismissal could not reach: they did not answer.
    pattern: /^((?:磁盘|共享) .*) 没有响应，中断的拷卡留下的未完成文件还没有清理；这次拷卡仍留在中断列表里，等它恢复后再放弃一次即可$/s,
    may: (text) => text.startsWith("磁盘 ") || text.startsWith("共享 "),
    render: (t, m) =>
      t("ingest.reason.dismissCleanupPending", {
        storages: m[1]
          .split(/、(?=(?:磁盘|共享) )/)
          .map((storage) => storageText(t, storage.slice(0, 2), storage.slice(3)))
          .join(", "),
      }),
  },
  ...kSummaryForms,
  { pattern: /^存储卡“(.*)”已被拔出或弹出$/, render: (t, m) => t("ingest.reason.cardGone", { label: m[1] }) },
  { pattern: /^目标盘“(.*)”未挂载，请重新连接后再(?:重)?试$/, render: (t, m) => t("ingest.reason.destGone", { label: m[1] }) },
  {
    pattern: /^有 (\d+) 项素材或校验产物未完整落定,卡先别格式化$/,
    render: (t, m) => t("ingest.reason.someFailed", { n: Number(m[1]) }),
  },
  // A name or path of the card copy's that breaks a rule, after the kind of error it is: the rule
  // broken says what happened.
  { pattern: /^预设路径不安全:(.*)$/s, render: (t, m) => programText(m[1], t) },
  { pattern: /^存储卡已被拔出$/, render: (t) => t("ingest.reason.fileCardRemoved") },
  // A value of a catalogue column this version does not know, as the read of its row words it.
  { pattern: /^Conversion error from type \w+ at index: \d+, (.*)$/s, render: (t, m) => programText(m[1], t) },
  // Earlier builds put the system's words for the read that failed after it.
  { pattern: /^存储卡已被拔出:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.fileCardRemoved", m[1]) },
  { pattern: /^源文件已不在卡上:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.fileVanished", m[1]) },
  // Only the ASCII colon: the full-width form is a published file whose read failed afterwards.
  { pattern: /^读取源文件失败:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.fileUnreadable", m[1]) },
  {
    pattern: /^源文件在读取期间大小发生了变化:预期 (\d+) 字节,实际读到 (\d+) 字节$/,
    render: (t, m) => t("ingest.reason.fileGrew", { expected: m[1], actual: m[2] }),
  },
  {
    // Records of earlier versions still carry a guess at the cause after the counts.
    pattern: /^源数据提前中断:预期 (\d+) 字节,实际 (\d+) 字节(?:\(卡被拔出\?\))?$/,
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
  { pattern: /^目标盘“(.*)”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试$/, render: (t, m) => t("ingest.reason.destReadOnlyNamed", { label: m[1] }) },
  {
    pattern: /^(项目目录|第二备份目录|归档目标|传输目的地)所在的(?:磁盘“(.*)”|挂载于“(.*)”的磁盘|磁盘)是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试$/,
    render: (t, m) =>
      t("ingest.reason.destReadOnlyRole", { folder: t(kFolderKeys[m[1]]), disk: diskInSentence(t, m[2], m[3]) }),
  },
  {
    pattern: /^(项目目录|第二备份目录|归档目标)所在的(?:磁盘“(.*)”|挂载于“(.*)”的磁盘|磁盘)空间不足，请清理空间或换一块磁盘后重试$/,
    render: (t, m) => t("ingest.reason.destFullRole", { folder: t(kFolderKeys[m[1]]), disk: diskInSentence(t, m[2], m[3]) }),
  },
  {
    pattern: /^目的地“(.*)”所在的(?:磁盘“(.*)”|挂载于“(.*)”的磁盘|磁盘)是只读的：中断的拷卡留下的未完成文件还没有清理，这次拷卡仍留在中断列表里；请把它重新挂载为可写后再放弃一次$/,
    render: (t, m) => t("ingest.reason.dismissDiskReadOnly", { path: m[1], disk: diskInSentence(t, m[2], m[3]) }),
  },
  { pattern: /^目标盘是只读的，请更换可写磁盘后重试$/, render: (t) => t("ingest.reason.destReadOnlyRetry") },
  { pattern: /^目标盘是只读的$/, render: (t) => t("ingest.reason.destReadOnly") },
  { pattern: /^目标盘未挂载或已断开$/, render: (t) => t("ingest.reason.destNotMounted") },
  { pattern: /^没有写入权限$/, render: (t) => t("ingest.reason.noWritePermission") },
  { pattern: /^目标盘写入中断，请检查连接和剩余空间后重试$/, render: (t) => t("ingest.reason.writeInterrupted") },
  { pattern: /^没有目标盘写入权限，请检查系统权限后重试$/, render: (t) => t("ingest.reason.noWritePermissionRetry") },
  { pattern: /^目的地文件夹已被删除或替换，这个目的地已停止写入$/, render: (t) => t("ingest.reason.destFolderReplacedStopped") },
  { pattern: /^目的地 (.+) 在预检后被替换或掉线，已停止写入$/s, render: (t, m) => t("ingest.reason.destReplacedOrGoneAt", { path: m[1] }) },
  { pattern: /^目的地已在本批次中放弃，本文件未发布$/, render: (t) => t("ingest.reason.destGivenUpInBatch") },
  { pattern: /^目标文件在传输期间出现，已拒绝覆盖$/, render: (t) => t("ingest.reason.targetAppeared") },
  { pattern: /^来源字节数变化，停止发布$/, render: (t) => t("ingest.reason.sourceSizeChanged") },
  { pattern: /^正式文件在发布期间被替换$/, render: (t) => t("ingest.reason.publishedReplaced") },
  { pattern: /^正式文件发布后的目录同步失败$/, render: (t) => t("ingest.reason.publishedSyncFailed") },
  { pattern: /^正式文件发布后的目录同步失败：(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.publishedSyncFailed", m[1]) },
  { pattern: /^正式文件发布后的(?:文件|目录)身份复核失败$/, render: (t) => t("ingest.reason.publishedRecheckFailed") },
  {
    pattern: /^目标文件系统(?:不支持原子无覆盖 rename\/hard-link，已安全停止写入:|无法提供安全的无覆盖发布：)(.*)$/s,
    render: (t, m) => withDetails(t, "ingest.reason.noSafePublish", m[1]),
  },
  { pattern: /^读取源文件失败：(.*)；正式文件已发布，为避免重复副本未自动重拷$/s, render: (t, m) => withDetails(t, "ingest.reason.readFailedAfterPublish", m[1]) },
  { pattern: /^读取源文件同时失败：(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.readAlsoFailed", m[1]) },
  // A staged copy of a file whose read failed before it was put in place.
  { pattern: /^读取源文件失败：(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.fileUnreadable", m[1]) },
  { pattern: /^源文件不安全或不可读：(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.sourceUnsafe", m[1]) },
  { pattern: /^报告落点在传输期间变得不安全:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.reportPlaceUnsafe", m[1]) },
  { pattern: /^写报告失败:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.reportWriteFailed", m[1]) },
  { pattern: /^写项目 MHL 失败:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.mhlWriteFailed", m[1]) },
  { pattern: /^拷卡记录落库失败:(.*)$/s, render: (t, m) => withDetails(t, "transfer.reason.recordSaveFailed", m[1]) },
  { pattern: /^校验没能跑起来$/, render: (t) => t("ingest.reason.verifyCouldNotRun") },
  { pattern: /^源文件复核没能跑起来$/, render: (t) => t("ingest.reason.sourceRecheckCouldNotRun") },
  { pattern: /^同名素材过多，无法生成稳定且唯一的存放位置$/, render: (t) => t("ingest.reason.tooManySameName") },
  { pattern: /^第二备份目录缺少持久身份，已停止写入$/, render: (t) => t("ingest.reason.backupUnrecorded") },
  { pattern: /^第二备份目录不属于当前项目根身份$/, render: (t) => t("ingest.reason.backupNotThisProject") },
  {
    // A local archive stopped by a kill: not confirmed, and each file it left under its final name.
    pattern:
      /^(上次运行中断，归档结果未确认)((?:；\S+ 上中断的文件“.*”(?:只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入|已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）|无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可))+)$/s,
    render: (t, m) =>
      joinTold([programText(m[1], t), ...m[2].slice(1).split(/；(?=\S+ 上中断的文件“)/).map((left) => programText(left, t))], t),
  },
  {
    // A run stopped by a kill names, once the program starts again, each file it left under its
    // final name, one after another.
    pattern:
      /^\S+ 上中断的文件“.*”(?:只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入|已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）|无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可)(?:；\S+ 上中断的文件“.*”(?:只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入|已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）|无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可))+$/s,
    render: (t, m) => joinTold(m[0].split(/；(?=\S+ 上中断的文件“)/).map((left) => programText(left, t)), t),
  },
  { pattern: /^([A-Za-z0-9+]+|目的地) 上中断的文件“(.*)”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入$/s, render: (t, m) => t("ingest.reason.halfWrittenKept", { fs: fileSystemName(t, m[1]), path: m[2] }) },
  { pattern: /^([A-Za-z0-9+]+|目的地) 上的文件“(.*)”还有一个没有结束的拷贝在写，已原样留在原处，等它结束后再拷一次即可$/s, render: (t, m) => t("ingest.reason.stillBeingWritten", { fs: fileSystemName(t, m[1]), path: m[2] }) },
  { pattern: /^([A-Za-z0-9+]+|目的地) 上中断的文件“(.*?)”无法确认仍是凯林没写完时的原样，已原样留在原处，删除它后再拷一次即可(?:；(.*))?$/s, render: (t, m) => joinTold([t("ingest.reason.unprovenKept", { fs: fileSystemName(t, m[1]), path: m[2] }), ...(m[3] ? [programText(m[3], t)] : [])], t) },
  {
    pattern: /^([A-Za-z0-9+]+|目的地) 上中断的文件“(.*)”已全部写入，只是提交没有完成，已原样留在原处，再拷一次即可（与源文件一致时直接沿用）$/s,
    render: (t, m) => t("ingest.reason.uncommittedKept", { fs: fileSystemName(t, m[1]), path: m[2] }),
  },
  { pattern: /^([A-Za-z0-9+]+|目的地) 上没写完的文件“(.*)”已删除，下次运行会重新拷贝它$/s, render: (t, m) => t("ingest.reason.cancelledWriteRemoved", { fs: fileSystemName(t, m[1]), path: m[2] }) },
  { pattern: /^([A-Za-z0-9+]+|目的地) 上中断的文件“(.*)”与源文件不一致，已原样留在原处，删除它后再拷一次即可$/s, render: (t, m) => t("ingest.reason.differsKept", { fs: fileSystemName(t, m[1]), path: m[2] }) },
  { pattern: /^([A-Za-z0-9+]+|目的地) 上的中断文件“(.*)”缺少匹配的凯林标记，已保留文件$/s, render: (t, m) => t("ingest.reason.leftoverUnmarked", { fs: fileSystemName(t, m[1]), path: m[2] }) },
  { pattern: /^([A-Za-z0-9+]+|目的地) 上的中断文件“(.*?)”：(.*)$/s, render: (t, m) => t("ingest.reason.leftoverUnsettled", { fs: fileSystemName(t, m[1]), path: m[2], reason: programText(m[3], t) }) },
  { pattern: /^任务已在取消后放弃，这一改动被拒绝$/, render: (t) => t("ingest.reason.givenUpRefused") },
  // Texts stored before the file system was named as it is.
  { pattern: /^ExFAT 中断文件“(.*)”已原位保留，避免误动用户文件；请人工确认后处理$/s, render: (t, m) => t("ingest.reason.exfatLeftoverKept", { path: m[1] }) },
  { pattern: /^ExFAT 中断文件“(.*)”缺少匹配的凯林标记，已保留文件$/s, render: (t, m) => t("ingest.reason.exfatLeftoverUnmarked", { path: m[1] }) },
  { pattern: /^ExFAT 事务记录无法安全清理：(.*)，已保留给人工处理$/s, render: (t, m) => t("ingest.reason.exfatRecordKept", { reason: programText(m[1], t) }) },
  { pattern: /^ExFAT 事务文件身份已改变，已保留给人工处理$/, render: (t) => t("ingest.reason.exfatRecordChanged") },
  // A card copy that cannot begin or be resumed as asked.
  { pattern: /^(.+)：仍有任务使用此目录，请等拷卡结束后重新检查$/s, render: (t, m) => t("ingest.reason.folderInUse", { folder: folderName(t, m[1]) }) },
  { pattern: /^当前插入的“(.*)”不是原卡，已停止恢复$/, render: (t, m) => t("ingest.reason.notOriginalCard", { label: m[1] }) },
  { pattern: /^请重新插入原卡“(.*)”后再重试$/, render: (t, m) => t("ingest.reason.reinsertCard", { label: m[1] }) },
  { pattern: /^原卡上没有找到要补拷的素材$/, render: (t) => t("ingest.reason.nothingToRecopy") },
  { pattern: /^这个任务缺少可恢复的拷卡设置，请重新从拷卡页开始$/, render: (t) => t("ingest.reason.noRecoverableSettings") },
  { pattern: /^找不到带完整请求的可恢复任务，请重新预检原卡$/, render: (t) => t("ingest.reason.noRecoverableTask") },
  { pattern: /^检测到存储卡已更换，请重新确认拷卡内容$/, render: (t) => t("ingest.reason.cardSwapped") },
  { pattern: /^扫描期间(?:存储卡身份或扫描规则发生了变化，请重新扫描确认|检测到存储卡拔插，请重新扫描并确认)$/, render: (t) => t("ingest.reason.scanChanged") },
  { pattern: /^这张卡已经在当前项目的拷贝队列中$/, render: (t) => t("ingest.reason.cardAlreadyQueued") },
  { pattern: /^已开启双备份，请先选择备份盘再开始拷贝$/, render: (t) => t("ingest.reason.backupNotChosen") },
  { pattern: /^没有选择目的地$/, render: (t) => t("ingest.reason.noDestination") },
  { pattern: /^按当前的日期和文件范围,这张卡上没有要拷的东西$/, render: (t) => t("ingest.reason.nothingToCopy") },
  { pattern: /^读不到这张卡了,是不是被拔掉或者弹出了\?$/, render: (t) => t("ingest.reason.cardUnreadable") },
  { pattern: /^校验没通过,素材可能有问题,卡先别格式化$/, render: (t) => t("ingest.reason.verifyFailedKeepCard") },
  { pattern: /^项目记录或根目录身份已改变，未更新项目统计$/, render: (t) => t("ingest.reason.statsNotUpdated") },
  // An interrupted card copy that cannot be resumed from here.
  { pattern: /^这条中断任务已经被恢复或放弃$/, render: (t) => t("ingest.reason.recoveryGone") },
  { pattern: /^这条中断任务来自旧版弱卡指纹，无法安全确认原卡；请回到拷卡页重新预检$/, render: (t) => t("ingest.reason.recoveryWeakFingerprint") },
  { pattern: /^这条中断任务的项目记录不一致，不能自动恢复$/, render: (t) => t("ingest.reason.recoveryProjectMismatch") },
  { pattern: /^这条中断记录由更新版本创建，请升级凯林后再恢复$/, render: (t) => t("ingest.reason.recoveryNewerVersion") },
  { pattern: /^这条拷卡任务不能恢复$/, render: (t) => t("ingest.reason.recoveryNotPossible") },
  { pattern: /^这条拷卡任务记录已变更，不能恢复$/, render: (t) => t("ingest.reason.recoveryRecordChanged") },
  { pattern: /^中断的拷卡记录 (\S+) 无法读取：(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.recoveryRecordUnreadable", m[2], { id: m[1] }) },
  { pattern: /^只能检查已停止的拷卡任务$/, render: (t) => t("ingest.reason.inspectOnlyStopped") },
  // A source that is not a card: a folder of a disk.
  { pattern: /^源文件已不在原处:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.fileMoved", m[1]) },
  { pattern: /^源文件已不在原处$/, render: (t) => t("ingest.reason.fileMoved") },
  { pattern: /^源文件已不在卡上$/, render: (t) => t("ingest.reason.fileVanished") },
  { pattern: /^目的地文件夹已被删除或移走$/, render: (t) => t("ingest.reason.destFolderRemoved") },
  { pattern: /^来源所在的磁盘已断开$/, render: (t) => t("ingest.reason.sourceDiskGone") },
  // Earlier builds put the system's words for the read that failed after it, or their own.
  { pattern: /^来源所在的磁盘已断开:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.sourceDiskGone", m[1]) },
  { pattern: /^来源所在的卷已不在$/, render: (t) => t("ingest.reason.sourceVolumeGone") },
  { pattern: /^存储卡所在的卷已不在$/, render: (t) => t("ingest.reason.cardVolumeGone") },
  // A destination folder that went away, before or during the copy or its verification.
  {
    pattern: /^目的地文件夹“(.*)”在拷贝开始时已被删除或移走，这个目的地已放弃，没有重新创建$/s,
    render: (t, m) => t("ingest.reason.destFolderGoneAtStart", { path: m[1] }),
  },
  { pattern: /^目的地文件夹已被删除或移走，重试时会补拷这个目的地$/, render: (t) => t("ingest.reason.destFolderRemovedRetry") },
  // A destination that stopped being the program's during a card copy: given up alone, its line
  // saying what to do.
  {
    pattern:
      /^(工作目的地|备份目的地)“(.*)”（(磁盘“(.*)”|挂载于“(.*)”的磁盘|磁盘)）(已不在（被拔出，或文件夹被删除）|被换成了另一个同名文件夹|正在被删除（拷好的文件或文件夹在拷贝期间不见了）|里拷好的文件在读回校验前不见了（被删除或移走）|所在的文件系统变成了只读|里凯林的身份记录被删除了|不能再安全写入：(.*))，(这份副本已放弃，没有校验|开始前的检查没有通过，这张卡没有拷到任何目的地|这份副本已拷完并通过校验，但没有写入 MHL 清单和拷卡报告|这份副本没有写入 MHL 清单和拷卡报告|这份副本已拷完并通过校验，但没有写入拷卡报告|这份副本没有写入拷卡报告)$/s,
    render: (t, m) => {
      const values = {
        role: t(m[1] === "工作目的地" ? "ingest.reason.destLost.work" : "ingest.reason.destLost.backup"),
        folder: m[2],
        disk: diskInSentence(t, m[4], m[5]),
      };
      const kinds: Record<string, string> = {
        "已不在（被拔出，或文件夹被删除）": "gone",
        被换成了另一个同名文件夹: "replaced",
        "正在被删除（拷好的文件或文件夹在拷贝期间不见了）": "beingRemoved",
        "里拷好的文件在读回校验前不见了（被删除或移走）": "filesGone",
        所在的文件系统变成了只读: "readOnly",
        里凯林的身份记录被删除了: "records",
      };
      const kind = m[7] !== undefined ? "unusable" : kinds[m[6]];
      const told = (key: string) => (m[7] !== undefined ? withDetails(t, key, m[7], values) : t(key, values));
      // Found by the checks before the copy (nothing copied), during the copy (that copy given
      // up), or after its verification (its lists or report not written).
      const afterVerification: Record<string, string> = {
        "这份副本已拷完并通过校验，但没有写入 MHL 清单和拷卡报告": "verifiedNoLists",
        "这份副本没有写入 MHL 清单和拷卡报告": "noLists",
        "这份副本已拷完并通过校验，但没有写入拷卡报告": "verifiedNoReport",
        这份副本没有写入拷卡报告: "noReport",
      };
      const after = afterVerification[m[8]];
      if (after !== undefined)
        return t(`ingest.reason.destLostAfter.${after}`, { lost: told(`ingest.reason.destLostClause.${kind}`) });
      return told(`${m[8] === "这份副本已放弃，没有校验" ? "ingest.reason.destLost" : "ingest.reason.destLostAtStart"}.${kind}`);
    },
  },
  { pattern: /^这个文件夹正在被删除，凯林已停止往里写，也没有在里面新建文件夹：删除结束后重试，重试时会补拷这个目的地$/, render: (t) => t("ingest.reason.destLostNote.backupBeingRemoved") },
  {
    pattern: /^项目文件夹里拷好的文件或文件夹在拷贝期间被删除了，凯林已停止往里写：如果不是有意删除，请把它们放回原处后重试；凯林不会在原处新建项目文件夹$/,
    render: (t) => t("ingest.reason.destLostNote.workBeingRemoved"),
  },
  {
    pattern: /^拷好的文件在读回校验前被删除或移走了，凯林已停止往这个文件夹里写，没有写入 MHL 清单和拷卡报告：重试时会补拷这个目的地$/,
    render: (t) => t("ingest.reason.destLostNote.backupFilesGone"),
  },
  {
    pattern: /^项目文件夹里拷好的文件在读回校验前被删除或移走了，凯林已停止往里写，没有写入 MHL 清单和拷卡报告：重试时会从卡上补拷这些文件$/,
    render: (t) => t("ingest.reason.destLostNote.workFilesGone"),
  },
  { pattern: /^目的地里拷贝用过的文件夹在拷贝期间被删除或移走了（这个目的地正在被删除），已停止往里写$/, render: (t) => t("ingest.reason.destFolderVanished") },
  { pattern: /^项目文件夹已被删除或移走：请把它放回原处后重试；凯林不会在原处新建项目文件夹$/, render: (t) => t("ingest.reason.destLostNote.workRemoved") },
  { pattern: /^目的地文件夹被换成了另一个同名文件夹，凯林没有往里写：请把这个同名文件夹移走（或把原来的文件夹放回原处）后重试，重试时会补拷这个目的地$/, render: (t) => t("ingest.reason.destLostNote.backupReplaced") },
  { pattern: /^项目文件夹被换成了另一个同名文件夹，凯林没有往里写：请把原来的项目文件夹放回原处后重试$/, render: (t) => t("ingest.reason.destLostNote.workReplaced") },
  // Earlier builds said the files left were the project's: whoever's they are, the way on is the same.
  {
    pattern: /^文件夹里还(?:留有|有这个项目的)文件，但凯林的身份记录已被删除：请把这个文件夹移走或清空后重试，重试时会补拷这个目的地$/,
    render: (t) => t("ingest.reason.destLostNote.backupRecords"),
  },
  { pattern: /^项目文件夹里凯林的身份记录已被删除，凯林不再往里写：请从回收站把“\.kelvarin”文件夹里的记录放回原处后重试$/, render: (t) => t("ingest.reason.destLostNote.workRecords") },
  { pattern: /^目标盘变成了只读（磁盘出错后常被系统改为只读）：请检查这块磁盘，重新挂载为可写后重试$/, render: (t) => t("ingest.reason.destLostNote.readOnly") },
  { pattern: /^这个目的地已不能安全写入：请检查它后重试$/, render: (t) => t("ingest.reason.destLostNote.unusable") },
  { pattern: /^目的地文件夹已不再是这个项目的（身份记录被删除、改变，或文件夹被替换），这个目的地已停止写入$/, render: (t) => t("ingest.reason.destNoLongerOwned") },
  {
    pattern: /^备份文件夹“(.*)”已不再是这个项目的（(.*)）：请把这个文件夹移走或清空后重试，重试时会补拷这个目的地$/s,
    render: (t, m) => t("ingest.reason.backupNoLongerOwnedBlocker", { path: m[1], reason: programText(m[2], t) }),
  },
  // A first claim of a backup or archive folder that met content not the program's.
  {
    pattern: /^备份文件夹“(.*)”里有别的内容，凯林不会把它当作这个项目的备份：请把这个文件夹移走或清空后再试$/s,
    render: (t, m) => t("ingest.reason.backupFolderHasContent", { path: m[1] }),
  },
  {
    pattern: /^归档文件夹“(.*)”里有别的内容，凯林不会把它当作这个项目的归档：请把这个文件夹移走或清空后再试$/s,
    render: (t, m) => t("ingest.reason.archiveFolderHasContent", { path: m[1] }),
  },
  {
    pattern: /^项目文件夹“(.*)”已不在原处，凯林不会新建项目文件夹来补拷；请把它放回原处后再重试$/s,
    render: (t, m) => t("ingest.reason.projectFolderGoneRetry", { path: m[1] }),
  },
  {
    pattern: /^已取消校验。已经拷好的文件保留在目的地，但没有全部校验，卡先别格式化；再次规划这张卡的拷贝，会把已拷好的文件逐一与卡比对，校验完其余部分$/,
    render: (t) => t("ingest.reason.verifyCancelledWayOn"),
  },
  { pattern: /^这个传输已经中断，没有在运行，无法取消；重试会从中断处接着完成它，并清理它留下的临时文件夹$/, render: (t) => t("transfer.reason.cancelInterrupted") },
  { pattern: /^这个传输已经结束，没有可以取消的$/, render: (t) => t("transfer.reason.cancelEnded") },
  {
    pattern: /^校验时“(.*)”已不在原处（被移走、删除，或所在的盘已断开），没能校验$/s,
    render: (t, m) => t("ingest.reason.verifyFolderGone", { folder: m[1] }),
  },
  { pattern: /^发布前同步临时文件失败：(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.syncBeforePublish", m[1]) },
  { pattern: /^目的地完整刷盘失败:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.destFlushFailed", m[1]) },
  // An interrupted copy's leftovers the program keeps for a person to look at.
  {
    // As texts stored before the file system was named as it is said it.
    pattern: /^检测到 ext4 等 Linux 文件系统上需要检查的中断半成品“(.*)”：(.*)。为避免误删素材，凯林已保留它，需要人工处理$/s,
    render: (t, m) => t("ingest.reason.manualKeptLinux", { path: m[1], reason: programText(m[2], t) }),
  },
  {
    pattern: /^检测到 ([A-Za-z0-9+]+|目的地) 上需要检查的中断半成品“(.*)”：(.*)。为避免误删素材，凯林已保留它，需要人工处理$/s,
    render: (t, m) => t("ingest.reason.manualKeptPartial", { fs: fileSystemName(t, m[1]), path: m[2], reason: programText(m[3], t) }),
  },
  {
    pattern: /^检测到 ([A-Za-z0-9+]+|目的地) 上需要检查的中断记录“(.*)”：(.*)。为避免误删素材，凯林已保留它，需要人工处理$/s,
    render: (t, m) =>
      m[1] === "ExFAT"
        ? t("ingest.reason.manualKeptExfat", { path: m[2], reason: programText(m[3], t) })
        : t("ingest.reason.manualKeptInPlace", { fs: fileSystemName(t, m[1]), path: m[2], reason: programText(m[3], t) }),
  },
  {
    pattern: /^检测到 ExFAT 上需要检查的中断记录“(.*)”：(.*)。为避免误删素材，凯林已保留它，需要人工处理$/s,
    render: (t, m) => t("ingest.reason.manualKeptExfat", { path: m[1], reason: programText(m[2], t) }),
  },
  { pattern: /^文件仍处于 writing 阶段，不能静默改名后继续拷卡$/, render: (t) => t("ingest.reason.stillWriting") },
  { pattern: /^ExFAT 正式名与事务记录已原位保留，避免误动用户文件，需要人工处理$/, render: (t) => t("ingest.reason.exfatKept") },
  { pattern: /^中断文件无法安全自动清理：(.*)，需要人工处理$/s, render: (t, m) => t("ingest.reason.leftoverKept", { reason: programText(m[1], t) }) },
  { pattern: /^complete 文件在(?:恢复期间|事务清理前)被替换$/, render: (t) => t("ingest.reason.completeReplaced") },
  { pattern: /^中断文件在与源文件比对后被替换$/, render: (t) => t("ingest.reason.leftoverReplacedAfterCompare") },
  // The program's own wrapping of a failed file, data or database operation.
  { pattern: /^文件操作失败:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.fileOperation", m[1]) },
  { pattern: /^数据解析失败:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.dataUnreadable", m[1]) },
  { pattern: /^数据库操作失败:(.*)$/s, render: (t, m) => withDetails(t, "ingest.reason.databaseFailed", m[1]) },
  // A disk or share that did not answer in time.
  {
    pattern: /^(\S+) (.+) 在 (\d+) 秒内没有响应，请检查它所在的磁盘或共享$/s,
    render: (t, m) => t("storage.notAnswering", { folder: folderName(t, m[1]), path: m[2], n: Number(m[3]) }),
  },
  { pattern: /^存储在 (\d+) 秒内没有响应$/, render: (t, m) => t("storage.timedOut", { n: Number(m[1]) }) },
  {
    pattern: /^(\S+) (.+) 所在的磁盘或共享仍没有响应，请检查它$/s,
    render: (t, m) => t("storage.stillNotAnswering", { folder: folderName(t, m[1]), path: m[2] }),
  },
  { pattern: /^存储仍没有响应$/, render: (t) => t("storage.stillTimedOut") },
  { pattern: /^项目目录 (.+) 正在创建，请等它完成$/s, render: (t, m) => t("project.stillCreating", { path: m[1] }) },
  // A cancelled copy, queued or under way.
  { pattern: /^已取消$/, render: (t) => t("ingest.reason.cancelled") },
  { pattern: /^已取消。已经拷好的文件保留在目的地；如有需人工处理的提示，请处理后再补拷。$/, render: (t) => t("ingest.reason.cancelledKept") },
  { pattern: /^已取消校验。已经拷好的文件保留在目的地，但没有全部校验，卡先别格式化$/, render: (t) => t("ingest.reason.verifyCancelledKeepCard") },
  {
    pattern: /^存储卡“(.*)”在校验期间被拔出，(\d+) 个文件的源文件复核没有做完$/,
    render: (t, m) => t("ingest.reason.cardPulledDuringVerify", { label: m[1], n: Number(m[2]) }),
  },
  // A folder the work needs that could not be taken, named by what it is to the program.
  { pattern: folderRefusal("不存在或不可用"), render: (t, m) => t("ingest.reason.folderMissing", { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("不能使用符号链接，请选择实际目录"), render: (t, m) => t("ingest.reason.folderLink", { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("必须是目录"), render: (t, m) => t("ingest.reason.folderNotDir", { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("不可用：(.*)"), render: (t, m) => withDetails(t, "ingest.reason.folderUnavailable", m[2], { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("的上级路径不可用：(.*)"), render: (t, m) => withDetails(t, "ingest.reason.folderParentUnavailable", m[2], { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("所在卷与预检记录不一致，已停止认领"), render: (t, m) => t("ingest.reason.folderVolumeChanged", { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("位于另一个项目、归档或备份目录内部，不能互相嵌套"), render: (t, m) => t("ingest.reason.folderNested", { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("内部还包含另一个项目、归档或备份目录，不能继续危险操作"), render: (t, m) => t("ingest.reason.folderHoldsOwned", { folder: folderName(t, m[1]) }) },
  { pattern: folderRefusal("经过了无法验证的上级路径，已停止操作"), render: (t, m) => t("ingest.reason.folderUnverifiableParent", { folder: folderName(t, m[1]) }) },
  {
    pattern: new RegExp(`^无法确认(${kNames.join("|")})(?:所在的存储卷|背后的物理存储设备)：(.*)$`, "s"),
    render: (t, m) => withDetails(t, "ingest.reason.folderVolumeUnknown", m[2], { folder: folderName(t, m[1]) }),
  },
  { pattern: folderRefusal("已被替换或不是真实目录"), render: (t, m) => t("ingest.reason.folderReplaced", { folder: folderName(t, m[1]) }) },
  { pattern: /^目的地根目录在发布期间被替换$/, render: (t) => t("ingest.reason.destRootReplaced") },
  { pattern: /^目的地身份变化$/, render: (t) => t("ingest.reason.destRootReplaced") },
  { pattern: /^目的地存储卷空间不足$/, render: (t) => t("ingest.reason.destFull") },
  // What the read-back of one file found.
  { pattern: /^文件已不在（拷好后被删除或移走）$/, render: (t) => t("ingest.reason.verifyRemovedAfterCopy") },
  // As records of earlier versions say it.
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
  // Earlier builds named no file.
  { pattern: /^已完成文件发生变化，保留原文件$/, render: (t) => t("ingest.reason.finishedChanged") },
  {
    pattern: /^“(.+)”拷好之后又有变化，已原样保留；请核对后把它移走，重试会重新拷入$/s,
    render: (t, m) => t("ingest.reason.finishedChangedNamed", { file: m[1] }),
  },
  // What a card copy's failure names in place of a file when the failure is not a file's.
  { pattern: /^（存储设备）$/, render: (t) => t("ingest.entry.storage") },
  { pattern: /^（目的地身份）$/, render: (t) => t("ingest.entry.destinationIdentity") },
  { pattern: /^（目的地完整刷盘）$/, render: (t) => t("ingest.entry.destinationFlush") },
  { pattern: /^卡内文件在预检后发生了变化，请重新确认拷卡内容（会重新扫描）$/, render: (t) => t("ingest.reason.cardChanged") },
  // Work on a project that waits for other work on it. Earlier builds named the project by its id.
  {
    pattern: /^(?:这个项目|项目 \S+ )正有 (\d+) 个拷卡任务，不能开始“(.+)”$/,
    render: (t, m) => t("gate.copiesRunning", { n: Number(m[1]), operation: operationName(t, m[2]) }),
  },
  { pattern: /^(?:这个项目|项目 \S+ )的拷卡租约数超出限制$/, render: (t) => t("gate.tooManyCopies") },
  { pattern: /^(?:这个项目|项目 \S+ )正在执行“(.+)”，暂时不能开始拷卡$/, render: (t, m) => t("gate.busyNoCopy", { operation: operationName(t, m[1]) }) },
  {
    pattern: /^(?:这个项目|项目 \S+ )正在执行“(.+)”，不能同时开始“(.+)”$/,
    render: (t, m) => t("gate.busy", { operation: operationName(t, m[1]), other: operationName(t, m[2]) }),
  },
  // A local archive.
  { pattern: /^归档已取消，已完成的文件会保留$/, render: (t) => t("detail.archiveCancelledKept") },
  { pattern: /^归档完成，完整校验已通过$/, render: (t) => t("detail.archiveFullyVerified") },
  { pattern: /^上次运行中断，归档结果未确认$/, render: (t) => t("detail.archiveInterruptedByStop") },
  {
    // Without "可直接重试" when a failure asks for a file to be dealt with first.
    pattern: /^归档没有完整完成，已有 (\d+) 个文件安全落盘，(\d+) 个文件失败(?:：“(.*)”（(.*)）(等)?)?(；可直接重试)?$/s,
    render: (t, m) =>
      t(m[6] ? "detail.archiveIncomplete" : "detail.archiveIncompleteHandleFirst", { done: Number(m[1]), failed: Number(m[2]) }) +
      (m[3] !== undefined ? ` ${t(m[5] ? "detail.archiveFirstFailureOfMany" : "detail.archiveFirstFailure", { file: m[3], reason: programText(m[4], t) })}` : ""),
  },
  { pattern: /^归档完整校验未通过：(.*)$/s, render: (t, m) => withDetails(t, "detail.archiveVerifyFailed", m[1]) },
  { pattern: /^归档提交前存储身份复核失败：(.*)$/s, render: (t, m) => withDetails(t, "detail.archiveIdentityFailed", m[1]) },
  {
    pattern: /^归档目录里已有内容不同的同名文件“(.*)”，新副本已另存为“(.*)”，归档没有提交；请检查归档目录后重试$/s,
    render: (t, m) => t("detail.archiveNameConflict", { file: m[1], copy: m[2] }),
  },
  { pattern: /^归档已取消，项目状态未提交$/, render: (t) => t("detail.archiveCancelledNotCommitted") },
  { pattern: /^项目文件夹里没有可归档的文件$/, render: (t) => t("detail.archiveNothing") },
  { pattern: /^无法启动归档线程：(.*)$/s, render: (t, m) => withDetails(t, "detail.archiveStartFailed", m[1]) },
  { pattern: /^归档占位已经绑定到其他目标$/, render: (t) => t("detail.archivePlaceTaken") },
  { pattern: /^这个归档目标已经被另一项目使用，请等待任务结束$/, render: (t) => t("detail.archiveTargetBusy") },
  { pattern: /^这个项目已经在归档中$/, render: (t) => t("detail.archiveAlreadyRunning") },
  { pattern: /^归档占位与项目不匹配$/, render: (t) => t("detail.archivePlaceMismatch") },
  { pattern: /^归档目标尚未完成原子占位$/, render: (t) => t("detail.archivePlaceUnfinished") },
  { pattern: /^归档任务不存在$/, render: (t) => t("detail.archiveTaskMissing") },
  { pattern: /^项目记录在归档提交前已被删除或改变，未写入归档状态$/, render: (t) => t("detail.archiveProjectChanged") },
  { pattern: /^归档尝试记录缺失，项目状态未提交$/, render: (t) => t("detail.archiveAttemptMissing") },
  { pattern: /^归档失败收尾时无法完成完整刷盘：(.*)$/s, render: (t, m) => withDetails(t, "detail.archiveFlushAfterFailure", m[1]) },
  {
    // The failure itself, then the flush that failed after it (joined by an ASCII semicolon).
    pattern: /^(.*);归档失败后的完整刷盘也失败:(.*)$/s,
    render: (t, m) => joinTold([programText(m[1], t), withDetails(t, "detail.archiveFlushAfterFailure", m[2])], t),
  },
  // Starting or retrying a local archive.
  { pattern: /^归档目标不满足安全写入要求：(.*)$/s, render: (t, m) => withDetails(t, "detail.archiveTargetUnsafe", m[1]) },
  { pattern: /^项目不存在或已删除$/, render: (t) => t("detail.projectGone") },
  { pattern: /^项目记录或根目录身份已经改变，无法开始归档$/, render: (t) => t("detail.archiveProjectChangedStart") },
  { pattern: /^这个项目已经归档完成$/, render: (t) => t("detail.archiveAlreadyDone") },
  { pattern: /^(?:项目状态在归档预检时已经改变|当前项目状态不能开始归档)$/, render: (t) => t("detail.archiveStateNotReady") },
  { pattern: /^项目目录在归档预检后已被替换，请重新选择项目$/, render: (t) => t("detail.archiveProjectReplaced") },
  { pattern: /^归档重试计划已改变$/, render: (t) => t("detail.archiveRetryChanged") },
  { pattern: /^找不到要重试的本地归档$/, render: (t) => t("detail.archiveRetryMissing") },
  { pattern: /^只能重试已停止的本地归档$/, render: (t) => t("detail.archiveRetryOnlyStopped") },
  { pattern: /^本地归档(?:历史)?记录不一致，不能重试$/, render: (t) => t("detail.archiveRecordInconsistent") },
  { pattern: /^旧归档记录没有完整选择，请从项目页重新选择归档$/, render: (t) => t("detail.archiveLegacyIncomplete") },
  { pattern: /^这次归档已经建立了重试任务$/, render: (t) => t("detail.archiveRetryExists") },
  // Commands the program refused, with what to do.
  { pattern: /^只有失败的拷卡任务可以重试$/, render: (t) => t("ingest.reason.retryOnlyFailed") },
  { pattern: /^找不到要重试的拷卡任务$/, render: (t) => t("ingest.reason.retryMissing") },
  { pattern: /^这张卡已经有补拷任务在队列中$/, render: (t) => t("ingest.reason.recopyQueued") },
  { pattern: /^预检凭证缺失，请重新扫描并确认拷卡内容$/, render: (t) => t("ingest.reason.planMissing") },
  { pattern: /^正在安装更新，暂时不能开始拷卡或归档$/, render: (t) => t("ingest.reason.updating") },
  { pattern: /^这个项目还有中断或未完成的拷卡记录，请先恢复或放弃后再结束项目$/, render: (t) => t("detail.completeBlockedByCopies") },
  { pattern: /^项目不存在或已在回收站$/, render: (t) => t("detail.projectGoneOrBinned") },
  { pattern: /^只有已完成并校验通过的归档项目才能清理本地副本$/, render: (t) => t("detail.cleanupNeedsArchive") },
  { pattern: /^这次拷卡没有留下可查看的报告$/, render: (t) => t("report.noneForCopy") },
  { pattern: /^报告目录不存在$/, render: (t) => t("report.folderMissing") },
  { pattern: /^报告文件已存在，请选择新文件名$/, render: (t) => t("report.fileExists") },
  { pattern: /^报告明细超过 50000 行，请分批导出$/, render: (t) => t("report.tooManyRows") },
  { pattern: /^素材任务启动数超出限制$/, render: (t) => t("transfer.reason.tooManyImports") },
  { pattern: /^任务队列正在关闭$/, render: (t) => t("ingest.reason.queueClosing") },
  { pattern: /^项目在读取期间已发生变化，请重新检查$/, render: (t) => t("detail.changedWhileRead") },
  { pattern: /^已有多个项目正在读取，请稍后重新检查$/, render: (t) => t("detail.tooManyReads") },
  { pattern: /^这个项目在回收站中，请先恢复后再调整分组$/, render: (t) => t("detail.groupBinned") },
  { pattern: /^(?:请先把项目移入回收站，再彻底删除|普通项目必须先移入回收站，再彻底删除)$/, render: (t) => t("detail.binBeforePurge") },
  { pattern: /^已存在同名项目分组$/, render: (t) => t("detail.groupExists") },
  { pattern: /^分组名称不能为空$/, render: (t) => t("detail.groupNameEmpty") },
  { pattern: /^分组名称不能超过 40 个字符$/, render: (t) => t("detail.groupNameTooLong") },
  // A file copy or an import.
  { pattern: /^来源身份或内容变化$/, render: (t) => t("transfer.reason.sourceChanged") },
  { pattern: /^来源身份或内容变化：(.*)$/s, render: (t, m) => t("transfer.reason.sourceChangedAt", { path: m[1] }) },
  { pattern: /^来源已不在原处：(.*)$/s, render: (t, m) => t("transfer.reason.sourceGoneAt", { path: m[1] }) },
  // The path comes first; the reason after it may hold the same colon.
  { pattern: /^无法读取来源：(.*?)：(.*)$/s, render: (t, m) => t("transfer.reason.sourceUnreadableAt", { path: m[1], reason: programText(m[2], t) }) },
  {
    pattern: /^目的地文件夹“(.*)”已不在（被删除或移走），请放回原处后再重试，或重新预检$/s,
    render: (t, m) => t("transfer.reason.destFolderGone", { path: m[1] }),
  },
  {
    pattern: /^无法读取目的地文件夹“(.*?)”：(.*)$/s,
    render: (t, m) => withDetails(t, "transfer.reason.destFolderUnreadable", m[2], { path: m[1] }),
  },
  { pattern: /^目录落点已被占用或无法创建：(.*)$/s, render: (t, m) => withDetails(t, "transfer.reason.folderUnavailable", m[1]) },
  { pattern: /^已分配目录的身份发生变化$/, render: (t) => t("transfer.reason.folderIdentityChanged") },
  { pattern: /^待恢复传输目录缺少匹配的归属标记，已保留原目录$/, render: (t) => t("transfer.reason.pendingNoMarker") },
  { pattern: /^待恢复传输目录已经消失，已停止自动认领$/, render: (t) => t("transfer.reason.pendingGone") },
  { pattern: /^待恢复传输目录的身份发生变化，已保留原目录$/, render: (t) => t("transfer.reason.pendingChanged") },
  { pattern: /^待清理传输目录的身份发生变化$/, render: (t) => t("transfer.reason.cleanupChanged") },
  { pattern: /^新建传输目录在归属标记写入前发生变化$/, render: (t) => t("transfer.reason.newFolderChanged") },
  { pattern: /^旧版待发布目录记录需要保留现场并重新预检$/, render: (t) => t("transfer.reason.legacyPending") },
  { pattern: /^传输记录保存失败：(.*)$/s, render: (t, m) => withDetails(t, "transfer.reason.recordSaveFailed", m[1]) },
  { pattern: /^拉起传输进度线程失败：(.*)$/s, render: (t, m) => withDetails(t, "transfer.reason.workerFailed", m[1]) },
  { pattern: /^目的地在预检后被替换或掉线，已停止写入$/, render: (t) => t("transfer.reason.destReplacedOrGone") },
  { pattern: /^来源(?:目录)?已变化，请重新预检：(.*)$/s, render: (t, m) => t("transfer.reason.sourceChangedReplan", { path: m[1] }) },
  { pattern: /^目的地身份已变化，请重新预检$/, render: (t) => t("transfer.reason.destChangedReplan") },
  { pattern: /^不支持符号链接或特殊文件：(.*)$/s, render: (t, m) => t("transfer.reason.sourceNotRegular", { path: m[1] }) },
  { pattern: /^预检已使用或过期，请重新预检$/, render: (t) => t("transfer.reason.previewStale") },
  { pattern: /^目的地传输中止$/, render: (t) => t("transfer.reason.destinationStopped") },
  { pattern: /^上级目录落点不可用$/, render: (t) => t("transfer.reason.parentUnusable") },
  { pattern: /^目录落点已被占用，保留原目录$/, render: (t) => t("transfer.reason.folderTaken") },
  { pattern: /^仅失败、取消或中断任务可以重试$/, render: (t) => t("transfer.reason.notRetryable") },
  // A copy to a network share.
  { pattern: /^NAS 归档已取消，已写文件保留$/, render: (t) => t("nas.reason.cancelled") },
  { pattern: /^NAS 归档已取消，还没有复制任何文件$/, render: (t) => t("nas.reason.cancelledBeforeCopying") },
  {
    pattern: /^NAS 归档已取消，还没有复制任何文件；(磁盘|共享) (.*) 没有响应$/s,
    render: (t, m) => t("nas.reason.cancelledBeforeCopyingSilent", { storage: storageText(t, m[1], m[2]) }),
  },
  { pattern: /^已取消，正在停止；停下之前这个项目还不能开始新的归档$/, render: (t) => t("nas.reason.stillStopping") },
  { pattern: /^NAS 共享 (.*) 没有响应，任务在等待它恢复$/, render: (t, m) => t("nas.reason.shareSilent", { share: m[1] }) },
  { pattern: /^NAS 任务已在运行$/, render: (t) => t("nas.reason.alreadyRunning") },
  { pattern: /^NAS 任务当前没有运行$/, render: (t) => t("nas.reason.notRunning") },
  { pattern: /^NAS 任务当前仅支持 SMB，其他存储继续使用原协议$/, render: (t) => t("nas.reason.smbOnly") },
  { pattern: /^无法启动 NAS 后台任务/, render: (t) => t("nas.reason.cannotStart") },
  { pattern: /^(?:源内容|源文件列表)与持久计划不符，请新建归档任务$/, render: (t) => t("nas.reason.sourceChanged") },
  { pattern: /^建立计划期间源文件列表改变$/, render: (t) => t("nas.reason.sourceChangedWhilePlanning") },
  { pattern: /^(?:原 NAS 归档根或认领标记缺失|原 NAS 父目录认领标记缺失|首次目录认领中断且没有完整登记)，保留现场；需要新建任务$/, render: (t) => t("nas.reason.claimMissing") },
  { pattern: /^恢复时源卷或目标卷身份与原计划不符$/, render: (t) => t("nas.reason.volumeChanged") },
  { pattern: /^NAS 任务状态或归属已经改变，请重新读取任务$/, render: (t) => t("nas.reason.stateChanged") },
  { pattern: /^项目已删除、源根改变或仍有未解决的拷卡任务，不能恢复 NAS 归档$/, render: (t) => t("nas.reason.cannotResume") },
  {
    pattern: /^这次 NAS 归档不能继续；请在项目页点“重新归档”，用同一个目标和排除目录开始一次新的归档$/,
    render: (t) => t("nas.reason.resumeNotOffered"),
  },
  { pattern: /^NAS 源清单读取失败：(.*)$/s, render: (t, m) => withDetails(t, "nas.reason.listingFailed", m[1]) },
  { pattern: /^NAS 源包含链接或跨卷目录，停止建立计划：(.*)$/s, render: (t, m) => t("nas.reason.sourceLink", { path: m[1] }) },
  { pattern: /^NAS 源包含非普通文件：(.*)$/s, render: (t, m) => t("nas.reason.sourceNotRegular", { path: m[1] }) },
  { pattern: /^NAS 源路径不是 UTF-8：(.*)$/s, render: (t, m) => t("nas.reason.sourceNotUtf8", { path: m[1] }) },
  { pattern: /^NAS 任务的目录路径已被替换$/, render: (t) => t("nas.reason.pathReplaced") },
  { pattern: /^这条 NAS 归档任务记录无法读取，已原样保留，不能继续或重新校验$/, render: (t) => t("error.taskUnreadable") },
  { pattern: /^源卷与项目持久身份不符$/, render: (t) => t("nas.reason.sourceVolumeMismatch") },
  { pattern: /^项目(?:根)? UUID 无效$/, render: (t) => t("nas.reason.projectIdInvalid") },
  // A stored plan that does not hold, with what the user can change named after it.
  { pattern: /^NAS 持久计划无效，已停止恢复$/, render: (t) => t("nas.reason.planInvalid") },
  { pattern: /^NAS 持久计划无效，已停止恢复：(.*)$/s, render: (t, m) => withDetails(t, "nas.reason.planInvalid", m[1]) },
  { pattern: /^没有要归档的文件：项目为空或所有文件都已被排除$/, render: (t) => t("nas.reason.nothingToArchive") },
  {
    pattern: /^“(.*)”与“(.*)”只有大小写不同，NAS 上只能保存其中一个，请改名$/s,
    render: (t, m) => t("nas.reason.caseClash", { first: m[1], second: m[2] }),
  },
  {
    pattern: /^“(.*)”既是文件，又是“(.*)”所在的目录（不区分大小写），NAS 上只能保存其中一个，请改名$/s,
    render: (t, m) => t("nas.reason.fileIsFolder", { first: m[1], second: m[2] }),
  },
  {
    pattern: /^“(.*)”位于归档报告目录“(.*)”中，该目录留给归档报告，请移走或改名$/s,
    render: (t, m) => t("nas.reason.inReportFolder", { path: m[1], folder: m[2] }),
  },
  { pattern: /^“(.*)”与归档根的保留文件名相同，请改名$/s, render: (t, m) => t("nas.reason.reservedName", { path: m[1] }) },
  { pattern: /^(?:NAS 父目录标记残缺，不能自动恢复|NAS 父目录标记不匹配|归档归属标记残缺或不匹配)$/, render: (t) => t("nas.reason.markBroken") },
  {
    pattern: /^(?:源文件在归档期间发生变化|源文件与归档计划不符|源文件在准备后被替换|源文件修改时间与归档计划不符)$/,
    render: (t) => t("nas.reason.sourceFileChanged"),
  },
  { pattern: /^素材在完整校验后发生变化，停止提交确认$/, render: (t) => t("nas.reason.changedAfterVerify") },
  { pattern: /^(?:源文件变大，停止写入并保留半成品|源文件长度改变，保留半成品)$/, render: (t) => t("nas.reason.sourceResized") },
  { pattern: /^目标文件内容冲突或写入未完成，已保留$/, render: (t) => t("nas.reason.targetConflict") },
  { pattern: /^归档文件完整校验不匹配；原文件已保留$/, render: (t) => t("nas.reason.verifyMismatch") },
  // The times found follow as the program's diagnostic.
  { pattern: /^目标文件修改时间与计划冲突，原文件已保留；(.*)$/s, render: (t, m) => withDetails(t, "nas.reason.mtimeConflict", m[1]) },
  { pattern: /^目标文件系统不能精确保留修改时间，已保留新文件；(.*)$/s, render: (t, m) => withDetails(t, "nas.reason.mtimeNotKept", m[1]) },
  { pattern: /^(?:归档路径身份发生变化|归档文件在结束写入后被替换)$/, render: (t) => t("nas.reason.targetReplaced") },
  // The same findings naming the file (earlier records name none).
  // With what comes next, as later builds say it: the way on (the file stays, and every run would
  // meet it again), or that the next run sets the copy proven wrong aside, and any file set aside.
  {
    pattern: /^(目标文件已有部分与源文件不符|目标文件内容与计划不符|归档文件完整校验不匹配)，原文件已保留：(.*?)；(.*)$/s,
    render: (t, m) => joinTold([t(kKeptFindingKeys[m[1]], { path: m[2] }), programText(m[3], t)], t),
  },
  { pattern: /^目标文件已有部分与源文件不符，原文件已保留：(.*)$/s, render: (t, m) => t("nas.reason.targetPartDiffers", { path: m[1] }) },
  { pattern: /^目标文件内容与计划不符，原文件已保留：(.*)$/s, render: (t, m) => t("nas.reason.targetDiffers", { path: m[1] }) },
  {
    pattern: /^目标文件修改时间与计划冲突，原文件已保留：(.*)；(expected=[^；]*)$/s,
    render: (t, m) => withDetails(t, "nas.reason.mtimeConflictAt", m[2], { path: m[1] }),
  },
  { pattern: /^归档文件完整校验不匹配，原文件已保留：(.*)$/s, render: (t, m) => t("nas.reason.verifyMismatchAt", { path: m[1] }) },
  { pattern: /^素材在完整校验后发生变化，停止提交确认：(.*)$/s, render: (t, m) => t("nas.reason.changedAfterVerifyAt", { path: m[1] }) },
  {
    pattern: /^NAS 共享 (.+?) 上的归档文件在完整校验后发生变化，停止提交确认：(.*)$/s,
    render: (t, m) => t("nas.reason.shareFileChangedAfterVerify", { share: m[1], path: m[2] }),
  },
  // Found verifying an archive again, on a share that refuses the write that would set it right.
  {
    pattern: /^NAS 共享 (.+?) 上缺少归档文件，共享拒绝写入（没有权限或共享只读），不能重新复制：(.*)$/s,
    render: (t, m) => t("nas.reason.shareFileMissingUnrepaired", { share: m[1], path: m[2] }),
  },
  {
    pattern: /^NAS 共享 (.+?) 上的归档文件不完整，共享拒绝写入（没有权限或共享只读），不能补全：(.*)$/s,
    render: (t, m) => t("nas.reason.shareFileShortUnrepaired", { share: m[1], path: m[2] }),
  },
  {
    pattern: /^NAS 共享 (.+?) 上的归档文件修改时间与清单不符，共享拒绝写入（没有权限或共享只读），不能改回：(.*)$/s,
    render: (t, m) => t("nas.reason.shareFileTimeUnrepaired", { share: m[1], path: m[2] }),
  },
  { pattern: /^归档文件在结束写入后被替换：(.*)$/s, render: (t, m) => t("nas.reason.targetReplacedAt", { path: m[1] }) },
  { pattern: /^归档文件在校验期间发生变化：(.*)$/s, render: (t, m) => t("nas.reason.changedWhileVerifiedAt", { path: m[1] }) },
  // The stamps before and after follow as the program's diagnostic.
  { pattern: /^归档文件在校验期间发生变化；(.*)$/s, render: (t, m) => withDetails(t, "nas.reason.changedWhileVerified", m[1]) },
  { pattern: /^无效的归档路径分量$/, render: (t) => t("nas.reason.badPathPart") },
  { pattern: new RegExp(`^${kTimePending}$`), render: (t) => t("nas.reason.timePending") },
  {
    // The file's content handle failed to close: the system's text, then whether its time is still to set.
    pattern: new RegExp(`^(.+) \\[NAS close 关闭内容句柄\\]：(.*?)(；${kTimePending})?$`, "s"),
    render: (t, m) =>
      joinTold([withDetails(t, "nas.reason.closeFailed", m[2], { path: m[1] }), ...(m[3] ? [t("nas.reason.timePending")] : [])], t),
  },
  { pattern: new RegExp(`^NAS (?:${kNasSteps.join("|")})：(.*)$`, "s"), render: (t, m) => programText(m[1], t) },
  { pattern: new RegExp(`^(?:${kDigestSteps.join("|")})：(.*)$`, "s"), render: (t, m) => programText(m[1], t) },
  {
    pattern: new RegExp(`^(.+) \\[(?:${kCheckSteps.join("|")})\\]：(.*)$`, "s"),
    render: (t, m) => withDetails(t, "nas.reason.fileTrouble", m[2], { path: m[1] }),
  },
  // Names an SMB share cannot keep, refused when the plan is made.
  { pattern: /^“(.*)”的名称含有 SMB 共享不能保存的字符“(.)”，请改名$/s, render: (t, m) => t("nas.reason.smbCharacter", { path: m[1], character: m[2] }) },
  { pattern: /^“(.*)”的名称含有控制字符，SMB 共享不能保存，请改名$/s, render: (t, m) => t("nas.reason.smbControl", { path: m[1] }) },
  { pattern: /^“(.*)”的名称以空格或句点结尾，SMB 共享不能保存，请改名$/s, render: (t, m) => t("nas.reason.smbTrailing", { path: m[1] }) },
  // A call the share's client failed: which share, what it means for the run, at which file.
  {
    pattern: new RegExp(`^NAS 共享 (.+?) (${Object.keys(kClientFailureKeys).join("|")})(?:：(.*))?（系统错误 (\\d+)）$`, "s"),
    render: (t, m) =>
      t(m[3] !== undefined ? "nas.client.atFile" : "nas.client.noFile", {
        reason: t(kClientFailureKeys[m[2]], { share: m[1] }),
        file: m[3],
        code: m[4],
      }),
  },
  {
    pattern: /^NAS 共享 (.+?) 已 (\d+) 秒没有完成当前操作，任务在等待它(?:：(.*))?$/s,
    render: (t, m) => t(m[3] !== undefined ? "nas.reason.shareSlowAt" : "nas.reason.shareSlow", { share: m[1], n: Number(m[2]), file: m[3] }),
  },
  // Verifying a verified archive again: what it found and put right, or why it did not pass.
  {
    pattern: /^重新校验已完成，发现并处理了 (\d+) 个文件：(.*)$/s,
    render: (t, m) =>
      t("nas.reverify.repaired", {
        n: Number(m[1]),
        files: joinTold(
          m[2].split(/；(?=“)/).map((item) => programText(item, t)),
          t,
        ),
      }),
  },
  { pattern: /^“(.*)”在共享上缺失，已重新复制并校验$/s, render: (t, m) => t("nas.reverify.copiedAgain", { path: m[1] }) },
  { pattern: /^“(.*)”在共享上不完整，已补齐并校验$/s, render: (t, m) => t("nas.reverify.completed", { path: m[1] }) },
  { pattern: /^“(.*)”的修改时间与记录不符、内容一致，已恢复记录的时间$/s, render: (t, m) => t("nas.reverify.timeRestored", { path: m[1] }) },
  { pattern: /^重新校验未通过：(.*)$/s, render: (t, m) => withDetails(t, "nas.reverify.failed", m[1]) },
  ...kNasRunForms,
];

// The program's sentences whose simplified Chinese text is the program's own wording, word for
// word, so that text is their form: a "{name}" in it is what the program fills in. A value the
// user gave (a path, a card's label, a count) is kept as it stands; "{operation}" is the program's
// name of a piece of work, told by its table; "{details}" (and "{other}", "{advice}", "{kind}") is
// a text the sentence embeds (a system's own words, or another sentence or word of the program's),
// told in turn. A count is "{n}", so a language can pick its singular; a language's code is "{lang}".
// A folder's role is told by the table of folders whatever the part that holds it is called: a
// sentence naming two folders ("{folder}与项目 {project} 的{other}路径重叠") names the second under
// another name, and a role left in the program's words would read as Chinese in every language.
const kToldParts = new Set(["details", "other", "advice", "kind"]);
const kSentencePlaceholder = /\\\{([a-z]+)\\\}/g;
function sentenceForm(key: string, wording: string): Form {
  const names: string[] = [];
  const escaped = wording.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const source = escaped.replace(kSentencePlaceholder, (_, name: string) => {
    names.push(name);
    return name === "n" ? "(\\d+)" : name === "lang" ? "(\\S+)" : "(.*?)";
  });
  // The fixed words before the first part and after the last: most texts fail on them at once.
  const pieces = wording.split(/\{[a-z]+\}/);
  const head = pieces[0];
  const tail = pieces.length > 1 ? pieces[pieces.length - 1] : "";
  // A name the program put in can hold the words around it ("项目根目录目录名称无效" is
  // "{folder}目录名称无效" of 项目根目录, "传输目录名称无效" is "{folder}名称无效" of 传输目录): the
  // reading that names a folder the page knows is the one meant.
  const folderAt = names.indexOf("folder");
  return {
    pattern: new RegExp(`^${source}$`, "s"),
    may: (text) => text.startsWith(head) && text.endsWith(tail),
    fits: folderAt < 0 ? undefined : (m) => knownName(m[folderAt + 1]),
    render: (t, m) => {
      const values: TranslateValues = {};
      names.forEach((name, i) => {
        const value = m[i + 1];
        if (name === "n") values.n = Number(value);
        else if (name === "folder" || value in kFolderKeys) values[name] = folderName(t, value);
        else if (name === "operation") values.operation = operationName(t, value);
        else if (kToldParts.has(name)) values[name] = programText(value, t);
        else values[name] = value;
      });
      return t(key, values);
    },
  };
}
// Whole sentences first, then those with fewer parts filled in: a sentence that begins with a
// name ("{folder}不能为空") must not take one the program wrote whole.
const placeholderCount = (wording: string) => (wording.match(/\{[a-z]+\}/g) ?? []).length;
const kSentenceForms = Object.entries(programSentenceTexts)
  .sort(([, [a]], [, [b]]) => placeholderCount(a) - placeholderCount(b) || b.length - a.length)
  .map(([key, [wording]]) => sentenceForm(key, wording));
kForms.push(...kSentenceForms);

// Whether a name the program's sentences put in (a folder, a file, a piece of work) is one the
// page tells.
export const knownProgramName = (name: string): boolean => name in kFolderKeys || name in kNameKeys || name in kOperationKeys;

// The forms' own wording (their patterns' source), for a check that a piece of a sentence the
// program puts together is held by a form.
export const programFormWordings = (): string[] => kForms.map(({ pattern }) => pattern.source);

// A storage change found after the copy had started is the change's text followed by this.
const kKeepCard = "。卡先别格式化";
// Several findings of one file or destination, as the program joins them.
const kJoiner = "；";

export function programText(text: string, t: Translate): string {
  return knownProgramText(text, t) ?? text;
}

// The program's own language: a page in it shows the program's sentences as they stand, word for
// word as reports and the catalogue keep them, but for a project's id where the page knows its name.
const kProgramLanguage = "zh-CN";
// Asks whether the page knows a text, whatever the language it is shown in.
const kProgramTranslator = translatorFor(kProgramLanguage);

// The text in the user's language when its form is known; null when it is not.
// A project the sentence names by its id is named as the page knows it.
export function knownProgramText(text: string, t: Translate): string | null {
  const told = toldInLanguage(text, t);
  if (told === null) return null;
  return withProjectNames(t.lang === kProgramLanguage ? text : told);
}

// Told parts one after another, as the language joins them. In English a part told as a sentence of
// its own (a capital first) starts a new sentence rather than following a semicolon.
function joinTold(parts: string[], t: Translate): string {
  const joiner = t("ingest.reason.joiner");
  if (t.lang !== "en") return parts.join(joiner);
  return parts.reduce((joined, part) => {
    if (!/^[A-Z]/.test(part)) return joined + joiner + part;
    return joined + (/[.!?]$/.test(joined) ? " " : ". ") + part;
  });
}

// The files a run set aside, as sentences its end closes with, whatever it says before them: told
// apart from a text before them that ends in a system's own words.
const kSetAsideTail =
  /^(.+?)((?:；校验不符的“.*?”已另存为“.*?”(?:，原名下重新拷入了(?:源文件|卡里的素材)|，原名下还没有校验过的(?:源文件|卡里的素材)，下次拷到这里时会重新拷入并校验)?)+)$/s;
const kSetAsideSentence = /；(?=校验不符的“)/;

function toldInLanguage(text: string, t: Translate): string | null {
  if (text.endsWith(kKeepCard)) {
    const head = text.slice(0, -kKeepCard.length);
    return t("ingest.reason.keepCard", { reason: programText(head, t) });
  }
  const setAside = kSetAsideTail.exec(text);
  if (setAside) {
    const told = [setAside[1], ...setAside[2].split(kSetAsideSentence).slice(1)].map((part) => toldInLanguage(part, t));
    if (told.every((part) => part !== null)) return joinTold(told as string[], t);
  }
  let unfit: { render: Form["render"]; match: RegExpExecArray } | null = null;
  for (const { pattern, render, may, fits } of kForms) {
    if (may && !may(text)) continue;
    const match = pattern.exec(text);
    if (!match) continue;
    if (!fits || fits(match)) return render(t, match);
    unfit ??= { render, match };
  }
  if (unfit) return unfit.render(t, unfit.match);
  if (text.includes(kJoiner)) {
    const told = text.split(kJoiner).map((part) => toldInLanguage(part, t));
    // Only when every part is known: a system's own text may hold the joiner itself.
    if (told.every((part) => part !== null)) return joinTold(told as string[], t);
  }
  return null;
}

// Whether the program refused an operation on a project because other work holds the project: a
// card copy (one that has just ended lets go of its project a moment after it says so) or another
// operation on the whole project (another page's check of the same copy, an archive…). Such a
// refusal says nothing of the project's folders. Earlier builds named the project by its id.
export function saysProjectBusy(text: string): boolean {
  return /^(?:这个项目|项目 \S+ )(?:正有 \d+ 个拷卡任务，不能开始“.+”|正在执行“.+”，不能同时开始“.+”)$/.test(text);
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
