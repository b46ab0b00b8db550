import assert from "node:assert/strict";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { pageInvoker, startPlannedCopy } from "./support/cardCopy.mjs";
import { addArchiveDisk, cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { activeProject, createProject } from "./support/projects.mjs";

// A project made on a USB disk "T7" (its folder under the media root, where the desktop mounts it),
// and the disk unplugged, or mounted at "T7 1" as a desktop does when it comes back while its folder
// is taken: the project page says the disk is not connected, or where it is mounted now, naming it,
// as a plan to it does, in the page's language; it never says the folder went from where it was,
// nor that a disk that is there is not connected. A card copy into it that fails as the disk goes
// is held back by the disk, named, in the check before its retry.
describe("the project page of a project whose disk is away", () => {
  const journey = programJourney({ prefix: "kelvarin-e2e-disk-away-", env: () => ({ ...seams, KELVARIN_TEST_JOB_HOLD: hold }) });
  const { scratch } = journey;
  // A card "A001" beside the disk, under the same media root.
  const { media, card, facts, seams } = cardReader(scratch);
  const disk = join(media, "T7");
  const moved = join(media, "T7 1");
  const hold = join(scratch, "hold");   // while it exists, a copy waits before it starts
  mkdirSync(disk, { recursive: true });
  addArchiveDisk(facts, disk);
  mkdirSync(join(card, "DCIM/100CANON"), { recursive: true });
  for (let i = 0; i < 3; i++) writeFileSync(join(card, "DCIM/100CANON", `IMG_${1000 + i}.JPG`), Buffer.alloc(4096, i + 1));
  const mountinfo = join(facts, "proc/self/mountinfo");
  // The mount table lists the disk at `folder` (a space written as the kernel writes it).
  const mountAt = (from, to) =>
    writeFileSync(mountinfo, readFileSync(mountinfo, "utf8").replace(` ${from.replaceAll(" ", "\\040")} `, ` ${to.replaceAll(" ", "\\040")} `));

  const ways = [
    {
      way: "unplugged",
      leave: () => renameSync(disk, `${disk}.unplugged`),
      back: () => renameSync(`${disk}.unplugged`, disk),
      told: {
        "zh-CN": ["所在的磁盘“T7”未连接"],
        en: ["The disk “T7” that holds the project folder", "is not connected"],
        ja: ["のあるディスク「T7」が接続されていません"],
        "zh-TW": ["所在的磁碟「T7」未連接"],
      },
    },
    {
      way: "mounted at another folder",
      leave: () => {
        renameSync(disk, moved);
        mountAt(disk, moved);
      },
      back: () => {
        renameSync(moved, disk);
        mountAt(moved, disk);
      },
      told: {
        "zh-CN": [`所在的磁盘“T7”现在挂在“${moved}”，不是原来的“${disk}”`],
        en: ["The disk “T7” that holds the project folder", `is now mounted at “${moved}”, not at “${disk}”`],
        ja: [`のあるディスク「T7」は今「${moved}」にマウントされていて、元の「${disk}」ではありません`],
        "zh-TW": [`所在的磁碟「T7」現在掛在「${moved}」，不是原來的「${disk}」`],
      },
      // A disk that is there is never told as not connected.
      never: { "zh-CN": "未连接", en: "not connected", ja: "接続されていません", "zh-TW": "未連接" },
    },
  ];

  for (const { way, leave, back, told, never } of ways) {
    it(`names the disk ${way} and counts nothing until it is back`, async () => {
      const { program, browser, page } = journey;
      const projects = await page.evaluate(() => window.__KELVARIN__.invoke("list_projects"));
      if (projects.length === 0) await createProject(page, { name: "夜景", parentDir: disk });
      const { id } = await activeProject(program);
      leave();
      try {
        for (const [lang, gone] of [
          ["zh-CN", "已不在原处"],
          ["en", "is no longer where it was"],
          ["ja", "元の場所にありません"],
          ["zh-TW", "已不在原處"],
        ]) {
          await page.evaluate((chosen) => localStorage.setItem("app-lang", chosen), lang);
          await page.goto(`${program.origin}/index.html#/projects/${id}`);
          await page.reload();
          const notice = page.locator(".pd-notice.red");
          for (const words of told[lang]) await page.getByText(words).waitFor();
          await page.getByText(gone).waitFor({ state: "detached" });
          if (never) assert.doesNotMatch(await notice.textContent(), new RegExp(never[lang]), lang);
          const figures = await page.locator(".pd-figure strong").allTextContents();
          assert.deepEqual(figures.slice(0, 2), ["—", "—"], "no count for a folder whose disk is away");
          await browser.screenshot(`project-page-disk-${way.replaceAll(" ", "-")}-${lang}`);
        }
      } finally {
        await page.evaluate(() => localStorage.setItem("app-lang", "zh-CN"));
        back();
      }
    });
  }

  // A card copy into the project that fails as the disk goes: the check before its retry names the
  // disk, as the retry does, in the page's language, and never heads that known reason as a state
  // that could not be confirmed.
  it("names the disk a failed copy's check is held back by, and says no less", async () => {
    const { program, browser, page } = journey;
    const projects = await page.evaluate(() => window.__KELVARIN__.invoke("list_projects"));
    if (projects.length === 0) await createProject(page, { name: "夜景", parentDir: disk });
    const { id } = await activeProject(program);
    writeFileSync(hold, "");
    const req = { projectId: id, mountPoint: card, cameraSlot: "A", verify: "quick", lang: "en" };
    const task = await startPlannedCopy(pageInvoker(page), req);
    await page.goto(`${program.origin}/index.html#/ingest?task=${task}`);
    await page.locator(".ingest-transfer").waitFor();
    renameSync(disk, `${disk}.unplugged`);
    rmSync(hold);
    await page.getByTestId("copy-result").waitFor();
    try {
      for (const [lang, named, unconfirmed] of [
        ["zh-CN", "目标盘“T7”未挂载，请重新连接后再重试", "无法确认目标位置的状态"],
        ["en", "The disk “T7” is not connected. Connect it again and retry.", "could not be confirmed"],
        ["ja", "ディスク「T7」がマウントされていません", "状態を確認できません"],
        ["zh-TW", "目標碟「T7」未掛載", "無法確認目標位置的狀態"],
      ]) {
        await page.evaluate((chosen) => localStorage.setItem("app-lang", chosen), lang);
        await page.reload();
        const panel = page.locator(".copy-recovery");
        await panel.getByRole("alert").getByText(named).waitFor();
        assert.doesNotMatch(await panel.textContent(), new RegExp(unconfirmed), lang);
        await browser.screenshot(`copy-check-disk-away-${lang}`);
      }
    } finally {
      await page.evaluate(() => localStorage.setItem("app-lang", "zh-CN"));
      renameSync(`${disk}.unplugged`, disk);
    }
  });
});
