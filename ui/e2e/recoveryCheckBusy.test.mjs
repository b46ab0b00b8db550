import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { eventually } from "./support/browser.mjs";
import { cardCopyJourney } from "./support/cardCopy.mjs";
import { openLaunchAddress } from "./support/program.mjs";

// One failed copy open in several tabs: each tab's recovery check asks the program to look at the
// destinations, and the program looks for one of them at a time. A tab whose check is refused
// because another tab's check holds the project has seen nothing of the destination: it says that
// it waits, never that something at the destination needs sorting out, and once the other check
// ended it looks again by itself and lets the retry go, on the copy's page and on the project page.
describe("the recovery check while another tab checks the same copy", () => {
  // Held where the copy has written every file (the journey changes the backup's copy of one, so
  // that the verification fails), and where the first check holds the project.
  let holdFile;
  const journey = cardCopyJourney({
    prefix: "kelvarin-e2e-recovery-busy-",
    photos: 3,
    backup: true,
    extraEnv: ({ backup }) => {
      holdFile = join(dirname(dirname(backup)), "checks-held");
      writeFileSync(holdFile, "card-copy-copied 1\nrecovery-inspection-leased 1\n");
      return { KELVARIN_TEST_POINT: "card-copy-copied:1,recovery-inspection-leased:1", KELVARIN_TEST_POINT_RELEASE: holdFile };
    },
  });

  // Another tab on the running program, at `route`: a tab keeps the page's token for itself, so it
  // opens the fresh address a second start prints, as a user does.
  const openTab = async (route) => {
    const { program, browser } = journey;
    const launchAddress = /Kelvarin is already running: open (\S+)/.exec(await program.startAgain())?.[1];
    assert.ok(launchAddress, "the second start printed an address");
    const tab = await browser.context.newPage();
    await openLaunchAddress(tab, { launchAddress });
    await tab.goto(`${program.origin}/index.html#${route}`);
    return tab;
  };

  it("waits for the other check and then lets the retry go, without a press of Check Again", async () => {
    const { browser, page, program } = journey;
    const { id, project } = await journey.start();
    await program.waitForTestPoint("card-copy-copied 1");
    journey.damageBackupCopy("IMG_1001.JPG");
    writeFileSync(holdFile, "recovery-inspection-leased 1\n");

    // The first tab's check holds the project.
    const first = page.getByTestId("copy-result");
    await first.getByText("Copy did not complete").waitFor();
    await program.waitForTestPoint("recovery-inspection-leased 1");
    await first.locator(".copy-recovery").getByRole("status").getByText("Checking…").waitFor();

    // A second tab on the same copy, and a third on its project's page.
    const second = await openTab(`/ingest?task=${id}`);
    const secondResult = second.getByTestId("copy-result");
    const third = await openTab(`/projects/${project.id}`);
    await third.getByTestId("session").getByRole("button", { name: "Check and Recover" }).click();
    const thirdCheck = third.locator(".pd-session-recovery");
    for (const [tab, where] of [[secondResult, "the copy's page"], [thirdCheck, "the project page"]]) {
      const panel = tab.locator(".copy-recovery");
      await panel.getByRole("status").getByText("Waiting to check", { exact: false }).waitFor();
      await panel.getByText("This project is busy with “checking unfinished files”", { exact: false }).waitFor();
      assert.equal(await panel.getByRole("alert").count(), 0, `${where}: nothing is said of the destination`);
      assert.equal(await panel.getByText("needs sorting out", { exact: false }).count(), 0, where);
      assert.equal(await tab.getByRole("button", { name: "Retry Unfinished Files" }).isDisabled(), true, where);
    }
    if (process.env.KELVARIN_SCREENSHOTS) await second.screenshot({ path: join(process.env.KELVARIN_SCREENSHOTS, "recovery-check-waiting.png"), fullPage: true });

    // The first check ends: every tab has looked, and its retry is open, without a press.
    rmSync(holdFile);
    for (const [tab, where] of [[first, "the first tab"], [secondResult, "the copy's page"], [thirdCheck, "the project page"]]) {
      await tab.getByText("No unfinished files remain, but these files failed verification", { exact: false }).waitFor();
      const retry = tab.getByRole("button", { name: "Retry Unfinished Files" });
      await eventually(() => retry.isEnabled(), Boolean, { what: `the retry open on ${where}` });
      assert.equal(await tab.locator(".copy-recovery-waiting").count(), 0, where);
    }
    assert.equal(journey.sql(`SELECT count(*) FROM copy_sessions WHERE retry_of = '${id}'`), "0", "nothing was retried by itself");
    await Promise.all([second.close(), third.close()]);
  });
});
