import type { Translate } from "../../i18n/translate";
import type { TaskSnapshot } from "../../ipc/types";
import { programText } from "../../i18n/programTexts";

// The line under a running card copy's ring: what the copy waits on when its disk stopped
// answering, else the file at hand, or how far the phase is.
// `phase` is the phase's own text, shown where nothing more precise is known.
export function runningStatusText(t: Translate, task: TaskSnapshot, phase: string): string {
  if (task.message) return programText(task.message, t);
  const file = task.currentFile ?? "";
  const files = { done: task.filesDone, total: task.filesTotal };
  if (task.state === "copying") return file ? t("ingest.copyingFile", { file }) : t("ingest.filesProgress", files);
  if (task.state === "verifying") return file ? t("ingest.verifyingFile", { file }) : `${phase} · ${t("ingest.filesProgress", files)}`;
  // Writing the lists of a card of many files takes a while: the entries listed show it moves.
  if (task.state === "writingMhl" && task.mhlEntriesTotal)
    return t("ingest.phaseMhlCount", { n: (task.mhlEntriesDone ?? 0).toLocaleString("en"), total: task.mhlEntriesTotal.toLocaleString("en") });
  return phase;
}
