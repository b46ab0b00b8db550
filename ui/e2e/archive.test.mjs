import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { eventually, fillField } from "./support/browser.mjs";
import { addArchiveDisk, writeDiskFacts } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { activeProject, createProjectFromDashboard } from "./support/projects.mjs";

// Archiving a project from its page to a second disk: the dialog, the rail's progress and the
// archived card, with every file on the archive disk equal to the project's; then the local copy
// cleaned up into the Trash.
describe("local archive from the project page", () => {
  const journey = programJourney({
    prefix: "kelvarin-e2e-archive-",
    env: () => ({ KELVARIN_TEST_DISK_FACTS_ROOT: facts }),
    acceptDialogs: true,
  });
  const { scratch, sql } = journey;
  const work = join(scratch, "work");
  const archiveDisk = join(scratch, "archive-disk");
  mkdirSync(work);
  mkdirSync(archiveDisk);
  const facts = addArchiveDisk(writeDiskFacts(join(scratch, "facts")), archiveDisk);

  it("archives a project to another disk through the dialog and shows it archived", async () => {
    const { program, browser, page } = journey;
    // The date field reads in the interface's order (year first in Chinese), not the browser's.
    await page.getByRole("button", { name: "新建项目" }).first().click();
    assert.match(await page.getByRole("dialog").getByLabel("拍摄日期").inputValue(), /^\d{4}\/\d{2}\/\d{2}$/);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "hidden" });
    await createProjectFromDashboard(page, { name: "海边婚礼", folder: work, shootDate: "2026年3月5日" });
    const { id, rootPath } = await activeProject(program);
    assert.equal(sql(`SELECT shoot_date FROM projects WHERE id = '${id}'`), "2026-03-05");
    const clips = ["01_视频素材/A001/clip-1.mov", "01_视频素材/A001/clip-2.mov", "07_项目文档/notes.txt"];
    for (const [index, clip] of clips.entries()) {
      mkdirSync(join(rootPath, clip, ".."), { recursive: true });
      writeFileSync(join(rootPath, clip), `media ${index} `.repeat(200_000 * (index + 1)));
    }

    await page.getByRole("heading", { name: "海边婚礼", exact: true }).click();
    await page.waitForURL(new RegExp(`#/projects/${id}$`));
    await page.getByRole("button", { name: "完成并归档" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "选择" }).click();
    await fillField(dialog.getByLabel("归档的文件夹路径"), archiveDisk);
    await dialog.getByRole("button", { name: "使用此文件夹" }).click();
    await browser.screenshot("archive-dialog");
    await dialog.getByRole("button", { name: "开始归档" }).click();
    await dialog.waitFor({ state: "hidden" });

    const rail = page.locator(".pd-archive-rail");
    await rail.waitFor();
    await browser.screenshot("archive-rail");
    await page.getByText("项目已安全归档").waitFor();
    await browser.screenshot("archived-card");
    // The finished rail names no file as if it were still being archived.
    await rail.getByText("归档完成并已校验").waitFor();
    assert.equal(await rail.locator(".pd-path").count(), 0, "no current file after the end");

    const archived = join(archiveDisk, rootPath.split("/").pop());
    for (const clip of clips) assert.equal(readFileSync(join(archived, clip), "utf8"), readFileSync(join(rootPath, clip), "utf8"));
    assert.equal(sql(`SELECT status FROM projects WHERE id = '${id}'`), "archived");
    assert.equal(sql("SELECT state FROM archive_attempts"), "done");

    // The archive proves the local copy, so it may go: into the Trash, under its quarantine name.
    await page.getByRole("button", { name: "清理本地副本" }).click();
    await eventually(() => sql(`SELECT root_state FROM projects WHERE id = '${id}'`), (state) => state === "trashed", {
      what: "the cleaned-up local copy",
    });
    assert.equal(existsSync(rootPath), false);
    const trashFiles = join(program.dataDir, "..", "Trash", "files");
    const [trashed] = readdirSync(trashFiles).filter((name) => name.includes("凯林回收"));
    assert.ok(trashed, "the project folder is in the Trash");
    for (const clip of clips) assert.equal(readFileSync(join(trashFiles, trashed, clip), "utf8"), readFileSync(join(archived, clip), "utf8"));
    await page.getByRole("button", { name: "清理本地副本" }).waitFor({ state: "detached" });
    await browser.screenshot("cleaned-up");
  });
});
