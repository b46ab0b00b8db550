import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openHarness } from "./pageHarness";

// A focus the page moves once what a step asked for has come goes there only while the user has
// not gone on: one who clicked into a field and typed meanwhile keeps the caret and the text.
describe("a move of the focus that waits for what it goes to", () => {
  let harness: Awaited<ReturnType<typeof openHarness>>;
  beforeAll(async () => {
    harness = await openHarness("focusWish");
  }, 120_000);
  afterAll(() => harness?.close());

  const kCases = [
    { what: "the user waits", typed: null, focused: "Start" },
    { what: "the user types in a field meanwhile", typed: "card two", focused: "Note" },
  ];
  for (const { what, typed, focused } of kCases) {
    it(`goes to what came only while the focus is where the step left it: ${what}`, async () => {
      const { page } = harness;
      await harness.open();
      await page.getByRole("button", { name: "Confirm" }).click();
      if (typed !== null) {
        await page.getByLabel("Note").click();
        await page.keyboard.type(typed);
      }
      await page.clock.runFor(5_000);
      await page.getByRole("button", { name: "Start" }).waitFor();
      const active = await page.evaluate(() => document.activeElement?.textContent?.trim() || document.activeElement?.closest("label")?.textContent?.trim());
      expect(active).toBe(focused);
      expect(await page.getByLabel("Note").inputValue()).toBe(typed ?? "");
    });
  }
});
