import { saysDiskFull } from "../../i18n/programTexts";
import type { Translate } from "../../i18n/translate";
import type { DestStatus, FailedFile, TaskResult, TaskSnapshot } from "../../ipc/types";

// The program words a failure as its own short reason, then after a colon (full-width or not)
// the system's text ("读取源文件失败:Input/output error"): the reason leads, the system text
// goes under details.
export function splitFailureReason(reason: string): { short: string; detail: string } {
  const match = /^(.+?)(?:：|:\s?)(.+)$/s.exec(reason);
  if (!match) return { short: reason, detail: "" };
  return { short: match[1], detail: match[2] };
}

// What one destination's stored verification summary says of it: it passed, it was cancelled, it
// never ran, it was given up before a file of it was verified (its folder or disk went away: nothing
// was found wrong with what it holds, it was never read back), or it found something wrong.
export type LineOutcome = "passed" | "cancelled" | "notRun" | "givenUp" | "failed";

const kVerifiedCount = /\((?:共|已校验) (\d+) 文件\)/;

export function verificationLineOutcome(line: string, dest: DestStatus | undefined): LineOutcome {
  if (/^未校验$/.test(line)) return "notRun";
  if (/^(?:完整校验|快速校验)中途取消\(/.test(line)) return "cancelled";
  if (/^(?:完整校验|快速校验)通过\(/.test(line)) return "passed";
  if (/^(?:完整校验|快速校验)没有进行:这份副本已放弃$/.test(line)) return "givenUp";
  const verified = kVerifiedCount.exec(line);
  if (dest && !dest.ok && verified && Number(verified[1]) === 0) return "givenUp";
  return "failed";
}

// What the verification tile says of the copy as a whole: nothing ran (no verification asked for,
// or the copy stopped before it), it passed, it was cancelled, a destination was given up before
// any of its files was verified, or a verification found something wrong. Something found wrong
// leads; a cancel says more than a destination given up.
export type VerificationOutcome = "none" | "notRun" | "passed" | "cancelled" | "givenUp" | "failed";

export function verificationOutcome(r: TaskResult, dests: DestStatus[] = []): VerificationOutcome {
  if (r.verifyMode === "none") return "none";
  if (r.verifyPassed) return "passed";
  if (r.verifyDesc.length === 0) return "notRun";
  const lines = r.verifyDesc.map((line, i) => verificationLineOutcome(line, dests[i]));
  for (const outcome of ["failed", "cancelled", "givenUp"] as const) if (lines.includes(outcome)) return outcome;
  if (lines.every((line) => line === "notRun")) return "notRun";
  // Every destination verified clean and what failed is only what a destination lost after its
  // verification did not get (records of older builds did not count that copy as verified).
  if (lines.every((line) => line === "passed") && r.failed.every((file) => unwrittenAfterVerification(dests, file))) return "passed";
  // Every destination verified clean, yet the copy did not pass: some file never reached one.
  return "failed";
}

// The MHL list and the report a destination given up after its verification did not get, as the
// program names them (older builds named neither, with an empty path).
const kUnwrittenArtifacts = new Set(["", "MHL 清单", "拷卡报告"]);

function unwrittenAfterVerification(dests: DestStatus[], file: FailedFile): boolean {
  const index = failureDestination(dests, file);
  return index >= 0 && !dests[index].ok && kUnwrittenArtifacts.has(file.relPath);
}

// Failures that share their destination and their reason, in the order first met: a folder that
// went away fails every file after it with the same sentence, which is said once, with the files
// under it.
export interface FailureGroup {
  destIndex: number;
  destLabel: string;
  reason: string;
  files: string[];
}

export function groupFailures(dests: DestStatus[], failed: FailedFile[]): FailureGroup[] {
  const groups = new Map<string, FailureGroup>();
  for (const file of failed) {
    const destIndex = failureDestination(dests, file);
    const destLabel = destIndex < 0 ? file.destLabel : "";
    const key = JSON.stringify([destIndex, destLabel, file.reason]);
    const group = groups.get(key) ?? { destIndex, destLabel, reason: file.reason, files: [] };
    group.files.push(file.relPath);
    groups.set(key, group);
  }
  return [...groups.values()];
}

// Where a destination lies, short: the end of the folder that holds the project folder
// ("…/backup-disk/day1"), which is what tells a work copy from a backup when both carry the
// project folder's name. The whole path goes in the tooltip.
export function destinationFolder(path: string): string {
  const parts = path.split("/").filter(Boolean);
  const holder = parts.slice(0, -1);
  if (holder.length === 0) return "/";
  const tail = holder.slice(-2).join("/");
  return holder.length > 2 ? `…/${tail}` : `/${tail}`;
}

// The headline of a copy that stopped.
export function doneTitle(t: Translate, task: TaskSnapshot): string {
  if (task.state === "cancelled") return t("ingest.cancelledTitle");
  if (task.state === "done") return t(task.result?.ejected ? "ingest.doneEjected" : "ingest.doneKept");
  // A disk that ran full is the headline: the user must free space or change disks before a retry.
  const texts = [task.message ?? "", ...(task.result?.failed ?? []).map((file) => file.reason)];
  if (task.state === "failed" && texts.some(saysDiskFull)) return t("ingest.failedDiskFullTitle");
  return t("ingest.failedTitle");
}

// What names one destination of a copy: its role (the first is the work copy, any other the
// backup), the disk it lies on, and its folder's label where that says more than the disk. Two
// destinations that both end in the project's folder carry the same label; role and disk tell them
// apart.
export function destinationName(t: Translate, dests: DestStatus[], index: number): { role: string; disk: string; label: string } {
  const dest = dests[index];
  const role = dest?.role ?? (index === 0 ? "work" : "backup");
  const disk = dest?.disk ?? "";
  const label = dest && dest.label !== disk ? dest.label : "";
  return { role: t(role === "work" ? "ingest.workDisk" : "ingest.backupDisk"), disk, label };
}

// The destination a failure was bound for: by its place where the record keeps it, else (records
// of older builds) by its label where exactly one destination carries it; -1 for none.
export function failureDestination(dests: DestStatus[], file: FailedFile): number {
  if (typeof file.destIndex === "number") return file.destIndex < dests.length ? file.destIndex : -1;
  if (file.destLabel === "") return -1;
  const matches = dests.flatMap((d, i) => (d.label === file.destLabel ? [i] : []));
  return matches.length === 1 ? matches[0] : -1;
}

// The destination a file the copy wrote (an MHL list) lies in, by its path; -1 for none.
export function destinationHolding(dests: DestStatus[], path: string): number {
  return dests.findIndex((d) => path.startsWith(d.path.endsWith("/") ? d.path : `${d.path}/`));
}
