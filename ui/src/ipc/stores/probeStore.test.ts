import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createProbeStore, firstUsableTarget, targetStatus, targetUsable } from "./probeStore";

describe("archive-target probes", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const deps = (inspect: (path: string) => Promise<{ state: "available" | "missing" }>) => ({
    inspect,
    readFolders: async () => ({ nas: "/mnt/nas", baidu: "" }),
    now: () => Date.now(),
    wait: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
  });

  it("makes one back-end call for two probes of one path within 3 s", async () => {
    const inspect = vi.fn(async () => ({ state: "available" as const }));
    const probes = createProbeStore(deps(inspect));
    const first = await probes.probePath("/mnt/nas");
    vi.advanceTimersByTime(2000);
    const second = await probes.probePath("/mnt/nas");
    expect(inspect).toHaveBeenCalledTimes(1);
    expect(second).toEqual(first);
    await probes.probePath("/mnt/nas", true);
    expect(inspect).toHaveBeenCalledTimes(2);
  });

  it("shows a slow probe as timeout after 3.5 s, then its real answer", async () => {
    const probes = createProbeStore(
      deps(() => new Promise((resolve) => setTimeout(() => resolve({ state: "missing" }), 5000))),
    );
    const answer = probes.probePath("/mnt/nas");
    await vi.advanceTimersByTimeAsync(3500);
    expect((await answer).state).toBe("timeout");
    await vi.advanceTimersByTimeAsync(1500);
    expect(probes.store.get().probes["/mnt/nas"].state).toBe("missing");
  });

  it("turns a failing call into unavailable", async () => {
    const probes = createProbeStore(deps(async () => Promise.reject("Command inspect_archive_target not found")));
    expect((await probes.probePath("/x")).state).toBe("unavailable");
  });

  it("marks the settings unreadable when they fail", async () => {
    const probes = createProbeStore({ ...deps(async () => ({ state: "available" })), readFolders: () => Promise.reject("no store") });
    await probes.refreshConfigured();
    expect(probes.store.get()).toMatchObject({ configuredLoaded: true, configuredLoadFailed: true, refreshingConfigured: false });
  });
});

describe("target status helpers", () => {
  const probes = { "/a": { path: "/a", state: "available" as const, checkedAt: 0 }, "/b": { path: "/b", state: "missing" as const, checkedAt: 0 } };
  it("derives the status of a path", () => {
    expect(targetStatus("", probes, {})).toEqual({ state: "notConfigured", refreshing: false });
    expect(targetStatus("/c", probes, {})).toEqual({ state: "checking", refreshing: false });
    expect(targetStatus("/a", probes, { "/a": true })).toEqual({ state: "available", refreshing: true });
  });
  it("uses only an available target that is not being refreshed", () => {
    expect(targetUsable({ state: "available", refreshing: false })).toBe(true);
    expect(targetUsable({ state: "available", refreshing: true })).toBe(false);
    expect(targetUsable({ state: "available", refreshing: false }, { isConfigured: true, configuredLoadFailed: true })).toBe(false);
    expect(firstUsableTarget(["", "/b", "/a"], ["/a"], probes, {})).toBe("/a");
    expect(firstUsableTarget(["/a"], [], probes, { "/a": true })).toBe("");
  });
});
