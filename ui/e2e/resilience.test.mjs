import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { catalogue } from "./support/catalogue.mjs";
import { programJourney } from "./support/programJourney.mjs";

// What a user sees when the program does not answer or refuses: a sentence in their language,
// never the bridge's English, never a blank window.
describe("the interface when the program does not answer", () => {
  const journey = programJourney({ open: "blank" });
  const startIn = async (lang) => {
    const { program, page } = journey;
    await page.goto(program.launchAddress);
    await page.evaluate((l) => localStorage.setItem("app-lang", l), lang);
    await page.reload();
  };

  before(async () => {
    await startIn("ja");
    await journey.page.getByRole("link", { name: "プロジェクト" }).waitFor();
  });

  it("shows why a page's code did not load, with a retry that loads it once it can", async () => {
    const { browser, page } = journey;
    // The page's code is refused on its way, as when the program stopped between two clicks.
    await page.route("**/assets/Presets-*.js", (route) => route.abort());
    await page.getByRole("link", { name: "プリセット" }).click();
    const failed = page.getByRole("alert").filter({ hasText: "このページを開けませんでした" });
    await failed.waitFor();
    assert.match(await failed.textContent(), /凯林のプログラムが応答していません/);
    // The frame stays: the sidebar is still there and usable.
    assert.equal(await page.getByRole("link", { name: "設定" }).count(), 1);
    await browser.screenshot("page-failed-ja");

    await page.unroute("**/assets/Presets-*.js");
    await failed.getByRole("button", { name: "再試行" }).click();
    await page.getByRole("heading", { level: 1, name: "プリセット" }).waitFor();
    assert.equal(await page.getByRole("alert").filter({ hasText: "このページを開けませんでした" }).count(), 0);
  });

  it("tells a lost connection and a refused command in Japanese", async () => {
    const { browser, page } = journey;
    await page.getByRole("link", { name: "プロジェクト" }).click();
    await page.getByRole("heading", { level: 1 }).first().waitFor();
    // Every listing of the dashboard fails at the network, as with a program that went away.
    await page.route("**/ipc/list_projects", (route) => route.abort());
    await page.reload();
    const panel = page.getByText("プロジェクトを読み込めませんでした");
    await panel.waitFor();
    await page.getByText("凯林のプログラムが応答していません").first().waitFor();
    assert.equal(await page.getByText("Failed to fetch").count(), 0);
    await page.unroute("**/ipc/list_projects");

    const refusal = await page.evaluate(() =>
      window.__KELVARIN__.invoke("no_such_command", {}).then(() => null, (e) => String(e?.message ?? e)),
    );
    assert.equal(refusal, "Command no_such_command not found");
    assert.deepEqual(browser.seen.pageErrors, []);
  });

  it("tells a command this program does not have in Japanese, inside the dialog that asked for it", async () => {
    const { program, page } = journey;
    const { insertProject, thisMonth, ready } = catalogue(program);
    await ready();
    insertProject({ id: "p-ja", name: "港の夜", createdAt: `${thisMonth}-02T08:00:00Z` });
    // An older program without the command: its refusal reaches the dialog in Japanese.
    await page.route("**/ipc/trash_project", (route) =>
      route.fulfill({ status: 400, contentType: "text/plain", body: "Command trash_project not found" }),
    );
    await page.reload();
    const card = page.locator("article.project-card", { has: page.getByRole("heading", { name: "港の夜", exact: true }) });
    await card.getByRole("button", { name: "プロジェクトの操作" }).click();
    await page.getByRole("menuitem", { name: "ごみ箱に移動" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "ごみ箱に移動" }).click();
    const alert = dialog.getByRole("alert");
    await alert.waitFor();
    const outcome = await alert.textContent();
    assert.match(outcome, /このバージョンの凯林では、この操作はまだ使用できません。/);
    assert.doesNotMatch(outcome, /not found/);
    await page.keyboard.press("Escape");
    await page.unroute("**/ipc/trash_project");
  });

  it("asks less and less often for transfer tasks while the program refuses the listing", async () => {
    const { page } = journey;
    let asked = 0;
    await page.route("**/ipc/list_transfer_tasks", (route) => {
      asked += 1;
      return route.fulfill({ status: 400, contentType: "text/plain", body: "Command list_transfer_tasks not found" });
    });
    await page.reload();
    await page.getByRole("link", { name: "プロジェクト" }).waitFor();
    asked = 0;
    await page.waitForTimeout(12000);
    // At the steady pace of 1.8 s that would be six or seven listings; backing off after each
    // refusal (3.6 s, 7.2 s, …) leaves at most three.
    assert.ok(asked >= 1 && asked <= 3, `asked ${asked} times`);
    await page.unroute("**/ipc/list_transfer_tasks");
  });

  it("keeps the frame and a retry when the program stops in the middle of a session", async () => {
    const { program, browser, page } = journey;
    await page.getByRole("link", { name: "プロジェクト" }).click();
    await program.stop();
    // Settings has not been opened in this page yet, so its code must come from the program.
    await page.getByRole("link", { name: "設定" }).click();
    const failed = page.getByRole("alert").filter({ hasText: "このページを開けませんでした" });
    await failed.waitFor();
    assert.match(await failed.textContent(), /凯林のプログラムが応答していません/);
    await browser.screenshot("program-stopped-ja");
    await failed.getByRole("button", { name: "再試行" }).click();
    await failed.waitFor();
    assert.equal(await page.getByRole("link", { name: "プリセット" }).count(), 1);
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});
