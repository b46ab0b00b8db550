import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { eventually } from "./support/browser.mjs";
import { writeDiskFacts } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { activeProject, createProject } from "./support/projects.mjs";

// A project with its real folder is moved to the recycle bin, restored, moved there again and
// removed for good with its folder, which lands in the freedesktop Trash with nothing else on disk
// changed.
describe("a project's way to the Trash", () => {
  const journey = programJourney({ prefix: "kelvarin-e2e-lifecycle-", env: () => ({ KELVARIN_TEST_DISK_FACTS_ROOT: facts }) });
  const { scratch, sql } = journey;
  const facts = writeDiskFacts(join(scratch, "facts"));
  const work = join(scratch, "work");
  mkdirSync(work);

  const card = (name) => journey.page.locator("article.project-card", { has: journey.page.getByRole("heading", { name, exact: true }) });
  const menu = async (name, item) => {
    await card(name).getByRole("button", { name: "项目操作" }).click();
    await journey.page.getByRole("menuitem", { name: item }).click();
  };
  // Every path below the folder, so "nothing else changed" can be compared.
  const listing = (dir) => execFileSync("find", [dir, "-printf", "%P %s\\n"], { encoding: "utf8" }).split("\n").sort().join("\n");

  it("recycles, restores, recycles and purges the project with its folder", async () => {
    const { program, browser, page } = journey;
    await createProject(page, { name: "海边", parentDir: work });
    const { id, rootPath } = await activeProject(program);
    const folder = rootPath.split("/").pop();
    const before = listing(rootPath);
    await page.reload();

    const recycle = async () => {
      await menu("海边", "移到回收站");
      await page.getByRole("dialog").getByRole("button", { name: "移到回收站" }).click();
      await card("海边").waitFor({ state: "detached" });
      await eventually(() => sql(`SELECT recycled_at IS NOT NULL FROM projects WHERE id = '${id}'`), (v) => v === "1", {
        what: "recycled_at set",
      });
    };
    await recycle();
    assert.equal(listing(rootPath), before, "the recycle bin changes nothing on disk");
    await page.getByRole("button", { name: "回收站", exact: true }).click();
    await menu("海边", "恢复项目");
    await eventually(() => sql(`SELECT recycled_at IS NULL FROM projects WHERE id = '${id}'`), (v) => v === "1", {
      what: "recycled_at cleared",
    });
    await page.getByRole("button", { name: "全部", exact: true }).click();
    await card("海边").waitFor();

    await recycle();
    await page.getByRole("button", { name: "回收站", exact: true }).click();
    await menu("海边", "彻底移除");
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("checkbox").check();
    await browser.screenshot("lifecycle-purge-dialog");
    await dialog.getByRole("button", { name: "删除项目与文件" }).click();
    await dialog.waitFor({ state: "hidden" });
    await eventually(() => sql(`SELECT count(*) FROM projects WHERE id = '${id}'`), (n) => n === "0", { what: "the row gone" });

    // The folder is in the Trash of the user's data directory, with its record, as it was.
    const trash = join(program.root, "data", "Trash");
    assert.equal(existsSync(rootPath), false);
    const trashed = readdirSync(join(trash, "files"));
    assert.equal(trashed.length, 1);
    assert.ok(trashed[0].startsWith(folder), trashed[0]);
    const info = readFileSync(join(trash, "info", `${trashed[0]}.trashinfo`), "utf8");
    assert.match(info, /^\[Trash Info\]\nPath=/);
    const inTrash = listing(join(trash, "files", trashed[0]));
    // The program's own markers go with the folder; the user's files are all there as they were.
    for (const line of before.split("\n").filter((l) => l && !l.startsWith(".kelvarin"))) assert.ok(inTrash.includes(line), line);
    assert.deepEqual(readdirSync(work), [], "nothing else is left in the work folder");
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});
