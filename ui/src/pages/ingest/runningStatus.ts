import type { Translate } from "../../i18n/translate";
import type { TaskSnapshot, TransferTaskSnapshot } from "../../ipc/types";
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

// What a queued card copy waits for: card copies, file copies and imports take the program's one
// copy queue in turn, so a copy queued behind a file copy would otherwise say only "queued" with
// nothing under way on this page. The card copy under way comes first, then a file copy or import
// under way; null when neither is.
export function queuedBehindText(t: Translate, task: TaskSnapshot, cardTasks: TaskSnapshot[], transfers: TransferTaskSnapshot[]): string | null {
  if (task.state !== "queued") return null;
  const card = cardTasks.find((other) => other.id !== task.id && other.state !== "queued" && kUnderWay.has(other.state));
  if (card) return t("ingest.queuedBehindCard", { card: card.cardLabel });
  const transfer = transfers.find((other) => other.state === "copying" || other.state === "verifying");
  if (!transfer) return null;
  const kind = t(transfer.kind === "projectAssets" ? "asset.title" : "nav.copy");
  const project = typeof transfer.projectName === "string" ? transfer.projectName : "";
  return t("ingest.queuedBehindTransfer", { what: project ? `${kind} · ${project}` : kind });
}

const kUnderWay = new Set(["copying", "verifying", "writingMhl", "ejecting"]);
