import type { Preset } from "../../ipc/types";
import { kLocalKeys } from "../../settings/keys";

// Unsaved preset edits survive page changes and restarts as drafts in local storage. Local storage
// may refuse to write (full, or switched off): the draft then lives for this run only, and the
// page says so instead of pretending it is safe.

export interface PresetDraft {
  version: 1;
  base: Preset;
  draft: Preset;
}

export type DraftRead = { ok: true; value: PresetDraft | null } | { ok: false };

const isTextMap = (value: unknown) =>
  value !== null &&
  typeof value === "object" &&
  !Array.isArray(value) &&
  Object.values(value as object).every((v) => typeof v === "string");

const kMedia = ["video", "photo", "audio"];

function isNodeList(value: unknown): boolean {
  return (
    Array.isArray(value) &&
    value.every((node) => {
      if (node === null || typeof node !== "object") return false;
      const n = node as Record<string, unknown>;
      if (typeof n.name !== "string") return false;
      if (n.names !== undefined && !isTextMap(n.names)) return false;
      if (n.children !== undefined && !isNodeList(n.children)) return false;
      if (n.ingest !== undefined) {
        const ingest = n.ingest as Record<string, unknown> | null;
        if (!ingest || !Array.isArray(ingest.media) || !ingest.media.every((m) => kMedia.includes(m as string))) {
          return false;
        }
      }
      return true;
    })
  );
}

export function isDraftPreset(value: unknown, id: string): value is Preset {
  if (value === null || typeof value !== "object") return false;
  const p = value as Record<string, unknown>;
  return (
    p.id === id &&
    p.builtin === false &&
    typeof p.name === "string" &&
    (p.names === undefined || isTextMap(p.names)) &&
    ["video", "photo", "hybrid", "custom"].includes(p.kind as string) &&
    typeof p.rootTemplate === "string" &&
    Array.isArray(p.defaultSlots) &&
    p.defaultSlots.every((s) => typeof s === "string") &&
    isNodeList(p.tree)
  );
}

export function createDraftStore(storage: () => Storage | null = () => localStorage) {
  const memory = new Map<string, PresetDraft>();
  const notDurable = new Set<string>();
  let selection: string | null = null;
  const keyOf = (id: string) => `${kLocalKeys.presetDraftPrefix}${id}`;

  return {
    read(id: string): DraftRead {
      const held = memory.get(id);
      if (held) return { ok: true, value: held };
      let text: string | null;
      try {
        text = storage()?.getItem(keyOf(id)) ?? null;
      } catch {
        return { ok: false };
      }
      if (text === null) return { ok: true, value: null };
      try {
        const parsed = JSON.parse(text) as Record<string, unknown>;
        if (parsed?.version !== 1 || !isDraftPreset(parsed.base, id) || !isDraftPreset(parsed.draft, id)) {
          return { ok: false };
        }
        const draft: PresetDraft = { version: 1, base: parsed.base, draft: parsed.draft };
        memory.set(id, draft);
        return { ok: true, value: draft };
      } catch {
        return { ok: false };
      }
    },

    write(base: Preset, draft: Preset): boolean {
      const record: PresetDraft = { version: 1, base, draft };
      memory.set(base.id, record);
      try {
        const target = storage();
        if (!target) throw new Error("no storage");
        target.setItem(keyOf(base.id), JSON.stringify(record));
        notDurable.delete(base.id);
        return true;
      } catch {
        notDurable.add(base.id);
        return false;
      }
    },

    remove(id: string): boolean {
      memory.delete(id);
      notDurable.delete(id);
      try {
        storage()?.removeItem(keyOf(id));
        return true;
      } catch {
        return false;
      }
    },

    isDurable: (id: string) => !notDurable.has(id),

    selected(): string | null {
      try {
        return storage()?.getItem(kLocalKeys.presetEditorSelection) ?? selection;
      } catch {
        return selection;
      }
    },

    select(id: string) {
      selection = id;
      try {
        storage()?.setItem(kLocalKeys.presetEditorSelection, id);
      } catch {
        // Kept in memory for this run.
      }
    },
  };
}

export type DraftStore = ReturnType<typeof createDraftStore>;
