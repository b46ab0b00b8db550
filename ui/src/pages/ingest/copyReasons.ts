import type { Translate } from "../../i18n/translate";

// The card copy stores its messages and per-file reasons in the program's own words (they go
// into reports and the catalogue as they are). The ingest page tells the ones it knows in the
// user's language; a reason keeps the system's text after it, and a text it does not know is
// shown unchanged.

type Form = { pattern: RegExp; render: (t: Translate, match: RegExpExecArray) => string };

const withDetails = (t: Translate, key: string, details: string) =>
  t("ingest.reason.withDetails", { reason: t(key), details });

// The disk or share a task waits on, as the program names it ("磁盘 <path>" or "共享 <source>").
const storageText = (t: Translate, kind: string, path: string) =>
  t(kind === "共享" ? "ingest.reason.storageShare" : "ingest.reason.storageDisk", { path });

const kForms: Form[] = [
  {
    pattern: /^(磁盘|共享) (.*) 没有响应，任务在等待它恢复$/s,
    render: (t, m) => t("ingest.reason.storageWaiting", { storage: storageText(t, m[1], m[2]) }),
  },
  {
    pattern: /^已取消；(磁盘|共享) (.*) 没有响应，未完成的文件会在下次运行时清理$/s,
    render: (t, m) => t("ingest.reason.storageAbandoned", { storage: storageText(t, m[1], m[2]) }),
  },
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
];

// A storage change found after the copy had started is the change's text followed by this.
const kKeepCard = "。卡先别格式化";

export function copyReasonText(text: string, t: Translate): string {
  if (text.endsWith(kKeepCard)) {
    const head = text.slice(0, -kKeepCard.length);
    return t("ingest.reason.keepCard", { reason: copyReasonText(head, t) });
  }
  for (const { pattern, render } of kForms) {
    const match = pattern.exec(text);
    if (match) return render(t, match);
  }
  return text;
}
