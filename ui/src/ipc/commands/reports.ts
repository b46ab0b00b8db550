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
// The HTML report the program wrote for a card copy, for a window where nothing can open it.
export const readCopyReport = (taskId: string) => invoke<string>("read_copy_report", { taskId });
