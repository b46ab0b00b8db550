import { describe, expect, it } from "vitest";
import { acknowledgeLoop, activationListener, loadLoop, type Scheduler } from "./retryLoops";

// A scheduler that records the waits and runs the next one when asked.
function manualScheduler() {
  const waits: number[] = [];
  let pending: (() => void) | null = null;
  const schedule: Scheduler = (run, ms) => {
    waits.push(ms);
    pending = run;
    return () => {
      if (pending === run) pending = null;
    };
  };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    waits,
    schedule,
    async fire() {
      const run = pending;
      pending = null;
      run?.();
      await flush();
    },
    flush,
    hasPending: () => pending !== null,
  };
}

describe("acknowledgeLoop", () => {
  it("retries after 0.5 s, 1 s, 2 s, then every 30 s, and reports the error once", async () => {
    const clock = manualScheduler();
    const errors: unknown[] = [];
    let attempts = 0;
    const loop = acknowledgeLoop(
      { acknowledge: async () => Promise.reject(`down ${++attempts}`), onError: (e) => errors.push(e) },
      clock.schedule,
    );
    loop.retry();
    await clock.flush();
    for (let i = 0; i < 5; i++) await clock.fire();
    expect(clock.waits).toEqual([500, 1000, 2000, 30000, 30000, 30000]);
    expect(errors).toEqual(["down 4"]);
    loop.dispose();
    expect(clock.hasPending()).toBe(false);
  });

  it("ends for good after a success", async () => {
    const clock = manualScheduler();
    let attempts = 0;
    const loop = acknowledgeLoop({ acknowledge: async () => void attempts++, onError: () => undefined }, clock.schedule);
    loop.retry();
    await clock.flush();
    loop.retry();
    await clock.flush();
    expect(attempts).toBe(1);
    expect(clock.waits).toEqual([]);
  });
});

describe("loadLoop", () => {
  it("loads at once and retries only when asked to", async () => {
    const clock = manualScheduler();
    const events: string[] = [];
    let fail = true;
    const loop = loadLoop(
      {
        load: async () => {
          if (fail) throw "no";
          return 7;
        },
        loading: () => events.push("loading"),
        loaded: (v) => events.push(`loaded ${v}`),
        failed: (e) => events.push(`failed ${e}`),
        retryOnError: false,
      },
      clock.schedule,
    );
    await clock.flush();
    expect(events).toEqual(["loading", "failed no"]);
    expect(clock.waits).toEqual([]);
    fail = false;
    loop.retry();
    await clock.flush();
    expect(events).toEqual(["loading", "failed no", "loading", "loaded 7"]);
    loop.retry();
    await clock.flush();
    expect(events).toHaveLength(4);
  });
});

describe("activationListener", () => {
  it("reports the first four failures, then picks up clicks made before it subscribed", async () => {
    const clock = manualScheduler();
    const errors: unknown[] = [];
    let activations = 0;
    let tries = 0;
    activationListener(
      {
        listen: async () => {
          if (++tries <= 5) throw `fail ${tries}`;
          return () => undefined;
        },
        activated: () => activations++,
        onError: (e) => errors.push(e),
      },
      clock.schedule,
    );
    await clock.flush();
    for (let i = 0; i < 5; i++) await clock.fire();
    expect(errors).toEqual(["fail 1", "fail 2", "fail 3", "fail 4"]);
    expect(activations).toBe(1);
  });
});
