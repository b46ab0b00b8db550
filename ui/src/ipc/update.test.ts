import { describe, expect, it } from "vitest";
import { createUpdateClient, downloadPercent, isStaleUpdate, updateErrorCode } from "./update";

describe("update errors and progress", () => {
  it.each([
    ['{"code":"busy"}', "busy"],
    [{ code: "versionMismatch" }, "versionMismatch"],
    [{ code: "teapot" }, "unknown"],
    ["not json", "unknown"],
    [null, "unknown"],
  ])("%j → %s", (error, code) => {
    expect(updateErrorCode(error)).toBe(code);
  });
  it("knows which failures mean the offer is gone", () => {
    expect(isStaleUpdate("noPending")).toBe(true);
    expect(isStaleUpdate("busy")).toBe(false);
  });
  it.each([
    [5, 0, null],
    [5, null, null],
    [1, 3, 33],
    [12, 10, 100],
    [-1, 10, 0],
  ])("downloadPercent(%d, %s) = %s", (done, total, expected) => {
    expect(downloadPercent(done, total)).toBe(expected);
  });
});

describe("update client", () => {
  it("shares one check between callers and publishes each answer", async () => {
    let calls = 0;
    const client = createUpdateClient((async () => {
      calls++;
      return { configured: true, available: true, version: "0.3.0" };
    }) as never);
    const seen: unknown[] = [];
    client.subscribeUpdateResults((r) => seen.push(r));
    const [a, b] = await Promise.all([client.checkForUpdate(), client.checkForUpdate()]);
    expect(calls).toBe(1);
    expect(a).toBe(b);
    expect(seen).toEqual([{ configured: true, available: true, version: "0.3.0" }]);
  });

  it("publishes an empty answer when a check fails or the offer went stale", async () => {
    const client = createUpdateClient(
      (async (command: string) => {
        throw command === "install_update" ? { code: "noPending" } : { code: "unreachable" };
      }) as never,
      (() => ({ id: "1", toJSON: () => "__CHANNEL__:1" })) as never,
    );
    await expect(client.checkForUpdate()).rejects.toEqual({ code: "unreachable" });
    expect(client.lastUpdateResult()).toBeNull();
    await expect(client.installUpdate("0.3.0", () => undefined)).rejects.toEqual({ code: "noPending" });
    expect(client.lastUpdateResult()).toBeNull();
  });
});
