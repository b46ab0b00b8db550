import { describe, expect, it } from "vitest";
import { nextRate, secondsLeft, type RateSample } from "./rateEstimate";

const feed = (samples: [string, number, number][]) =>
  samples.reduce<RateSample | null>((previous, [phase, at, bytes]) => nextRate(previous, phase, at, bytes), null);

describe("transfer rate estimate", () => {
  it("says nothing until a second sample of the same phase", () => {
    expect(secondsLeft(feed([["copying", 0, 0]]), 100)).toBe(null);
    expect(feed([["copying", 0, 0], ["verifying", 2000, 10]])?.rate).toBe(null);
  });

  it("estimates speed and time left from the bytes done and smooths a burst", () => {
    const steady = feed([["copying", 0, 0], ["copying", 1000, 100e6]]);
    expect(steady?.rate).toBe(100e6);
    expect(secondsLeft(steady, 500e6)).toBe(4);
    // Nearly done reads as a second, all bytes done as nothing to say about time.
    expect(secondsLeft(steady, 100e6 + 1000)).toBe(1);
    expect(secondsLeft(steady, 100e6)).toBe(null);
    // One fast second moves the estimate part of the way only.
    const burst = nextRate(steady, "copying", 2000, 400e6);
    expect(burst.rate).toBeGreaterThan(100e6);
    expect(burst.rate).toBeLessThan(300e6);
  });

  it("starts over when bytes go back or the phase changes, and ignores samples too close together", () => {
    const base = feed([["copying", 0, 0], ["copying", 1000, 100e6]]);
    expect(nextRate(base, "copying", 2000, 50e6).rate).toBe(null);
    expect(nextRate(base, "verifying", 2000, 0).rate).toBe(null);
    expect(nextRate(base, "copying", 1100, 120e6)).toBe(base);
  });

  it("lets the speed fall and the time left grow while the bytes stop moving", () => {
    const moving = feed([["copying", 0, 0], ["copying", 1000, 100e6]]);
    const stalled = nextRate(nextRate(moving, "copying", 2000, 100e6), "copying", 3000, 100e6);
    expect(stalled.rate).toBeLessThan(moving!.rate! / 2);
    expect(secondsLeft(stalled, 500e6)).toBeGreaterThan(2 * secondsLeft(moving, 500e6)!);
  });
});
