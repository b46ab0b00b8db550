import assert from "node:assert/strict";
import { existsSync, mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { pressUntilChecked } from "./support/browser.mjs";
import { cardCopyJourney } from "./support/cardCopy.mjs";
import { cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject } from "./support/projects.mjs";

// A card pulled while its copy waits to start: the ingest page, in English, says the card was
// removed by its label, not that the copy was set up on one volume.
describe("a pulled card on the ingest page", () => {
  const journey = programJourney({
    prefix: "kelvarin-e2e-pulled-",
    env: () => ({ ...seams, KELVARIN_TEST_JOB_HOLD: hold }),
  });
  const { scratch } = journey;
  const { card, seams } = cardReader(scratch);
  const work = join(scratch, "work");
  const hold = join(scratch, "hold");
  mkdirSync(work);

  it("tells the card was removed, in the chosen language", async () => {
    const { program, browser, page } = journey;
    await createProject(page, { name: "夜景", parentDir: work });
    await page.getByRole("link", { name: "设置" }).click();
    await page.getByRole("radio", { name: "English" }).click();

    const staged = join(scratch, "staged");
    mkdirSync(join(staged, "DCIM/100CANON"), { recursive: true });
    writeFileSync(join(staged, "DCIM/100CANON/IMG_0001.JPG"), Buffer.alloc(4096, 1));
    renameSync(staged, card);

    await page.goto(program.launchAddress.replace(/launch\?.*$/, "index.html#/ingest"));
    await page.getByRole("heading", { name: /A001/ }).waitFor();
    await page.getByRole("button", { name: "Copy into project" }).click();
    await page.getByRole("option", { name: /夜景/ }).click();
    await pressUntilChecked(page.getByRole("switch", { name: "Dual backup" }), false);
    await pressUntilChecked(page.getByRole("radio", { name: "All dates" }));
    const start = page.getByRole("button", { name: /^Start Copy/ });
    await start.waitFor();
    writeFileSync(hold, "");
    await start.click();
    // A start the program refused says why on the page: the journey fails with that, not after
    // waiting for a copy that never began.
    const refused = page.locator(".ingest-error");
    await page.getByRole("progressbar").or(refused).first().waitFor();
    assert.equal(await refused.count(), 0, `the copy did not start: ${await refused.allTextContents()}`);

    // Pulled before the copy begins: nothing was copied, so nothing asks to keep the card.
    renameSync(card, join(scratch, "pulled"));
    rmSync(hold);
    const result = page.getByTestId("copy-result");
    await result.waitFor();
    await result.getByText("The card “A001” was removed or ejected", { exact: true }).waitFor();
    assert.equal(await result.getByText(/同一个存储卷/).count(), 0);
    assert.ok(!existsSync(join(work, "夜景", "DCIM")));
    await browser.screenshot("ingest-card-pulled");
  });
});

// A copy to the work disk and to a backup disk that is full: both destinations end in the
// project's folder, so both carry its name. The result, in English, leads each destination and
// each failure with its role and its disk.
describe("two destinations with the same folder name", () => {
  const journey = cardCopyJourney({
    prefix: "kelvarin-e2e-two-dests-",
    backup: true,
    // The backup takes the project's own records, but no photo: the folder the photos' bytes are
    // first written in is full.
    extraEnv: ({ backup }) => ({ KELVARIN_TEST_DISK_FULL: join(backup, "2026-03-01_Night Shoot", ".kelvarin/copy-partials") }),
  });

  it("tells the work copy from the backup by role and disk, failures included", async () => {
    const { page, browser } = journey;
    const { project } = await journey.start();
    const result = page.getByTestId("copy-result");
    await result.waitFor();

    const rows = result.locator(".ingest-done-dests li");
    assert.deepEqual(await rows.locator(".ingest-dest-name > strong").allTextContents(), ["Working disk", "Backup disk"]);
    assert.equal(await rows.nth(1).locator(".ingest-dest-disk").textContent(), "backup-disk");
    // Both folders carry the project's name: it is shown, but it is not what tells them apart.
    const folder = project.rootPath.split("/").pop();
    for (const i of [0, 1]) assert.match(await rows.nth(i).textContent(), new RegExp(folder));

    // Every photo failed alike at the full backup: one row says so, naming the destination, with
    // the files folded under it.
    const failures = result.locator(".ingest-failed-box > ul > li");
    assert.equal(await failures.count(), 1, "the files that failed alike are one row");
    const leads = await failures.locator(".ingest-failure-dest").allTextContents();
    assert.deepEqual(leads, ["Backup disk backup-disk"]);
    assert.match(await failures.first().textContent(), /^Backup disk backup-disk · /);
    const files = failures.first().locator(".ingest-failure-files");
    assert.ok((await files.locator("li").count()) >= 3, "each photo failed at the full backup");
    assert.match(await files.locator("li").first().textContent(), /^DCIM\/100CANON\/IMG_1000\.JPG$/);
    await files.locator("summary").click();
    await browser.screenshot("ingest-two-destinations");
  });
});

// A backup folder moved away while the copy runs: the result leads with the destination that went
// away, named with its folder, says its files once rather than one sentence per file, and reads
// its verification as given up, not as a verification that found problems in no file.
describe("a backup folder that goes away during the copy", () => {
  // More files than one batch holds: the copy is held once its first batch is published.
  const journey = cardCopyJourney({ prefix: "kelvarin-e2e-backup-gone-", photos: 300, photoBytes: 2048, backup: true, hold: "batch-published:1" });

  it("leads with the lost backup, groups its files and reads its verification as given up", async () => {
    const { page, browser, invoke } = journey;
    const { id } = await journey.start();
    renameSync(journey.backup, join(journey.backupDisk, "moved"));
    journey.release();
    const result = page.getByTestId("copy-result");
    await result.waitFor();
    await browser.screenshot("ingest-backup-gone");
    const snapshot = (await invoke("list_tasks", {})).find((task) => task.id === id);

    const lost = result.locator(".ingest-done-lost li");
    assert.equal(await lost.count(), 1, JSON.stringify(snapshot.dests));
    assert.match(await lost.textContent(), /^Backup disk /);
    assert.match(await lost.locator(".ingest-done-lost-path").textContent(), /day1\/2026-03-01_Night Shoot$/);
    // One row per cause at the backup, not one per file.
    const rows = result.locator(".ingest-failed-box > ul > li");
    assert.ok((await rows.count()) <= 3, `${await rows.count()} rows: ${JSON.stringify(snapshot.result.failed.slice(0, 3))}`);
    const text = await result.textContent();
    assert.doesNotMatch(text, /problems \(\d+ files\)/);
    // The work copy passed and the backup was given up before a file of it was verified: nothing
    // was found wrong, so the tile does not say "Failed".
    assert.equal(await result.locator(".ingest-tiles > div").nth(3).locator("dd").textContent(), "Given up");
  });
});

// A copy cancelled while it verifies: titled cancelled, its verification reads as cancelled too,
// not as failed.
describe("a copy cancelled during its verification", () => {
  // Held once the first file is read back, where the journey cancels.
  const journey = cardCopyJourney({ prefix: "kelvarin-e2e-verify-cancel-", hold: "file-verified:1" });

  it("reads the verification as cancelled", async () => {
    const { page, browser, invoke } = journey;
    const { id } = await journey.start();
    await invoke("cancel_task", { id });
    journey.release();
    const result = page.getByTestId("copy-result");
    await result.waitFor();
    await browser.screenshot("ingest-verification-cancelled");
    assert.equal(await result.locator(".ingest-done-title").textContent(), "Copy cancelled");
    assert.equal(await result.locator(".ingest-tiles > div").nth(3).locator("dd").textContent(), "Cancelled");
    await result.getByText(/Quick verification cancelled \(1 file verified\)$/).waitFor();
  });
});
