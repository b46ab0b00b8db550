import { describe, expect, it } from "vitest";
import type { Preset } from "../../ipc/types";
import { createDraftStore } from "./draftStore";

class MemoryStorage {
  items = new Map<string, string>();
  refuseWrites = false;
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.refuseWrites) throw new DOMException("full", "QuotaExceededError");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  clear() {
    this.items.clear();
  }
}

const preset = (id: string, name = "P"): Preset => ({
  id,
  name,
  kind: "custom",
  builtin: false,
  rootTemplate: "{日期}_{项目名}",
  defaultSlots: ["A"],
  tree: [{ name: "x", ingest: { media: ["video"] }, children: [] }],
});

describe("preset drafts", () => {
  it("keeps a draft across a restart of the page", () => {
    const storage = new MemoryStorage();
    createDraftStore(() => storage).write(preset("u1"), preset("u1", "edited"));
    const read = createDraftStore(() => storage).read("u1");
    expect(read).toEqual({ ok: true, value: { version: 1, base: preset("u1"), draft: preset("u1", "edited") } });
  });

  it.each([
    ["wrong version", { version: 2, base: preset("u1"), draft: preset("u1") }],
    ["another preset's id", { version: 1, base: preset("u2"), draft: preset("u1") }],
    ["a built-in", { version: 1, base: { ...preset("u1"), builtin: true }, draft: preset("u1") }],
    ["an unknown medium", { version: 1, base: preset("u1"), draft: { ...preset("u1"), tree: [{ name: "x", ingest: { media: ["film"] } }] } }],
    ["a bad name map", { version: 1, base: preset("u1"), draft: { ...preset("u1"), names: { en: 3 } } }],
  ])("refuses a stored draft with %s and leaves it in place", (_, stored) => {
    const storage = new MemoryStorage();
    storage.setItem("kelvarin:preset-draft:u1", JSON.stringify(stored));
    expect(createDraftStore(() => storage).read("u1")).toEqual({ ok: false });
    expect(storage.getItem("kelvarin:preset-draft:u1")).not.toBeNull();
  });

  it("refuses text that is not JSON", () => {
    const storage = new MemoryStorage();
    storage.setItem("kelvarin:preset-draft:u1", "{oops");
    expect(createDraftStore(() => storage).read("u1")).toEqual({ ok: false });
  });

  it("keeps a refused write for this run and says it is not durable", () => {
    const storage = new MemoryStorage();
    storage.refuseWrites = true;
    const drafts = createDraftStore(() => storage);
    expect(drafts.write(preset("u1"), preset("u1", "edited"))).toBe(false);
    expect(drafts.isDurable("u1")).toBe(false);
    expect(drafts.read("u1")).toMatchObject({ ok: true, value: { draft: { name: "edited" } } });
    storage.refuseWrites = false;
    expect(drafts.write(preset("u1"), preset("u1", "again"))).toBe(true);
    expect(drafts.isDurable("u1")).toBe(true);
  });

  it("removes a draft everywhere", () => {
    const storage = new MemoryStorage();
    const drafts = createDraftStore(() => storage);
    drafts.write(preset("u1"), preset("u1", "edited"));
    expect(drafts.remove("u1")).toBe(true);
    expect(drafts.read("u1")).toEqual({ ok: true, value: null });
    expect(storage.length).toBe(0);
  });

  it("remembers the selection", () => {
    const storage = new MemoryStorage();
    createDraftStore(() => storage).select("u9");
    expect(createDraftStore(() => storage).selected()).toBe("u9");
  });
});
