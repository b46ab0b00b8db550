import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { cardCopyJourney } from "./support/cardCopy.mjs";

// A clip whose bytes change on the backup disk after the copy published it and before it read it
// back. The failed copy's page, and the project page's check of it, name the file left under its own
// name instead of saying nothing was left behind; its retry moves that damaged copy aside, writes the card's clip under its own name,
// and names the file it set aside.
describe("a clip changed on the backup before its verification", () => {
  const journey = cardCopyJourney({ prefix: "kelvarin-e2e-mismatch-", photos: 3, backup: true, hold: "card-copy-copied:1" });

  it("is named on the failed copy's page, and the retry sets it aside", async () => {
    const { page } = journey;
    const { id, project } = await journey.start();
    const { path: copy, bytes: damaged } = journey.damageBackupCopy("IMG_1001.JPG");
    journey.release();

    const result = page.getByTestId("copy-result");
    await result.getByText("Copy did not complete").waitFor();
    await result.getByText("No unfinished files remain, but these files failed verification", { exact: false }).waitFor();
    assert.equal(await result.getByText("Nothing was left behind at the destination", { exact: false }).count(), 0);
    const namedOnce = (paths) => paths.filter((path) => path.endsWith("IMG_1001.JPG")).length === 1;
    assert.ok(namedOnce(await result.locator(".copy-recovery-path").allInnerTexts()), "named once, by the result and the check alike");
    if (process.env.KELVARIN_E2E_SHOTS) await page.screenshot({ path: join(process.env.KELVARIN_E2E_SHOTS, "mismatch-failed.png"), fullPage: true });

    // The project page has no failure list of its own: its check of the stopped copy names the file too.
    await page.goto(`${journey.program.origin}/index.html#/projects/${project.id}`);
    await page.getByTestId("session").getByRole("button", { name: "Check and Recover" }).click();
    const check = page.locator(".pd-session-recovery");
    await check.getByText("No unfinished files remain, but these files failed verification", { exact: false }).waitFor();
    assert.equal(await check.getByText("Nothing was left behind at the destination", { exact: false }).count(), 0);
    assert.ok(namedOnce(await check.locator(".copy-recovery-path").allInnerTexts()));
    if (process.env.KELVARIN_E2E_SHOTS) await page.screenshot({ path: join(process.env.KELVARIN_E2E_SHOTS, "mismatch-project-check.png"), fullPage: true });
    await page.goto(`${journey.program.origin}/index.html#/ingest?task=${id}`);

    await result.getByRole("button", { name: "Retry Unfinished Files" }).click();
    const aside = page.getByTestId("set-aside");
    await aside.getByText("IMG_1001_verify-failed-1.JPG", { exact: false }).waitFor();
    await page.getByTestId("copy-result").getByText("Copy complete", { exact: false }).waitFor();
    if (process.env.KELVARIN_E2E_SHOTS) await page.screenshot({ path: join(process.env.KELVARIN_E2E_SHOTS, "mismatch-retried.png"), fullPage: true });
    assert.deepEqual(readFileSync(copy), readFileSync(join(journey.card, "DCIM/100CANON/IMG_1001.JPG")), "the card's clip under its own name");
    assert.deepEqual(readFileSync(copy.replace(/IMG_1001\.JPG$/, "IMG_1001_verify-failed-1.JPG")), damaged, "the damaged copy kept");
  });
});
