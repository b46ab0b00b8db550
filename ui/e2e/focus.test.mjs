import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { eventually, focusedElement } from "./support/browser.mjs";
import { catalogue } from "./support/catalogue.mjs";
import { programJourney } from "./support/programJourney.mjs";

// Where keyboard focus goes when a menu, a picker, an editor or a dialog of the dashboard
// closes: back to what had it, else the card's menu button, else the selected status filter;
// never the page body.
describe("focus on the dashboard", () => {
  const journey = programJourney({ open: "launch" });
  const focused = async () => (await focusedElement(journey.page)).name;
  const card = (name) => journey.page.locator("article.project-card", { has: journey.page.getByRole("heading", { name, exact: true }) });

  before(async () => {
    const { program, page } = journey;
    const { insertProject, thisMonth, ready } = catalogue(program);
    await page.evaluate(() => localStorage.setItem("app-lang", "en"));
    await ready();
    insertProject({ id: "p-one", name: "Harbour Night", createdAt: `${thisMonth}-02T08:00:00Z` });
    insertProject({ id: "p-two", name: "Desert Run", createdAt: `${thisMonth}-03T08:00:00Z` });
    await page.reload();
    await card("Harbour Night").waitFor();
  });

  it("closes the group picker with Escape from its own button and keeps focus there", async () => {
    const { page } = journey;
    const pickerButton = page.getByRole("button", { name: /^Choose a group/ });
    await pickerButton.click();
    await page.getByRole("listbox", { name: "Project groups" }).waitFor();
    await pickerButton.focus();
    await page.keyboard.press("Escape");
    await page.getByRole("listbox", { name: "Project groups" }).waitFor({ state: "detached" });
    assert.match(await focused(), /^Choose a group/);
  });

  it("gives focus back to the new-group button after Escape in the group editor", async () => {
    const { page } = journey;
    await page.getByRole("button", { name: /^Choose a group/ }).click();
    await page.getByRole("button", { name: "New Group" }).click();
    const editor = page.getByRole("textbox", { name: "Group name" });
    await editor.waitFor();
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
    assert.equal(await focused(), "New Group");
    await page.keyboard.press("Escape");
    assert.match(await focused(), /^Choose a group/);
  });

  it("gives focus back to the card's menu button after Escape on its menu", async () => {
    const { page } = journey;
    const menuButton = card("Harbour Night").getByRole("button", { name: "Project actions" });
    await menuButton.click();
    await page.getByRole("menu").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    assert.equal(await focused(), "Project actions");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.projectMenuButton), "p-one");
  });

  it("gives focus back to the card's menu button when the recycle dialog is dismissed", async () => {
    const { browser, page } = journey;
    for (const close of ["Escape", "Cancel"]) {
      await card("Desert Run").getByRole("button", { name: "Project actions" }).click();
      await page.getByRole("menuitem", { name: "Move to Recycle Bin" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      if (close === "Escape") await page.keyboard.press("Escape");
      else await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      await eventually(focused, (name) => name !== "body", { what: `focus after ${close}` });
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.projectMenuButton), "p-two", close);
    }
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});
