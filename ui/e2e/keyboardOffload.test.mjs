import assert from "node:assert/strict";
import { mkdirSync, renameSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { eventually, focusedElement } from "./support/browser.mjs";
import { cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject } from "./support/projects.mjs";

// A card offloaded with the keyboard alone: after each step the focus is on the new view's
// heading, never on the page body, and the end of the copy is announced.
describe("a keyboard-only offload", () => {
  const journey = programJourney({
    prefix: "kelvarin-e2e-keyboard-",
    env: () => ({ ...seams, KELVARIN_TEST_JOB_HOLD: hold }),
  });
  const { scratch } = journey;
  const { card, seams } = cardReader(scratch);
  const work = join(scratch, "work");
  mkdirSync(work);
  const hold = join(scratch, "hold");   // while it exists, a copy waits before it starts
  before(() => createProject(journey.page, { name: "夜景", presetId: "builtin-photo", parentDir: work }));

  // What has the focus: its tag and the name a screen reader would give it.
  const focused = async () => {
    const { tag, name } = await focusedElement(journey.page);
    return `${tag}:${name}`;
  };
  // Tab until the focus is on what `pattern` names; a generous number of stops.
  const tabTo = async (pattern) => {
    for (let i = 0; i < 80; i++) {
      await journey.page.keyboard.press("Tab");
      if (pattern.test(await focused())) return;
    }
    throw new Error(`Tab never reached ${pattern}; the focus is on ${await focused()}`);
  };
  const focusOn = (pattern, what) => eventually(focused, (name) => pattern.test(name), { what });

  it("goes from the card prompt to the project page with the focus on every new view", async () => {
    const { page } = journey;
    await page.reload();
    await page.getByRole("button", { name: "新建项目" }).first().waitFor();
    const staged = join(scratch, "staged");
    mkdirSync(join(staged, "DCIM/100CANON"), { recursive: true });
    const shootDay = new Date(2026, 2, 1, 12, 0);   // the project's day, which the set-up picks
    for (let i = 0; i < 4; i++) {
      const photo = join(staged, "DCIM/100CANON", `IMG_000${i}.JPG`);
      writeFileSync(photo, Buffer.alloc(50000, i + 1));
      utimesSync(photo, shootDay, shootDay);
    }
    renameSync(staged, card);
    await page.locator(".card-prompt").waitFor();

    await tabTo(/^BUTTON:去拷卡$/);
    await page.keyboard.press("Enter");
    await focusOn(/^H1:拷卡$/, "the ingest page's heading");

    await tabTo(/^BUTTON:拷入项目/);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await focusOn(/^BUTTON:拷入项目: 夜景/, "the picker with the project chosen");
    await tabTo(/^BUTTON:双备份$/);
    await page.keyboard.press("Space");
    const start = page.getByRole("button", { name: /^开始拷贝/ });
    await eventually(() => start.isEnabled(), (on) => on, { what: "the start ready" });
    await tabTo(/^BUTTON:开始拷贝/);
    writeFileSync(hold, "");
    await page.keyboard.press("Enter");
    await focusOn(/^H2:A001 · /, "the progress view's heading");
    rmSync(hold);

    // The result follows the progress: each view takes the focus when it shows.
    await page.getByTestId("copy-result").waitFor();
    await focusOn(/^H2:拷贝完成/, "the result's heading");
    assert.equal(await page.getByTestId("copy-announcement").innerText(), "A001：拷贝完成");

    await tabTo(/^BUTTON:前往项目$/);
    await page.keyboard.press("Enter");
    await focusOn(/^H1:夜景$/, "the project page's heading");
  });
});
