import { invoke } from "../core";
import type { TaskReport } from "../types";

export interface ReportFilter {
  projectId?: string;
  taskType?: string;
  state?: string;
  from?: string;
  until?: string;
}

export const listTaskReports = (filter: ReportFilter = {}) =>
  invoke<TaskReport[]>("list_task_reports", { filter });
export const exportTaskReport = (
  keys: string[],
  format: "html" | "pdf",
  destination: string,
  options: Record<string, unknown>,
) => invoke<string>("export_task_report", { keys, format, destination, options });
