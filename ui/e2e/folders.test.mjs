import assert from "node:assert/strict";
import { mkdirSync, readdirSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { eventually, fillField } from "./support/browser.mjs";
import { programJourney } from "./support/programJourney.mjs";

// The program runs without a window here, as the README's headless mode does: there is no
// folder dialog, so every folder is typed, and the program checks it as it checks a picked one.
describe("folders without a folder dialog", () => {
  const journey = programJourney({ prefix: "kelvarin-folders-", open: "launch" });
  const disks = journey.scratch;
  mkdirSync(join(disks, "work"));
  mkdirSync(join(disks, "projects"));
  symlinkSync(join(disks, "work"), join(disks, "work-link"));
  before(async () => {
    await journey.page.evaluate(() => localStorage.setItem("app-lang", "en"));
    await journey.page.reload();
  });

  const stored = () => journey.program.readJson("settings.json")?.app;

  it("offers a path field for a folder setting and keeps only a path the program accepts", async () => {
    const { browser, page } = journey;
    await page.getByRole("link", { name: "Settings" }).click();
    const change = page.getByRole("button", { name: "Change" }).first();
    await change.click();
    const field = page.getByRole("textbox", { name: "Folder path for Working disk" });
    await field.waitFor();
    await page.getByText("There is no folder dialog here. Type the folder's full path.").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Folder path for Working disk");

    const refusals = [
      ["work", "Enter the full path, starting with /."],
      [join(disks, "missing"), "This folder does not exist. Check the path or create the folder first."],
      [join(disks, "work-link"), "This is a symbolic link. Use the folder it points to instead."],
    ];
    for (const [typed, sentence] of refusals) {
      await fillField(field, typed);
      await page.getByRole("button", { name: "Use Folder" }).click();
      await page.getByRole("alert").filter({ hasText: sentence }).waitFor();
      assert.notEqual(stored()?.workDir, typed);
    }
    await browser.screenshot("folder-typed-refused-en");

    await fillField(field, `${join(disks, "work")}/`);
    await page.getByRole("button", { name: "Use Folder" }).click();
    await eventually(stored, (s) => s?.workDir === join(disks, "work"), { what: "the typed working disk" });
    await field.waitFor({ state: "detached" });
    // Focus goes back to the button that opened the field.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Change");

    // Escape closes the field and changes nothing.
    await change.click();
    await field.waitFor();
    await fillField(field, "/elsewhere");
    await page.keyboard.press("Escape");
    await field.waitFor({ state: "detached" });
    assert.equal(stored()?.workDir, join(disks, "work"));
  });

  it("creates a project in a typed location, or says in the user's language why not", async () => {
    const { browser, page } = journey;
    await page.getByRole("link", { name: "Projects" }).click();
    await page.getByRole("button", { name: "New Project" }).first().click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await fillField(dialog.getByRole("textbox", { name: "Project name" }), "Headless shoot");
    await dialog.getByRole("button", { name: "Choose" }).click();
    const field = dialog.getByRole("textbox", { name: "Folder path for Location" });
    await fillField(field, join(disks, "projects"));
    await page.keyboard.press("Escape");
    // Escape in the field closed only the field, never the dialog.
    await field.waitFor({ state: "detached" });
    assert.equal(await dialog.count(), 1);

    await dialog.getByRole("button", { name: "Choose" }).click();
    await fillField(field, join(disks, "projects"));
    await field.press("Enter");
    await field.waitFor({ state: "detached" });
    await browser.screenshot("new-project-typed-location-en");
    const location = dialog.locator(".location-row input");
    assert.equal(await location.inputValue(), join(disks, "projects"));
    assert.equal(await page.evaluate(() => localStorage.getItem("last-parent-dir")), join(disks, "projects"));

    await dialog.getByRole("button", { name: "Create Project" }).click();
    const outcome = await eventually(
      async () => {
        if (!(await dialog.isVisible())) return "created";
        const alert = dialog.getByRole("alert");
        return (await alert.count()) > 0 ? (await alert.allTextContents()).join(" / ") : null;
      },
      (value) => value !== null,
      { what: "the creation's outcome" },
    );
    assert.doesNotMatch(outcome, /Command \S+ not found/);
    if (outcome === "created") {
      // The project's folder was made in the typed location.
      await eventually(() => readdirSync(join(disks, "projects")), (names) => names.some((n) => n.includes("Headless shoot")), {
        what: "the project folder in the typed location",
      });
    }
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});
