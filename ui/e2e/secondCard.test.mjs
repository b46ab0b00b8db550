import assert from "node:assert/strict";
import { mkdirSync, renameSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { eventually, pressUntilChecked } from "./support/browser.mjs";
import { addCardDisk, cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject } from "./support/projects.mjs";

// While card A copies, card B arrives: the prompt offers B (not A, which is taken), opens B's
// set-up rather than A's progress, and B is queued behind A; both end done. A card inserted while
// B's result is shown is offered there by name and set up next.
describe("a second card while one copies", () => {
  const journey = programJourney({
    prefix: "kelvarin-e2e-second-card-",
    env: () => ({ ...seams, KELVARIN_TEST_JOB_HOLD: hold }),
  });
  const { scratch, sql } = journey;
  const { media, card: cardA, facts, seams } = cardReader(scratch, "CARD_A");
  const cardB = join(media, "CARD_B");
  const cardC = join(media, "CARD_C");
  addCardDisk(facts, cardB, "e2e-card-b", { disk: "sdc", minor: 32, port: "2-3", mountId: 103 });
  addCardDisk(facts, cardC, "e2e-card-c", { disk: "sde", minor: 64, port: "2-4", mountId: 104 });
  const work = join(scratch, "work");
  mkdirSync(work);
  const hold = join(scratch, "hold");
  const shootDay = new Date(2026, 2, 1, 12, 0);   // while it exists, a copy waits before it starts
  const insertCard = (path, fill) => {
    const staged = join(scratch, `staged-${fill}`);
    mkdirSync(join(staged, "DCIM/100CANON"), { recursive: true });
    for (let i = 0; i < 3; i++) {
      const photo = join(staged, "DCIM/100CANON", `IMG_${fill}${i}.JPG`);
      writeFileSync(photo, Buffer.alloc(40000, fill + i));
      utimesSync(photo, shootDay, shootDay);   // the project's day, which the set-up picks
    }
    renameSync(staged, path);
  };
  before(() => createProject(journey.page, { name: "夜景", presetId: "builtin-photo", parentDir: work }));

  const planAndStart = async () => {
    const { page } = journey;
    await page.getByRole("button", { name: /^拷入项目/ }).click();
    await page.getByRole("option", { name: /夜景/ }).click();
    // One copy: dual backup, on by default, would ask for a backup folder first.
    await pressUntilChecked(page.getByRole("switch", { name: "双备份" }), false);
    const start = page.getByRole("button", { name: /^开始拷贝/ });
    await eventually(() => start.isEnabled(), (on) => on, { what: "a start button ready for the plan" });
    await start.click();
    await page.getByRole("button", { name: "取消拷贝" }).waitFor();
  };

  // The figure on the sidebar's card-ingest item, as seen and as read out.
  const expectIngestBadge = async (item, name, figure) => {
    const { page } = journey;
    const badge = page.getByRole("link", { name: new RegExp(`^${item}`) }).locator(".nav-ring");
    await eventually(() => badge.getAttribute("aria-label"), (label) => label === name, { what: `the ingest badge named ${name}` });
    assert.equal(await badge.innerText(), figure);
  };

  it("sets up and queues card B while card A copies", async () => {
    const { browser, page } = journey;
    writeFileSync(hold, "");
    await page.reload();
    insertCard(cardA, 1);
    const prompt = page.locator(".card-prompt");
    await prompt.getByText("CARD_A 已就绪", { exact: false }).waitFor();
    await prompt.getByRole("button", { name: "去拷卡" }).click();
    await page.getByRole("heading", { name: /CARD_A/ }).waitFor();
    await planAndStart();

    // Card B arrives: A's progress offers to set it up.
    insertCard(cardB, 5);
    await page.getByRole("button", { name: "设置另一张卡 · CARD_B" }).click();
    // The button goes with A's progress: the focus lands on B's set-up, not on the page.
    await page.getByRole("heading", { name: /CARD_B/ }).waitFor();
    await eventually(() => page.evaluate(() => document.activeElement?.textContent ?? ""), (text) => text.includes("CARD_B"), { what: "the focus on card B's heading" });

    // On another page only B is offered, and the prompt leads to B's set-up.
    await page.getByRole("link", { name: "项目", exact: true }).click();
    await prompt.getByText("CARD_B 已就绪", { exact: false }).waitFor();
    assert.equal(await prompt.getByText("CARD_A", { exact: false }).count(), 0, "the card being copied is not offered");
    await prompt.getByRole("button", { name: "去拷卡" }).click();
    await page.getByRole("heading", { name: /CARD_B/ }).waitFor();
    assert.equal(await page.getByRole("button", { name: "取消拷贝" }).count(), 0, "B's set-up, not A's progress");
    await planAndStart();
    await browser.screenshot("second-card-queued");
    // The sidebar's badge is card A's progress, held before its first byte: a share with its unit
    // and the card it belongs to, never a bare 0 that reads as no copies while two are listed.
    await expectIngestBadge("拷卡", "CARD_A 拷卡进行中 0%", "0%");
    await page.evaluate(() => localStorage.setItem("app-lang", "en"));
    await page.reload();
    await expectIngestBadge("Card Ingest", "Copying card CARD_A: 0%", "0%");
    await browser.screenshot("second-card-queued-en");
    await page.evaluate(() => localStorage.setItem("app-lang", "zh-CN"));
    await page.reload();
    await expectIngestBadge("拷卡", "CARD_A 拷卡进行中 0%", "0%");

    // Both are in the shelf and the queue; the first one's progress still offers nothing else.
    const shelf = page.locator(".ingest-shelf");
    await shelf.getByText(/CARD_A/).waitFor();
    await shelf.getByText(/CARD_B/).waitFor();
    assert.equal(sql("SELECT count(*) FROM copy_sessions"), "2");

    rmSync(hold);
    await eventually(() => sql("SELECT group_concat(status) FROM copy_sessions"), (s) => s === "done,done", {
      what: "both copies done",
    });
    // Done copies are not offered again.
    await page.getByRole("link", { name: "项目", exact: true }).click();
    await page.getByRole("heading", { level: 1 }).first().waitFor();
    assert.equal(await prompt.getByText(/CARD_A|CARD_B/).count(), 0);
  });

  it("offers a card inserted while a result is shown, and sets that card up next", async () => {
    const { program, page } = journey;
    const tasks = await page.evaluate(() => window.__KELVARIN__.invoke("list_tasks"));
    const finished = tasks.find((task) => task.cardLabel === "CARD_B");
    await page.goto(`${program.origin}/index.html#/ingest?task=${finished.id}&card=${encodeURIComponent(cardB)}`);
    await page.getByTestId("copy-result").waitFor();
    insertCard(cardC, 9);
    await page.getByRole("button", { name: "设置另一张卡 · CARD_C" }).click();
    await page.getByRole("heading", { name: /CARD_C/ }).waitFor();
    assert.equal(await page.getByTestId("copy-result").count(), 0, "C's set-up, not B's result again");
    // The button went with the result: the focus lands on C's set-up, not on the page.
    await eventually(() => page.evaluate(() => document.activeElement?.textContent ?? ""), (text) => text.includes("CARD_C"), { what: "the focus on card C's heading" });
  });

  it("never offers the card of a result shown in another tab as the next card", async () => {
    const { program, browser, page } = journey;
    const tasks = await page.evaluate(() => window.__KELVARIN__.invoke("list_tasks"));
    const finished = tasks.find((task) => task.cardLabel === "CARD_A");
    // A tab that did not start the copy knows its card by label only. A is still inserted, beside
    // the other cards: another of them is offered, never A.
    const other = await browser.context.newPage();
    const token = await page.evaluate(() => sessionStorage.getItem("kelvarin.bridge-token"));
    await other.addInitScript((value) => sessionStorage.setItem("kelvarin.bridge-token", value), token);
    try {
      await other.goto(`${program.origin}/index.html#/ingest?task=${finished.id}`);
      await other.getByTestId("copy-result").waitFor();
      const next = other.getByRole("button", { name: /^设置另一张卡 · / });
      await next.waitFor();
      assert.doesNotMatch(await next.textContent(), /CARD_A/, "not the card just copied");
    } finally {
      await other.close();
    }
  });
});
