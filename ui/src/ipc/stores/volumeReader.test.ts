import { describe, expect, it } from "vitest";
import type { VolumeInfo } from "../types";
import { applyCardEvent } from "./cardTaskStore";
import { kRelistMs, volumeReader } from "./volumeReader";

const card = (mountPoint: string, notAnswering = false): VolumeInfo =>
  ({ mountPoint, label: mountPoint.slice(1), isCameraCard: !notAnswering, notAnswering }) as VolumeInfo;

// A reader over scripted listings and a timer the test fires by hand.
function scripted(listings: Array<VolumeInfo[] | "fails">) {
  const published: string[][] = [];
  const timers: Array<{ run: () => void; ms: number }> = [];
  let answer: (() => void) | null = null;
  const reader = volumeReader({
    list: () =>
      new Promise((resolve, reject) => {
        const next = listings.shift() ?? [];
        answer = () => (next === "fails" ? reject(new TypeError("Failed to fetch")) : resolve(next));
      }),
    publish: (volumes) => published.push(volumes.map((v) => `${v.mountPoint}${v.notAnswering ? "?" : ""}`)),
    apply: applyCardEvent,
    setTimer: (run, ms) => timers.push({ run, ms }),
    clearTimer: () => timers.splice(0),
  });
  const answered = async (reading: Promise<void>) => {
    answer!();
    await reading;
  };
  // The timer the reader left runs its listing, which is answered; then the page settles.
  const readAgainAnswered = async () => {
    expect(timers).toHaveLength(1);
    const timer = timers.shift()!;
    expect(timer.ms).toBe(kRelistMs);
    timer.run();
    answer!();
    await new Promise((resolve) => setTimeout(resolve));
  };
  return { reader, published, timers, answered, readAgainAnswered };
}

describe("the card list", () => {
  it("is read again while a card has not answered, and offers the card once it answers", async () => {
    const { reader, published, timers, answered, readAgainAnswered } = scripted([[card("/A001", true)], [card("/A001", true)], [card("/A001")]]);
    await answered(reader.read());
    await readAgainAnswered();
    await readAgainAnswered();
    expect(published).toEqual([["/A001?"], ["/A001?"], ["/A001"]]);
    expect(timers).toHaveLength(0);
  });

  it("keeps what it knows when a listing fails and reads again until one succeeds", async () => {
    const { reader, published, timers, answered, readAgainAnswered } = scripted(["fails", [card("/A001")]]);
    await answered(reader.read());
    expect(published).toEqual([]);
    await readAgainAnswered();
    expect(published).toEqual([["/A001"]]);
    expect(timers).toHaveLength(0);
  });

  it("applies a removal that came while the list was read, and stops reading when stopped", async () => {
    const { reader, published, timers, answered } = scripted([[card("/A001"), card("/B001", true)]]);
    const reading = reader.read();
    reader.noteEvent({ kind: "removed", mountPoint: "/A001" });
    await answered(reading);
    expect(published).toEqual([["/B001?"]]);
    expect(timers).toHaveLength(1);
    reader.stop();
    expect(timers).toHaveLength(0);
  });
});
