import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, renameSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { eventually } from "./support/browser.mjs";
import { writeDiskFacts } from "./support/disk_facts.mjs";
import { openLaunchAddress } from "./support/program.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject, createProjectFromDashboard } from "./support/projects.mjs";

// Creating a project in the window and opening it, and a creation that the program's hard stop
// cut short, resumed on the next run to the same project.
describe("project creation and the project page", () => {
  const journey = programJourney({ prefix: "kelvarin-e2e-projects-", env: () => seams, acceptDialogs: true });
  const { scratch, sql } = journey;
  const facts = writeDiskFacts(join(scratch, "facts"));
  const work = join(scratch, "work");
  mkdirSync(work);
  const seams = { KELVARIN_TEST_DISK_FACTS_ROOT: facts };

  it("creates a project from the dashboard and shows its folders on its page", async () => {
    const { browser, page } = journey;
    await createProjectFromDashboard(page, { name: "夜景/试拍", folder: work });

    const [row] = await eventually(
      () => sql("SELECT id, status, root_path FROM projects").split("\n").filter(Boolean),
      (rows) => rows.length === 1 && rows[0].includes("|active|"),
      { what: "the active project row" },
    );
    const [id, , rootPath] = row.split("|");
    assert.match(rootPath, /_夜景试拍$/);
    assert.ok(existsSync(join(rootPath, "01_视频素材")));
    assert.deepEqual(
      readdirSync(work).filter((name) => name.startsWith(".kelvarin-create-")),
      [],
      "the staging directory became the root",
    );

    await page.getByRole("heading", { name: "夜景试拍", exact: true }).click();
    await page.waitForURL(new RegExp(`#/projects/${id}$`));
    const tree = page.getByTestId("folder-tree");
    await tree.getByText("01_视频素材").waitFor();
    await tree.getByText("07_项目文档").waitFor();
    await page.getByText("已不在原处").waitFor({ state: "detached" });
    await browser.screenshot("project-page");
  });

  it("shows the project page's heading while the project is read, and its name in it once the read answers", async () => {
    const { program, page } = journey;
    const [id] = sql("SELECT id FROM projects").split("\n").filter(Boolean);
    // The read is held where the page asks for it until the journey lets it go, as a read of a
    // busy disk would be.
    let letGo;
    const held = new Promise((resolve) => (letGo = resolve));
    let asked;
    const reading = new Promise((resolve) => (asked = resolve));
    await page.route("**/ipc/get_project_detail", async (route) => {
      asked();
      await held;
      await route.continue();
    });
    try {
      await page.goto(`${program.origin}/index.html#/projects`);
      await page.getByRole("heading", { name: "夜景试拍", exact: true }).click();
      await reading;
      const heading = page.locator("#main-area h1");
      await heading.filter({ hasText: "正在打开项目…" }).waitFor();
      assert.equal(await page.locator(".pd-page").getAttribute("aria-busy"), "true");
      // The focus moved to the heading as the page opened, and stays on it when the name comes.
      await page.waitForFunction(() => document.activeElement === document.querySelector("#main-area h1"));
      letGo();
      await heading.filter({ hasText: "夜景试拍" }).waitFor();
      await page.getByTestId("folder-tree").getByText("01_视频素材").waitFor();
      assert.equal(await page.locator(".pd-page").getAttribute("aria-busy"), null);
      assert.ok(await page.evaluate(() => document.activeElement === document.querySelector("#main-area h1")), "the focus left the heading");
    } finally {
      letGo();
      await page.unroute("**/ipc/get_project_detail");
    }
  });

  it("says a project folder that is no longer where it was is gone, not that the project is empty", async () => {
    const { program, browser, page } = journey;
    const [row] = sql("SELECT id, root_path FROM projects").split("\n").filter(Boolean);
    const [id, rootPath] = row.split("|");
    const moved = `${rootPath}.moved`;
    renameSync(rootPath, moved);
    try {
      for (const [lang, notice] of [
        ["zh-CN", "已不在原处"],
        ["en", "is no longer where it was"],
      ]) {
        await page.evaluate((chosen) => localStorage.setItem("app-lang", chosen), lang);
        await page.goto(`${program.origin}/index.html#/projects/${id}`);
        await page.reload();
        await page.getByText(notice).waitFor();
        await page.getByText(rootPath, { exact: false }).first().waitFor();
        const figures = await page.locator(".pd-figure strong").allTextContents();
        assert.deepEqual(figures.slice(0, 2), ["—", "—"], "no count for a folder that is not there");
        await page.getByText(lang === "en" ? "The project folder is empty" : "项目文件夹是空的").waitFor({ state: "detached" });
        await browser.screenshot(`project-page-folder-gone-${lang}`);
      }
    } finally {
      await page.evaluate(() => localStorage.setItem("app-lang", "zh-CN"));
      renameSync(moved, rootPath);
    }
  });

  it("resumes a creation killed midway to the same project", async () => {
    await journey.stop();
    await journey.launch({ ...seams, KELVARIN_TEST_POINT: "creation-tree-built" });
    let { program, browser, page } = journey;

    // The creation holds once its tree was built in the staging directory; kill it there.
    // Its answer never comes: the page goes away with the killed program.
    createProject(page, { name: "中断", parentDir: work }).catch(() => {});
    await program.waitForTestPoint("creation-tree-built");
    const staging = readdirSync(work).filter((name) => name.startsWith(".kelvarin-create-"));
    assert.equal(staging.length, 1, staging.join(", "));
    assert.ok(existsSync(join(work, staging[0], "07_项目文档/拷卡报告")));
    await program.kill();
    await browser.close();

    await journey.launch(seams, { root: program.root, open: "blank" });
    ({ program, browser, page } = journey);
    const [pending] = sql("SELECT id, status FROM projects WHERE name = '中断'").split("\n");
    const [id, status] = pending.split("|");
    assert.equal(status, "creating");

    await openLaunchAddress(page, program);
    await page.goto(`${program.origin}/index.html#/projects/${id}`);
    await page.getByText("项目创建在中途停止了").waitFor();
    await page.getByRole("button", { name: "打开恢复文件夹" }).waitFor();
    await page.getByRole("button", { name: "继续创建" }).click();
    await page.getByText("项目创建已完成").waitFor();
    await page.getByTestId("folder-tree").getByText("07_项目文档").waitFor();
    await browser.screenshot("project-page-resumed");

    assert.equal(sql(`SELECT id || '|' || status FROM projects WHERE name = '中断'`), `${id}|active`);
    assert.equal(sql("SELECT count(*) FROM projects WHERE name = '中断'"), "1");
    assert.ok(!existsSync(join(work, staging[0])));
    assert.ok(existsSync(join(work, "2026-03-01_中断", "01_视频素材")));
  });

  it("shows a NAS archive whose stored record cannot be read as such, with nothing to act on", async () => {
    const { browser, page } = journey;
    const id = sql(`SELECT id FROM projects WHERE name = '中断'`);
    const attempt = "88888888-8888-4888-8888-888888888888";
    const folder = "/srv/nas/kelvarin-archive-99999999-9999-4999-8999-999999999999";
    // A verified archive whose plan no longer parses: left as it is, it must not offer a re-check
    // or claim the archive failed, and it must not hide the project's page.
    const plan = '{"binding":{"attemptId":';
    const digest = createHash("sha256").update(plan).digest("hex");
    sql(
      `INSERT INTO network_archive_tasks (attempt_id, project_id, root_id, target_path, plan_json, plan_sha256, state)
       VALUES ('${attempt}', '${id}', '99999999-9999-4999-8999-999999999999', '${folder}', '${plan}', '${digest}', 'verified')`,
    );
    const stored = sql(`SELECT quote(plan_json) || state || updated_at FROM network_archive_tasks`);

    const panel = page.locator(".pd-nas");
    await panel.getByText("记录无法读取", { exact: true }).waitFor();
    await panel.getByText("这次 NAS 归档的记录无法读取，已原样保留，不能在这里继续或重新校验。").waitFor();
    await panel.getByText(attempt, { exact: true }).waitFor();
    await panel.getByText(/^诊断信息：.*parse error/).waitFor();
    await panel.getByText(folder, { exact: true }).waitFor();
    assert.equal(await panel.getByRole("button").count(), 0, "nothing can be done with a record that cannot be read");
    assert.equal(await panel.getByText("排除", { exact: true }).count(), 0, "its excludes are not known");
    await page.getByTestId("folder-tree").getByText("07_项目文档").waitFor();
    await browser.screenshot("project-page-nas-unreadable");
    assert.equal(sql(`SELECT quote(plan_json) || state || updated_at FROM network_archive_tasks`), stored);
  });

  it("shows a local archive whose stored record cannot be read as such, not as a failed archive", async () => {
    const { browser, page } = journey;
    const id = sql(`SELECT id FROM projects WHERE name = '中断'`);
    // The newest attempt, its snapshot cut short: how it ended is not known.
    sql(
      `INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, state)
       VALUES ('a-torn', '${id}', '{"id":"a-torn","projectId":', '2099-01-01T00:00:00Z', 'failed')`,
    );
    const stored = sql(`SELECT quote(snapshot_json) || state FROM archive_attempts WHERE id = 'a-torn'`);
    await page.reload();

    const rail = page.locator(".pd-archive-rail");
    await rail.getByText("记录无法读取", { exact: true }).waitFor();
    await rail.getByText("这次归档的记录无法读取，已原样保留，不能在这里重试。").waitFor();
    await rail.getByText("a-torn", { exact: true }).waitFor();
    await rail.getByText(/^诊断信息：.*parse error/).waitFor();
    assert.equal(await rail.getByRole("button").count(), 0, "nothing can be done with a record that cannot be read");
    assert.equal(await page.getByText("归档未完成").count(), 0, "it is not shown as a failed archive");
    await rail.scrollIntoViewIfNeeded();
    await browser.screenshot("project-page-archive-unreadable");
    assert.equal(sql(`SELECT quote(snapshot_json) || state FROM archive_attempts WHERE id = 'a-torn'`), stored);
  });
});
