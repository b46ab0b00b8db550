import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { cardCopyJourney } from "./support/cardCopy.mjs";

// Ctrl-C in the program's terminal while a card copy runs and no page is open: the terminal says
// how to stop it, and the page opened through the address a second start prints shows the quit
// dialog, in the page's language. "Keep Working" is kept for the pages opened after it; a quit asked
// again is asked in the open page, and "Cancel Tasks and Quit" there ends the program.
describe("a quit refused with no page open", () => {
  const journey = cardCopyJourney({ prefix: "kelvarin-e2e-refused-quit-", hold: "batch-published:1" });

  const pageErrors = [];
  // A page opened through the address a second start prints; answers it once it has asked
  // whether a refused quit waits, with that answer.
  const openLaterPage = async () => {
    const printed = await journey.program.startAgain();
    const address = /Kelvarin is already running: open (http:\/\/127\.0\.0\.1:\d+\/launch\?secret=[0-9a-f]+)/.exec(printed)?.[1];
    assert.ok(address, printed);
    const page = await journey.browser.context.newPage();
    page.on("pageerror", (error) => pageErrors.push(error.message));
    const asked = page.waitForResponse((response) => response.url().endsWith("/ipc/close_blocked_pending"));
    await page.goto(address);
    const pending = await (await asked).json();
    return { page, pending };
  };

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
    const dialog = later.page.getByRole("alertdialog", { name: "Tasks are still running" });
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
    const again = after.page.getByRole("alertdialog", { name: "Tasks are still running" });
    await again.waitFor();
    await again.getByRole("button", { name: "Cancel Tasks and Quit" }).click();
    assert.equal(await program.ended(), 0);
    assert.deepEqual(pageErrors, []);
  });
});
