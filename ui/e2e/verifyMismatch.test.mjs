import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { cardCopyJourney } from "./support/cardCopy.mjs";
import { changeOneByte } from "./support/changeOneByte.mjs";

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

// A clip the card itself gives two different reads of: the copies hold the first, full
// verification's second read of the card differs. Neither can be told right, so the failed copy's
// page names the files kept under their own names as such, and its retry keeps them, copies what the
// card gives now beside them and fails naming both, never saying the copy is complete.
describe("a clip the card gives two different reads of", () => {
  const journey = cardCopyJourney({
    prefix: "kelvarin-e2e-read-twice-",
    photos: 3,
    backup: true,
    hold: "card-copy-copied:1",
    verify: "full",
  });

  it("is named as kept on the failed copy's page, and the retry keeps both reads", async () => {
    const { page } = journey;
    await journey.start();
    const clip = join(journey.card, "DCIM/100CANON/IMG_1001.JPG");
    const changed = changeOneByte(clip);
    journey.release();

    const result = page.getByTestId("copy-result");
    await result.getByText("Copy did not complete").waitFor();
    await result.getByText("hold the first of two different reads of the same clip", { exact: false }).waitFor();
    assert.equal(await result.getByText("Nothing was left behind at the destination", { exact: false }).count(), 0);
    assert.ok((await result.locator(".copy-recovery-files").allInnerTexts()).join("\n").includes("two different reads"));
    if (process.env.KELVARIN_E2E_SHOTS) await page.screenshot({ path: join(process.env.KELVARIN_E2E_SHOTS, "read-twice-failed.png"), fullPage: true });

    await result.getByRole("button", { name: "Retry Unfinished Files" }).click();
    // The retry's own failure, as the page tells it: the read kept and the card's copy beside it.
    await result.getByText("holds the first and was left as it is", { exact: false }).first().waitFor();
    await result.getByText("Copy did not complete").waitFor();
    assert.equal(await result.getByText("Copy complete", { exact: false }).count(), 0);
    const told = (await result.innerText()).replace(/\s+/g, " ");
    assert.ok(told.includes("IMG_1001_conflict-1.JPG"), told);
    if (process.env.KELVARIN_E2E_SHOTS) await page.screenshot({ path: join(process.env.KELVARIN_E2E_SHOTS, "read-twice-retried.png"), fullPage: true });
    const copies = execFileSync("find", [journey.work, journey.backup, "-name", "IMG_1001*.JPG", "-not", "-path", "*/.kelvarin/*"], {
      encoding: "utf8",
    })
      .trim()
      .split("\n");
    assert.equal(copies.length, 4, copies.join("\n"));
    for (const copy of copies)
      assert.deepEqual(readFileSync(copy).equals(changed), copy.endsWith("_conflict-1.JPG"), `${copy}: the first read under its own name, the card's now beside it`);
  });
});
