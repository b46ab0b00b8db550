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

// What the verification tile says: nothing ran (no verification asked for, or the copy stopped
// before it), it passed, or it failed.
export function verificationOutcome(r: TaskResult): "none" | "notRun" | "passed" | "failed" {
  if (r.verifyMode === "none") return "none";
  if (r.verifyPassed) return "passed";
  return r.verifyDesc.length === 0 ? "notRun" : "failed";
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
