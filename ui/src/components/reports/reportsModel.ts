import type { TaskReport } from "../../ipc/types";
import type { ReportFilter } from "../../ipc/commands/reports";

// What the reports dialog computes from its inputs, apart from React so it can be tested alone.

export type ReportScope = "all" | "transfers" | "cardCopy";

export const kEndedStates = ["done", "verified", "failed", "cancelled", "interrupted"] as const;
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

export function inScope(scope: ReportScope, reports: TaskReport[]): TaskReport[] {
  if (scope !== "transfers") return reports;
  return reports.filter((r) => r.taskType === "fileCopy" || r.taskType === "projectAssets");
}

// What was copied, as stored. Card copies recorded without a roll name by earlier builds end in a
// bare separator ("A001 · A机 · "), which reads as a roll name lost: it is left out.
export function sourceText(report: TaskReport): string | null {
  return typeof report.sourceLabel === "string" ? report.sourceLabel.replace(/(\s·\s*)+$/u, "") : null;
}

export function reportName(report: TaskReport): string {
  for (const value of [report.projectName, sourceText(report), report.attemptId]) {
    if (typeof value === "string" && value !== "") return value;
  }
  return String(report.key ?? "");
}

// "<title or 凯林任务报告>-YYYY-MM-DD.<format>", the date being today's UTC date.
export function defaultFileName(title: string, format: "pdf" | "html", now: Date = new Date()): string {
  const base = title.trim() || "凯林任务报告";
  return `${base}-${now.toISOString().slice(0, 10)}.${format}`;
}

export function reportTime(report: TaskReport): string | null {
  const value = report.createdAt ?? report.startedAt;
  return typeof value === "string" && value !== "" ? value : null;
}
