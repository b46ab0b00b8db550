import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, openBrowser } from "./support/browser.mjs";
import { writeDiskFacts } from "./support/disk_facts.mjs";
import { querySql } from "./support/catalogue.mjs";
import { startProgram } from "./support/program.mjs";
import { createProject, createProjectFromDashboard } from "./support/projects.mjs";

// Creating a project in the window and opening it, and a creation that the program's hard stop
// cut short, resumed on the next run to the same project.
describe("project creation and the project page", () => {
  const scratch = mkdtempSync(join(tmpdir(), "kelvarin-e2e-projects-"));
  const facts = writeDiskFacts(join(scratch, "facts"));
  const work = join(scratch, "work");
  mkdirSync(work);
  const seams = { KELVARIN_TEST_DISK_FACTS_ROOT: facts };
  let program;
  let browser;
  let page;

  const sql = (statement) => querySql(program, statement);
  const open = async () => {
    await page.goto(program.launchAddress);
    await page.getByRole("button", { name: "新建项目" }).first().waitFor();
  };

  before(async () => {
    program = await startProgram({ extraEnv: seams });
    browser = await openBrowser();
    page = browser.page;
    page.on("dialog", (dialog) => dialog.accept());
    await open();
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  it("creates a project from the dashboard and shows its folders on its page", async () => {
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
    await page.getByText("找不到项目文件夹").waitFor({ state: "detached" });
    await browser.screenshot("project-page");
  });

  it("resumes a creation killed midway to the same project", async () => {
    await browser.close();
    await program.stop();
    program = await startProgram({ extraEnv: { ...seams, KELVARIN_TEST_POINT: "creation-tree-built" } });
    browser = await openBrowser();
    page = browser.page;
    page.on("dialog", (dialog) => dialog.accept());
    await open();

    // The creation holds once its tree was built in the staging directory; kill it there.
    // Its answer never comes: the page goes away with the killed program.
    createProject(page, { name: "中断", parentDir: work }).catch(() => {});
    await program.waitForTestPoint("creation-tree-built");
    const staging = readdirSync(work).filter((name) => name.startsWith(".kelvarin-create-"));
    assert.equal(staging.length, 1, staging.join(", "));
    assert.ok(existsSync(join(work, staging[0], "07_项目文档/拷卡报告")));
    await program.kill();
    await browser.close();

    program = await startProgram({ extraEnv: seams, root: program.root });
    browser = await openBrowser();
    page = browser.page;
    page.on("dialog", (dialog) => dialog.accept());
    const [pending] = sql("SELECT id, status FROM projects WHERE name = '中断'").split("\n");
    const [id, status] = pending.split("|");
    assert.equal(status, "creating");

    await page.goto(program.launchAddress);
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
});
