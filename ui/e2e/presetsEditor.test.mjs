import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { eventually } from "./support/browser.mjs";
import { programJourney } from "./support/programJourney.mjs";

// The preset editor on a long tree, used from the keyboard.
describe("the preset editor on a long tree", () => {
  const journey = programJourney({ open: "launch", acceptDialogs: true });
  const focusedRow = () => journey.page.evaluate(() => document.activeElement?.closest("li.tree-row")?.dataset.path ?? null);
  const focusedLabel = () => journey.page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);

  before(async () => {
    const { page } = journey;
    await page.evaluate(() => localStorage.setItem("app-lang", "en"));
    await page.reload();
    await page.getByRole("link", { name: "Presets" }).click();
    await page.getByRole("button", { name: "New Preset" }).click();
    await page.getByRole("textbox", { name: "Preset name" }).waitFor();
    for (let i = 0; i < 24; i += 1) await page.getByRole("button", { name: "Add Folder" }).click();
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Saved", { exact: true }).waitFor();
  });

  it("keeps the toolbar and the preview in view while the lower rows are edited", async () => {
    const { browser, page } = journey;
    const lastRow = page.locator("li.tree-row").last();
    await lastRow.scrollIntoViewIfNeeded();
    await lastRow.hover();
    const inView = (selector) =>
      page.evaluate((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return r.top >= 0 && r.top < window.innerHeight / 2;
      }, selector);
    assert.equal(await page.evaluate(() => document.getElementById("main-area").scrollTop > 200), true);
    assert.equal(await inView(".editor-toolbar"), true);
    assert.equal(await inView(".preset-preview"), true);
    await browser.screenshot("presets-long-tree-scrolled");
  });

  it("makes each row one tab stop, with the arrow keys inside it", async () => {
    const { page } = journey;
    const rows = await page.locator("li.tree-row").count();
    const stops = await page.locator("li.tree-row [tabindex='0']").count();
    assert.equal(stops, rows, "one tab stop per row");

    const first = page.locator("li.tree-row").first();
    await first.locator("[tabindex='0']").focus();
    const row = await focusedRow();
    const startLabel = await focusedLabel();
    await page.keyboard.press("ArrowRight");
    assert.equal(await focusedRow(), row);
    assert.notEqual(await focusedLabel(), startLabel);
    const movedTo = await focusedLabel();
    await page.keyboard.press("Tab");
    assert.notEqual(await focusedRow(), row, "Tab leaves the row");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedRow(), row);
    assert.equal(await focusedLabel(), movedTo, "the row remembers its control");
    await page.keyboard.press("ArrowDown");
    assert.notEqual(await focusedRow(), row);
    await page.keyboard.press("End");
    assert.equal(await focusedLabel(), "Remove");
  });

  it("lets the keyboard reach and scroll the preview", async () => {
    const { page } = journey;
    const preview = page.getByRole("region", { name: "Folder Preview" }).or(page.locator(".preset-preview .preview-box")).first();
    await preview.focus();
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("preview-box")), true);
    const before = await preview.evaluate((element) => element.scrollTop);
    await page.keyboard.press("PageDown");
    await eventually(() => preview.evaluate((element) => element.scrollTop), (top) => top > before, { what: "the preview scrolled" });
  });

  it("clears an earlier Saved when the next save fails", async () => {
    const { browser, page } = journey;
    await page.getByRole("button", { name: "Add Folder" }).click();
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Saved", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Add Folder" }).click();
    await page.route("**/ipc/save_preset", (route) => route.abort());
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Kelvarin is not answering" }).waitFor();
    await page.getByText("Saved", { exact: true }).waitFor({ state: "detached" });
    await page.unroute("**/ipc/save_preset");
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});
