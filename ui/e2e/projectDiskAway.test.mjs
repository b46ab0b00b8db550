import assert from "node:assert/strict";
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { addArchiveDisk, writeDiskFacts } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { activeProject, createProject } from "./support/projects.mjs";

// A project made on a USB disk "T7" (its folder under the media root, where the desktop mounts it),
// and the disk unplugged, or mounted at "T7 1" as a desktop does when it comes back while its folder
// is taken: the project page says the disk is not connected, or where it is mounted now, naming it,
// as a plan to it does, in the page's language; it never says the folder went from where it was,
// nor that a disk that is there is not connected.
describe("the project page of a project whose disk is away", () => {
  const journey = programJourney({ prefix: "kelvarin-e2e-disk-away-", env: () => seams });
  const { scratch } = journey;
  const media = join(scratch, "media");
  const disk = join(media, "T7");
  const moved = join(media, "T7 1");
  mkdirSync(disk, { recursive: true });
  const facts = addArchiveDisk(writeDiskFacts(join(scratch, "facts")), disk);
  const seams = { KELVARIN_TEST_DISK_FACTS_ROOT: facts, KELVARIN_TEST_MEDIA_ROOTS: media };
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
});
