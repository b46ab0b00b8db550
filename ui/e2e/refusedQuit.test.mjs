import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { cardCopyJourney } from "./support/cardCopy.mjs";

// Ctrl-C in the program's terminal while a card copy runs and no page is open: the terminal says
// how to stop it, and the page opened through the address a second start prints shows the quit
// dialog, in the page's language. "Keep Working" is kept for the pages opened after it; a quit asked
// again is asked in the open page, and "Cancel Tasks and Quit" there ends the program.
// A page of `journey`'s program opened through the address a second start prints; answers it once
// it has asked whether a refused quit waits, with that answer. Its errors go to `pageErrors`.
async function openLaterPageOf(journey, pageErrors) {
  const printed = await journey.program.startAgain();
  const address = /Kelvarin is already running: open (http:\/\/127\.0\.0\.1:\d+\/launch\?secret=[0-9a-f]+)/.exec(printed)?.[1];
  assert.ok(address, printed);
  const page = await journey.browser.context.newPage();
  page.on("pageerror", (error) => pageErrors.push(error.message));
  const asked = page.waitForResponse((response) => response.url().endsWith("/ipc/close_blocked_pending"));
  await page.goto(address);
  const pending = await (await asked).json();
  return { page, pending };
}

const quitDialog = (page) => page.getByRole("alertdialog", { name: "Tasks are still running" });

describe("a quit refused with no page open", () => {
  const journey = cardCopyJourney({ prefix: "kelvarin-e2e-refused-quit-", hold: "batch-published:1" });

  const pageErrors = [];
  const openLaterPage = () => openLaterPageOf(journey, pageErrors);

  it("shows the quit dialog in a page opened after the refusal, until it is answered", async () => {
    const { page, program } = journey;
    await journey.start();
    // The copy's page is closed: no page of the program is open when the terminal asks to quit.
    await page.close();
    program.interrupt();
    await program.waitForOutput("open the address it prints", { what: "the refused quit's way on, in the page's language" });
    assert.match(program.output(), /Kelvarin did not quit: tasks are still running/);

    const later = await openLaterPage();
    assert.equal(later.pending, true);
    const dialog = quitDialog(later.page);
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Cancel Tasks and Quit" }).waitFor();
    if (process.env.KELVARIN_SCREENSHOTS) await later.page.screenshot({ path: `${process.env.KELVARIN_SCREENSHOTS}/refused-quit-later-page.png` });
    await dialog.getByRole("button", { name: "Keep Working" }).click();
    await dialog.waitFor({ state: "detached" });
    await later.page.close();

    // Answered: the next page opened does not ask again.
    const after = await openLaterPage();
    assert.equal(after.pending, false);
    await after.page.locator("#main-area h1").first().waitFor();
    assert.equal(await after.page.getByRole("alertdialog").count(), 0);

    // Asked again while that page is open: it asks there, and its quit ends the program.
    program.interrupt();
    const again = quitDialog(after.page);
    await again.waitFor();
    await again.getByRole("button", { name: "Cancel Tasks and Quit" }).click();
    assert.equal(await program.ended(), 0);
    assert.deepEqual(pageErrors, []);
  });
});

// The dialog asks about a quit that waits for its answer, in every open page; once the question no
// longer stands it leaves every page, without a press there: answered in another page, or the
// work ended (a quit asked then goes through).
describe("the quit dialog in several pages", () => {
  const journey = cardCopyJourney({ prefix: "kelvarin-e2e-refused-quit-pages-", hold: "batch-published:1" });
  const pageErrors = [];

  it("leaves every page once the quit is answered in one, or once the work ended", async () => {
    const { page, program } = journey;
    await journey.start();
    const other = (await openLaterPageOf(journey, pageErrors)).page;
    await other.locator("#main-area h1").first().waitFor();

    program.interrupt();
    await Promise.all([quitDialog(page).waitFor(), quitDialog(other).waitFor()]);
    await quitDialog(page).getByRole("button", { name: "Keep Working" }).click();
    await quitDialog(other).waitFor({ state: "detached" });

    program.interrupt();
    await Promise.all([quitDialog(page).waitFor(), quitDialog(other).waitFor()]);
    journey.release();
    await Promise.all([quitDialog(page).waitFor({ state: "detached" }), quitDialog(other).waitFor({ state: "detached" })]);

    // Nothing runs: Ctrl-C ends the program.
    program.interrupt();
    assert.equal(await program.ended(), 0);
    assert.deepEqual(pageErrors, []);
  });
});
