import { beforeEach, describe, expect, it, vi } from "vitest";

const planCopy = vi.fn();
vi.mock("../../ipc/commands/copies", () => ({ planCopy: (...args: unknown[]) => planCopy(...args) }));

const { adoptCardEpoch, dropCachedScan, hasCachedScan, planThroughCache } = await import("./planCache");

// A plan_copy that answers when told to, with the scan id it was given or a new one.
function deferredPlans() {
  const pending: { scanId: string | null; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  let walks = 0;
  planCopy.mockImplementation((_req: unknown, scanId: string | null) => {
    return new Promise((resolve, reject) => pending.push({ scanId, resolve, reject }));
  });
  return {
    pending,
    answer(index: number) {
      const call = pending[index];
      const scanId = call.scanId ?? `scan-${++walks}`;
      call.resolve({ scanId });
    },
    get walks() {
      return walks;
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("the ingest plan cache", () => {
  let epoch = 0;
  beforeEach(() => {
    planCopy.mockReset();
    adoptCardEpoch(++epoch); // every test starts from an empty cache
  });

  it("walks a card once: plans asked during the first walk wait for it and reuse its scan", async () => {
    const plans = deferredPlans();
    const first = planThroughCache("card-a", "r1", {});
    const shared = planThroughCache("card-a", "r1", {});
    const other = planThroughCache("card-a", "r2", {});
    expect(shared).toBe(first);
    expect(plans.pending.map((p) => p.scanId)).toEqual([null]);
    plans.answer(0);
    await first;
    await flush();
    expect(plans.pending.map((p) => p.scanId)).toEqual([null, "scan-1"]);
    plans.answer(1);
    await other;
    expect(hasCachedScan("card-a")).toBe(true);
    void planThroughCache("card-a", "r3", {});
    expect(plans.pending[2].scanId).toBe("scan-1");
    expect(plans.walks).toBe(1);
  });

  it("keeps four cards, drops the oldest for a fifth, and forgets every scan when a card is removed", async () => {
    const plans = deferredPlans();
    for (const [i, card] of ["a", "b", "c", "d", "e"].entries()) {
      const plan = planThroughCache(card, "r", {});
      plans.answer(i);
      await plan;
    }
    expect(["a", "b", "c", "d", "e"].map(hasCachedScan)).toEqual([false, true, true, true, true]);
    dropCachedScan("c");
    expect(hasCachedScan("c")).toBe(false);
    adoptCardEpoch(epoch);
    expect(hasCachedScan("b")).toBe(true);
    adoptCardEpoch(++epoch);
    expect(["b", "d", "e"].map(hasCachedScan)).toEqual([false, false, false]);
  });

  it("does not keep the scan of a plan whose entry was dropped meanwhile", async () => {
    const plans = deferredPlans();
    const plan = planThroughCache("card-a", "r", {});
    dropCachedScan("card-a");
    plans.answer(0);
    await plan;
    expect(hasCachedScan("card-a")).toBe(false);
  });
});
