import assert from "node:assert/strict";
import { mkdirSync, renameSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { addArchiveDisk, writeDiskFacts } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { activeProject, createProject } from "./support/projects.mjs";

// A project made on a USB disk "T7" (its folder under the media root, where the desktop mounts it),
// and the disk unplugged: the project page says the disk is not connected, naming it, as a plan to
// it does, in the page's language; it never says the folder went from where it was.
describe("the project page of a project whose disk is away", () => {
  const journey = programJourney({ prefix: "kelvarin-e2e-disk-away-", env: () => seams });
  const { scratch } = journey;
  const media = join(scratch, "media");
  const disk = join(media, "T7");
  mkdirSync(disk, { recursive: true });
  const facts = addArchiveDisk(writeDiskFacts(join(scratch, "facts")), disk);
  const seams = { KELVARIN_TEST_DISK_FACTS_ROOT: facts, KELVARIN_TEST_MEDIA_ROOTS: media };

  it("names the disk and counts nothing until it is back", async () => {
    const { program, browser, page } = journey;
    await createProject(page, { name: "夜景", parentDir: disk });
    const { id } = await activeProject(program);
    renameSync(disk, `${disk}.unplugged`);
    try {
      for (const [lang, notice, gone] of [
        ["zh-CN", "所在的磁盘“T7”未连接", "已不在原处"],
        ["en", "The disk “T7” that holds the project folder", "is no longer where it was"],
        ["ja", "のあるディスク「T7」が接続されていません", "元の場所にありません"],
        ["zh-TW", "所在的磁碟「T7」未連接", "已不在原處"],
      ]) {
        await page.evaluate((chosen) => localStorage.setItem("app-lang", chosen), lang);
        await page.goto(`${program.origin}/index.html#/projects/${id}`);
        await page.reload();
        await page.getByText(notice).waitFor();
        await page.getByText(gone).waitFor({ state: "detached" });
        const figures = await page.locator(".pd-figure strong").allTextContents();
        assert.deepEqual(figures.slice(0, 2), ["—", "—"], "no count for a folder whose disk is away");
        await browser.screenshot(`project-page-disk-away-${lang}`);
      }
    } finally {
      await page.evaluate(() => localStorage.setItem("app-lang", "zh-CN"));
      renameSync(`${disk}.unplugged`, disk);
    }
  });
});
