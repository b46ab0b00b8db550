import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, realpathSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openDashboard } from "./support/browser.mjs";
import { addCardDisk, writeDiskFacts } from "./support/disk_facts.mjs";
import { startProgram } from "./support/program.mjs";
import { createProject } from "./support/projects.mjs";

// A card pulled while its copy waits to start: the ingest page, in English, says the card was
// removed by its label, not that the copy was set up on one volume.
describe("a pulled card on the ingest page", () => {
  const scratch = realpathSync(mkdtempSync(join(tmpdir(), "kelvarin-e2e-pulled-")));
  const media = join(scratch, "media");
  const card = join(media, "A001");
  const work = join(scratch, "work");
  const hold = join(scratch, "hold");
  mkdirSync(media);
  mkdirSync(work);
  const facts = addCardDisk(writeDiskFacts(join(scratch, "facts")), card);
  const seams = { KELVARIN_TEST_DISK_FACTS_ROOT: facts, KELVARIN_TEST_MEDIA_ROOTS: media, KELVARIN_TEST_JOB_HOLD: hold };
  let program;
  let browser;
  let page;

  before(async () => {
    program = await startProgram({ extraEnv: seams });
    browser = await openDashboard(program);
    page = browser.page;
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  it("tells the card was removed, in the chosen language", async () => {
    await createProject(page, { name: "夜景", parentDir: work });
    await page.getByRole("link", { name: "设置" }).click();
    await page.getByRole("radio", { name: "English" }).click();

    const staged = join(scratch, "staged");
    mkdirSync(join(staged, "DCIM/100CANON"), { recursive: true });
    writeFileSync(join(staged, "DCIM/100CANON/IMG_0001.JPG"), Buffer.alloc(4096, 1));
    renameSync(staged, card);

    await page.goto(program.launchAddress.replace(/launch\?.*$/, "index.html#/ingest"));
    await page.getByRole("heading", { name: /A001/ }).waitFor({ timeout: 15000 });
    await page.getByRole("button", { name: "Copy into project" }).click();
    await page.getByRole("option", { name: /夜景/ }).click();
    await page.getByRole("switch", { name: "Dual backup" }).click();
    await page.getByRole("radio", { name: "All dates" }).click();
    const start = page.getByRole("button", { name: /^Start Copy/ });
    await start.waitFor({ timeout: 15000 });
    writeFileSync(hold, "");
    await start.click();
    await page.getByRole("progressbar").waitFor({ timeout: 30000 });

    // Pulled before the copy begins: nothing was copied, so nothing asks to keep the card.
    renameSync(card, join(scratch, "pulled"));
    rmSync(hold);
    const result = page.getByTestId("copy-result");
    await result.waitFor({ timeout: 60000 });
    await result.getByText("The card “A001” was removed or ejected", { exact: true }).waitFor();
    assert.equal(await result.getByText(/同一个存储卷/).count(), 0);
    assert.ok(!existsSync(join(work, "夜景", "DCIM")));
    await browser.screenshot("ingest-card-pulled");
  });
});
