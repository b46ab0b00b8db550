import { createStore } from "../../lib/store";
import type { TransferTaskSnapshot } from "../types";

export interface CopyDraft {
  sources: string[];
  destinations: string[];
  verify: "none" | "quick" | "full";
}

export interface ImportDraft {
  projectId: string | null;
  projectLocked: boolean;
  sources: string[];
  generation: number;
  sessionId: number;
}

export interface TransferState {
  tasks: TransferTaskSnapshot[];
  taskError: string;
  monitorError: string;
  copy: CopyDraft;
  copyVerifyTouched: boolean;
  importDraft: ImportDraft | null;
}

export const transferStore = createStore<TransferState>({
  tasks: [],
  taskError: "",
  monitorError: "",
  copy: { sources: [], destinations: [""], verify: "quick" },
  copyVerifyTouched: false,
  importDraft: null,
});

// Queued, copying and verifying: the transfer (or one destination of it) has not ended.
export const transferStateUnderWay = (state: string) => state === "queued" || state === "copying" || state === "verifying";

let generationCounter = 0;
let sessionCounter = 0;

// Keeps the first occurrence of every path and drops empty ones.
export function addPaths(current: string[], paths: string[]): string[] {
  const out = [...current];
  for (const path of paths) if (path !== "" && !out.includes(path)) out.push(path);
  return out;
}

// Newest first; RFC 3339 texts of one writer sort as text.
export function upsertTask(tasks: TransferTaskSnapshot[], task: TransferTaskSnapshot): TransferTaskSnapshot[] {
  const next = tasks.filter((t) => t.id !== task.id);
  next.push(task);
  return next.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

export const transfers = {
  upsert(task: TransferTaskSnapshot) {
    transferStore.set((s) => ({ ...s, tasks: upsertTask(s.tasks, task) }));
  },
  updateCopy(patch: Partial<CopyDraft>) {
    transferStore.set((s) => ({
      ...s,
      copy: { ...s.copy, ...patch },
      copyVerifyTouched: s.copyVerifyTouched || patch.verify !== undefined,
    }));
  },
  addCopySources(paths: string[]) {
    transferStore.set((s) => ({ ...s, copy: { ...s.copy, sources: addPaths(s.copy.sources, paths) } }));
  },
  openImport(projectId: string | null, paths: string[] = [], locked = projectId !== null) {
    transferStore.set((s) => ({
      ...s,
      importDraft: {
        projectId,
        projectLocked: locked,
        sources: addPaths([], paths),
        generation: ++generationCounter,
        sessionId: s.importDraft ? s.importDraft.sessionId : ++sessionCounter,
      },
    }));
  },
  addImportSources(paths: string[]) {
    transferStore.set((s) => ({
      ...s,
      importDraft: s.importDraft
        ? { ...s.importDraft, sources: addPaths(s.importDraft.sources, paths) }
        : {
            projectId: null,
            projectLocked: false,
            sources: addPaths([], paths),
            generation: ++generationCounter,
            sessionId: ++sessionCounter,
          },
    }));
  },
  updateImportSources(generation: number, paths: string[]) {
    transferStore.set((s) =>
      s.importDraft?.generation === generation ? { ...s, importDraft: { ...s.importDraft, sources: paths } } : s,
    );
  },
  finishImport(generation: number, startedPaths: string[]) {
    transferStore.set((s) => {
      if (s.importDraft?.generation !== generation) return s;
      const sources = s.importDraft.sources.filter((p) => !startedPaths.includes(p));
      return { ...s, importDraft: sources.length ? { ...s.importDraft, sources } : null };
    });
  },
  closeImport() {
    transferStore.set((s) => ({ ...s, importDraft: null }));
  },
};

// The monitor's next listing: every 1.8 s while the program answers; after refusals in a row
// the pause doubles up to 30 s, so a program that refuses the listing is not asked forever at
// the same pace. One success brings the pace back.
export const kTransferPollMs = 1800;
const kTransferPollMaxMs = 30000;
export function transferPollDelay(failuresInRow: number): number {
  if (failuresInRow <= 0) return kTransferPollMs;
  return Math.min(kTransferPollMaxMs, kTransferPollMs * 2 ** Math.min(failuresInRow, 10));
}

export interface TransferMonitorOptions {
  list: () => Promise<TransferTaskSnapshot[]>;
  subscribe: (callback: (task: TransferTaskSnapshot) => void) => Promise<() => void>;
  alreadyCompleted?: Iterable<string>;
  onTask: (task: TransferTaskSnapshot) => void;
  onComplete: (task: TransferTaskSnapshot) => void;
  onError: (error: unknown | null) => void;
}

// Follows transfer tasks through their events and through listings; an event is newer than a
// listing that was under way when it came, so the listing never overwrites it.
export function startTransferMonitor(options: TransferMonitorOptions) {
  let disposed = false;
  let unsubscribe: (() => void) | null = null;
  let listing: Promise<void> | null = null;
  let seenDuringListing: Set<string> | null = null;
  const completed = new Set(options.alreadyCompleted ?? []);

  const deliver = (task: TransferTaskSnapshot) => {
    if (disposed) return;
    options.onTask(task);
    if (task.state === "done" && !completed.has(task.id)) {
      completed.add(task.id);
      options.onComplete(task);
    }
  };

  options
    .subscribe((task) => {
      seenDuringListing?.add(task.id);
      deliver(task);
    })
    .then(
      (stop) => {
        if (disposed) stop();
        else unsubscribe = stop;
      },
      () => undefined,
    );

  function refresh(): Promise<void> {
    if (listing) return listing;
    const seen = new Set<string>();
    seenDuringListing = seen;
    listing = options
      .list()
      .then(
        (tasks) => {
          for (const task of tasks) if (!seen.has(task.id)) deliver(task);
          if (!disposed) options.onError(null);
        },
        (error) => {
          if (!disposed) options.onError(error);
        },
      )
      .finally(() => {
        listing = null;
        if (seenDuringListing === seen) seenDuringListing = null;
      });
    return listing;
  }

  return {
    refresh,
    dispose() {
      disposed = true;
      unsubscribe?.();
      unsubscribe = null;
    },
  };
}
