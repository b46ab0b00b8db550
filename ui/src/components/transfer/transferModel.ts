import type { Translate } from "../../i18n/translate";
import { kUnreadableState } from "../../lib/unreadableRecord";
import { knownProgramText } from "../../i18n/programTexts";
import { transferStateUnderWay } from "../../ipc/stores/transferStore";

export type VerifyMode = "none" | "quick" | "full";
export const kVerifyModes: VerifyMode[] = ["none", "quick", "full"];
export const kAssetCategories = ["logo", "music", "sfx", "graphics", "lut", "stills", "other", "pending"] as const;
export type AssetCategory = (typeof kAssetCategories)[number];

export interface TransferEntry {
  sourcePath: string;
  name: string;
  relativePath: string;
  isDirectory: boolean;
  size: number;
  fileCount: number;
  category?: AssetCategory;
  reason?: string;
  durationSeconds?: number;
  destinationRelativePath: string;
  createsDirectory: boolean;
  children: TransferEntry[];
}

export interface TransferDestination {
  path: string;
  label: string;
  freeBytes: number | null;
  requiredBytes: number;
}

export interface TransferPreview {
  previewId: string;
  kind: "fileCopy" | "projectAssets";
  entries: TransferEntry[];
  destinations: TransferDestination[];
  filesTotal: number;
  bytesTotal: number;
  blockers: string[];
  warnings: string[];
}

export interface TransferRequestDraft {
  sources: string[];
  destinations: string[];
  verify: VerifyMode;
  projectId?: string;
  assignments?: Record<string, AssetCategory>;
  assetDirectories?: Partial<Record<AssetCategory, string>>;
  splitFolders?: boolean;
}

export interface DestinationProgress {
  path: string;
  label: string;
  state: string;
  bytesDone: number;
  bytesTotal: number;
  filesDone: number;
  filesTotal: number;
  verifyPassed: boolean | null;
  verifyDescription: string | null;
  message: string | null;
}

// The key of a destination's verification note: verified; verified as quick where the source could
// not be read again; or the mode asked for. A destination that failed (a copy read back different, a
// file kept under its own name holding other bytes than the source's) is told neither verified nor
// verified as quick, whatever the files verified there before.
export function destinationVerifyNoteKey(destination: Pick<DestinationProgress, "verifyPassed" | "verifyDescription">): string | null {
  const { verifyPassed, verifyDescription } = destination;
  if (verifyPassed === false) return verifyDescription ? `transfer.verify.${verifyDescription === "fullDegraded" ? "full" : verifyDescription}` : null;
  if (verifyDescription === "fullDegraded") return "transfer.verify.fullDegraded";
  if (verifyPassed === true) return "transfer.verified";
  return verifyDescription ? `transfer.verify.${verifyDescription}` : null;
}

// The request exactly as sent: a file copy carries only its three fields, an import the
// project's choices and no destinations (the program imports into the project's root).
export function requestToSend(request: TransferRequestDraft): Record<string, unknown> {
  if (!request.projectId)
    return { sources: request.sources, destinations: request.destinations, verify: request.verify };
  return {
    sources: request.sources,
    destinations: [],
    verify: request.verify,
    assignments: request.assignments ?? {},
    assetDirectories: request.assetDirectories ?? {},
    splitFolders: request.splitFolders ?? false,
    projectId: request.projectId,
  };
}

// Two requests plan alike exactly when their sent forms are equal.
export const requestIdentity = (request: TransferRequestDraft) => JSON.stringify(requestToSend(request));

export function destinationsIncomplete(request: TransferRequestDraft): boolean {
  if (request.projectId) return false;
  return request.destinations.length === 0 || request.destinations.some((d) => d.trim() === "");
}

// Only "done" shows 100: a task that is still verifying has not proven its copies yet.
export function percent(state: string, done: { bytesDone: number; bytesTotal: number; filesDone: number; filesTotal: number }) {
  if (state === "done") return 100;
  let value = 0;
  if (done.bytesTotal > 0) value = Math.floor((100 * done.bytesDone) / done.bytesTotal);
  else if (done.filesTotal > 0) value = Math.floor((100 * done.filesDone) / done.filesTotal);
  return Math.min(99, Math.max(0, value));
}

export type TaskAction = "cancel" | "retry" | null;

// What a task's card offers: a running task can be cancelled, one that ended short of done can
// be retried, a done or unreadable one offers nothing.
export function taskAction(state: string): TaskAction {
  if (transferStateUnderWay(state)) return "cancel";
  return state === "done" || state === kUnreadableState ? null : "retry";
}

const kBlockerKeys: Record<string, string> = {
  请选择来源: "transfer.block.sources",
  请选择目的地: "transfer.block.destinations",
  "来源与目的地、各目的地不能互相包含或重复": "transfer.block.overlap",
  "目标存储卷空间不足（已汇总同卷所有目的地）": "transfer.block.capacity",
};
const kMappingWords = ["Logo", "Music", "Sfx", "Graphics", "Lut", "Stills", "Other", "Pending"];

// The program's texts (blockers, task messages, reasons) in the interface's language where a
// text of its own exists; anything else is shown as it came.
export function translateTransferMessage(t: Translate, text: string): string {
  const blocker = kBlockerKeys[text];
  if (blocker) return t(blocker);
  if (text.includes("素材类别 ") && text.includes(" 需要明确目录映射")) {
    const word = kMappingWords.find((w) => text.includes(` ${w} `));
    if (word === "Pending") return t("transfer.block.pending");
    if (word) return t("asset.mappingRequired", { category: t(`asset.${word.toLowerCase()}`) });
  }
  return knownProgramText(text, t) ?? t(text);
}

// The last path component and the folder it sits in, for a source line.
export function splitPath(path: string): { name: string; parent: string } {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const slash = trimmed.lastIndexOf("/");
  if (slash < 0) return { name: trimmed, parent: "" };
  return { name: trimmed.slice(slash + 1) || trimmed, parent: trimmed.slice(0, slash) || "/" };
}
