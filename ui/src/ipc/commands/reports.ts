import { invoke } from "../core";
import type { TaskReport } from "../types";

export interface ReportFilter {
  projectId?: string;
  taskType?: string;
  state?: string;
  from?: string;
  until?: string;
}

// A part of the listing: `limit` (1–5000) reports from `offset`, optionally of some task types
// only, optionally only their keys and states.
export interface ReportPageRequest {
  offset: number;
  limit: number;
  keysOnly?: boolean;
  taskTypes?: string[];
}

export interface ReportPage<T = TaskReport> {
  reports: T[];
  total: number;
}

export type ReportKey = { key: string; state: string };

export const listTaskReports = (filter: ReportFilter = {}) =>
  invoke<TaskReport[]>("list_task_reports", { filter });
export const listTaskReportPage = (filter: ReportFilter, page: ReportPageRequest & { keysOnly?: false }) =>
  invoke<ReportPage>("list_task_reports", { filter, page });
export const listTaskReportKeys = (filter: ReportFilter, page: Omit<ReportPageRequest, "keysOnly">) =>
  invoke<ReportPage<ReportKey>>("list_task_reports", { filter, page: { ...page, keysOnly: true } });
export const exportTaskReport = (
  keys: string[],
  format: "html" | "pdf",
  destination: string,
  options: Record<string, unknown>,
) => invoke<string>("export_task_report", { keys, format, destination, options });
// The HTML report the program wrote for a card copy, for a window where nothing can open it.
export const readCopyReport = (taskId: string) => invoke<string>("read_copy_report", { taskId });
