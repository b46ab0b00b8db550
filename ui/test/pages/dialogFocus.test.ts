import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openHarness } from "./pageHarness";

// A page dialog gives its first field the caret as it opens, but never takes it from a field the
// user is already typing in: a fast typist (or a busy machine, on which the dialog's first frames
// come late) who clicked into the date field and typed keeps the caret and every key there, and
// the field is not left behind their back (which would tell them the date cannot be read).
// The page's clock stands still from before the dialog opens until the test runs it on, so whatever
// the dialog would do on a timer or a later frame happens only after the user has typed.
describe("the first focus of a page dialog", () => {
  let harness: Awaited<ReturnType<typeof openHarness>>;
  beforeAll(async () => {
    harness = await openHarness("dialogFocus");
  }, 120_000);
  afterAll(() => harness?.close());

  const kFirstFields = [
    { what: "a first field it names", query: "" },
    { what: "no first field named: its first stop", query: "&first=none" },
  ];

  for (const { what, query } of kFirstFields) {
    it(`keeps the caret and the text of a field typed in before its first focus, with ${what}`, async () => {
      const { page } = harness;
      await harness.open(query);
      await page.getByRole("button", { name: "Open" }).click();
      const date = page.getByLabel("Date", { exact: true });
      await date.click();
      await page.keyboard.type("17/12/2026");
      await page.clock.runFor(5_000);

      expect(await date.evaluate((field) => field === document.activeElement)).toBe(true);
      expect(await date.inputValue()).toBe("17/12/2026");
      expect(await page.getByLabel("Name").inputValue()).toBe("");
      expect(await page.getByLabel("Date left").textContent()).toBe("0");
    });

    it(`puts the caret in its first field when the user has not acted, with ${what}`, async () => {
      const { page } = harness;
      await harness.open(query);
      await page.getByRole("button", { name: "Open" }).click();
      await page.clock.runFor(5_000);
      expect(await page.getByLabel("Name").evaluate((field) => field === document.activeElement)).toBe(true);
      await page.keyboard.type("Night Shoot");
      expect(await page.getByLabel("Name").inputValue()).toBe("Night Shoot");
    });
  }
});
