import type { Translate } from "../../i18n/translate";
import type { TaskReport } from "../../ipc/types";
import { slotLabel } from "../../lib/presetNames";
import type { ReportFilter, ReportKey, ReportPage, ReportPageRequest } from "../../ipc/commands/reports";

// What the reports dialog computes from its inputs, apart from React so it can be tested alone.

export type ReportScope = "all" | "transfers" | "cardCopy";

export const kEndedStates = ["done", "verified", "failed", "cancelled", "interrupted"] as const;
// The state of a stored record the program could not read (listed, never exportable).
export const kUnreadableState = "unreadable";
export const kTaskTypes = ["cardCopy", "fileCopy", "projectAssets", "localArchive", "networkArchive"] as const;

export interface ReportFilterChoices {
  projectId: string;
  taskType: string;
  state: string;
  fromDate: string; // year-month-day of a date input, "" = no limit
  untilDate: string;
}

export const kNoChoices: ReportFilterChoices = { projectId: "", taskType: "", state: "", fromDate: "", untilDate: "" };

export function isEnded(report: TaskReport): boolean {
  return (kEndedStates as readonly string[]).includes(String(report.state ?? ""));
}

function localDay(text: string): [number, number, number] | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return match ? [Number(match[1]), Number(match[2]) - 1, Number(match[3])] : null;
}

// The first instant of the chosen local day, and its last (to the nanosecond, as the program
// reads whole seconds but a reader of the filter should see the whole day covered).
export function dayBounds(fromDate: string, untilDate: string): { from?: string; until?: string } {
  const bounds: { from?: string; until?: string } = {};
  const from = localDay(fromDate);
  if (from) bounds.from = new Date(from[0], from[1], from[2], 0, 0, 0, 0).toISOString();
  const until = localDay(untilDate);
  if (until) bounds.until = new Date(until[0], until[1], until[2], 23, 59, 59, 999).toISOString().replace(".999Z", ".999999999Z");
  return bounds;
}

export function buildFilter(scope: ReportScope, projectId: string | undefined, choices: ReportFilterChoices): ReportFilter {
  const filter: ReportFilter = {};
  const project = projectId || choices.projectId;
  if (project) filter.projectId = project;
  if (scope === "cardCopy") filter.taskType = "cardCopy";
  else if (scope === "all" && choices.taskType) filter.taskType = choices.taskType;
  if (choices.state) filter.state = choices.state;
  return { ...filter, ...dayBounds(choices.fromDate, choices.untilDate) };
}

// The task types a scope is limited to, which the program applies before it pages and counts.
export function scopeTypes(scope: ReportScope): string[] | undefined {
  return scope === "transfers" ? ["fileCopy", "projectAssets"] : undefined;
}

// The list is read a page at a time; the keys of every match are read in the largest pages the
// program gives, so "select all" stays a few calls however long the list is.
export const kReportPageSize = 100;
export const kKeyPageSize = 5000;

export type KeyPageReader = (page: Omit<ReportPageRequest, "keysOnly">) => Promise<ReportPage<ReportKey>>;

// Every key of the listing, newest first, page after page until the total is reached (or a page
// comes back empty, should the list shrink meanwhile).
export async function allReportKeys(read: KeyPageReader, taskTypes: string[] | undefined): Promise<ReportKey[]> {
  const keys: ReportKey[] = [];
  for (;;) {
    const page = await read({ offset: keys.length, limit: kKeyPageSize, ...(taskTypes ? { taskTypes } : {}) });
    keys.push(...page.reports);
    if (page.reports.length === 0 || keys.length >= page.total) return keys;
  }
}

export function endedKeys(keys: ReportKey[]): string[] {
  return keys.filter((k) => (kEndedStates as readonly string[]).includes(k.state)).map((k) => k.key);
}

// The reports shown after one more page arrived: a report that moved down while the list grew
// (a newer one was added) is not shown twice.
export function appendPage(shown: TaskReport[], page: TaskReport[]): TaskReport[] {
  const keys = new Set(shown.map((r) => String(r.key)));
  return [...shown, ...page.filter((r) => !keys.has(String(r.key)))];
}

// How many reports the first load must take for the record at `index` to be among them.
export function limitToShow(index: number): number {
  return Math.min(kKeyPageSize, Math.ceil((index + 1) / kReportPageSize) * kReportPageSize);
}

// What was copied. Card copies recorded without a roll name by earlier builds end in a bare
// separator ("A001 · A机 · "), which reads as a roll name lost: it is left out. A card copy's
// source is its card, its camera slot and its roll, and the slot is said in the interface
// language where it is one the built-in presets name (a card label with " · " in it leaves the
// slot where it cannot be told apart: then nothing is translated).
export function sourceText(report: TaskReport, t: Translate): string | null {
  if (typeof report.sourceLabel !== "string") return null;
  const text = report.sourceLabel.replace(/(\s·\s*)+$/u, "");
  if (report.taskType !== "cardCopy") return text;
  const parts = text.split(" · ");
  if (parts.length !== 2 && parts.length !== 3) return text;
  parts[1] = slotLabel(parts[1], t);
  return parts.join(" · ");
}

export function reportName(report: TaskReport, t: Translate): string {
  for (const value of [report.projectName, sourceText(report, t), report.attemptId]) {
    if (typeof value === "string" && value !== "") return value;
  }
  return String(report.key ?? "");
}

// "<title or 凯林任务报告>-YYYY-MM-DD.<format>", the date being today's UTC date.
export function defaultFileName(title: string, format: "pdf" | "html", now: Date = new Date()): string {
  const base = title.trim() || "凯林任务报告";
  return `${base}-${now.toISOString().slice(0, 10)}.${format}`;
}

// The path a save typed in place of the dialog starts with: `fileName` in the first of `folders`
// that is a full path (the work disk's folder, which the program writes to anyway, then the folder
// the program saves to without a dialog). "Save Report" takes only a full path, so a bare name is
// left only when no folder is known.
export function typedExportPath(fileName: string, folders: readonly string[]): string {
  const folder = folders.map((candidate) => candidate.replace(/\/+$/, "")).find((candidate) => candidate.startsWith("/"));
  if (folder !== undefined) return `${folder}/${fileName}`;
  // The file system's root, whose trailing slash is its whole name.
  return folders.some((candidate) => /^\/+$/.test(candidate)) ? `/${fileName}` : fileName;
}

export function reportTime(report: TaskReport): string | null {
  const value = report.createdAt ?? report.startedAt;
  return typeof value === "string" && value !== "" ? value : null;
}
