import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { describe, it } from "node:test";
import { eventually, fillField, waitForCaret } from "./support/browser.mjs";
import { querySql } from "./support/catalogue.mjs";
import { writeDiskFacts } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { openNewProjectDialog } from "./support/projects.mjs";

// A wrangler's day on a machine without a window: the program has no file or save dialog, so
// sources, report files and the places of written files are typed or shown in the page; the
// new-project dialog is worked with the keyboard alone.
describe("without a window", () => {
  const journey = programJourney({ prefix: "kelvarin-e2e-headless-", env: () => ({ KELVARIN_TEST_DISK_FACTS_ROOT: facts }), open: "launch" });
  const { scratch } = journey;
  const facts = writeDiskFacts(join(scratch, "facts"));
  const shoot = join(scratch, "in", "DAY02");
  const single = join(scratch, "in", "notes.txt");
  const out = join(scratch, "out");
  const reports = join(scratch, "reports");
  const projects = join(scratch, "projects");
  mkdirSync(shoot, { recursive: true });
  writeFileSync(join(shoot, "B001.mov"), Buffer.alloc(256 * 1024, 3));
  writeFileSync(single, "a file named on its own");
  for (const dir of [out, reports, projects]) mkdirSync(dir, { recursive: true });

  it("adds typed sources after the program checked each and copies them", async () => {
    const { browser, page } = journey;
    await page.getByRole("link", { name: "文件拷贝" }).click();
    await page.getByRole("heading", { name: "文件拷贝", level: 1 }).waitFor();
    await page.getByRole("button", { name: "选择文件", exact: true }).click();
    const field = page.getByRole("textbox", { name: "源文件或文件夹路径（每行一个）" });
    await field.waitFor();

    // A missing path is refused by the program, names its line, and nothing is added.
    await fillField(field, `${shoot}\n${join(scratch, "in", "missing")}`);
    await page.getByRole("button", { name: "添加 2 个路径" }).click();
    const refusal = page.getByRole("alert").filter({ hasText: "missing" });
    await refusal.waitFor();
    await browser.screenshot("headless-typed-sources");
    assert.equal(await page.locator(".transfer-sources li").count(), 0, "a refused list adds nothing");

    // A folder and a plain file both pass.
    await fillField(field, `${shoot}\n${single}\n`);
    await page.getByRole("button", { name: "添加 2 个路径" }).click();
    await page.locator(".transfer-sources").getByText("DAY02").waitFor();
    await page.locator(".transfer-sources").getByText("notes.txt").waitFor();
    assert.equal(await field.count(), 0, "the typed field closes once its paths are added");

    await fillField(page.getByRole("textbox", { name: "目的地 1" }), out);
    const start = page.getByRole("button", { name: "开始拷贝" });
    await eventually(() => start.isEnabled(), Boolean, { what: "a current preview without blockers" });
    await start.click();
    await eventually(() => existsSync(join(out, "DAY02", "B001.mov")) && existsSync(join(out, "notes.txt")), Boolean, {
      what: "both typed sources copied",
    });
    await page.locator(".transfer-task.is-done").first().waitFor();
  });

  it("exports a report to a typed file path that starts from the suggested name in the work disk's folder", async () => {
    const { browser, page } = journey;
    const setWorkDir = (dir) =>
      page.evaluate(async (folder) => {
        const invoke = window.__KELVARIN__.invoke;
        const stored = await invoke("plugin:store|get", { path: "settings.json", key: "app" });
        await invoke("plugin:store|set", { path: "settings.json", key: "app", value: { ...(stored.value ?? {}), workDir: folder } });
        await invoke("plugin:store|save", { path: "settings.json" });
      }, dir);
    await setWorkDir(reports);
    await page.getByRole("button", { name: "报告", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "拷贝报告" }).waitFor();
    const exportAll = dialog.getByRole("button", { name: "导出所选", exact: true });
    await exportAll.waitFor();
    assert.equal(await exportAll.isDisabled(), true, "nothing selected: no count of zero, nothing to export");

    await dialog.getByRole("button", { name: "全选" }).click();
    await dialog.getByRole("button", { name: "导出所选 1 份" }).click();
    const path = dialog.getByRole("textbox", { name: "报告文件路径" });
    await path.waitFor();
    const offered = await path.inputValue();
    assert.equal(dirname(offered), reports, "the path starts in the work disk's folder");
    const suggested = basename(offered);
    assert.match(suggested, /\.pdf$/, "the suggested file name is offered");
    assert.equal(await path.evaluate((input) => input === document.activeElement && input.selectionStart === 0), true);
    await browser.screenshot("headless-report-path");

    // A name without a folder is refused by the program and the field stays for mending.
    await fillField(path, suggested);
    await dialog.getByRole("button", { name: "保存报告" }).click();
    await dialog.getByRole("alert").waitFor();
    await fillField(path, offered);
    await dialog.getByRole("button", { name: "保存报告" }).click();
    await dialog.getByText("报告已保存：").waitFor();
    assert.equal(existsSync(join(reports, suggested)), true, "the report is written where typed");
    assert.equal(await path.count(), 0);
    await dialog.getByRole("button", { name: "关闭" }).click();
    await dialog.waitFor({ state: "hidden" });
    await setWorkDir("");
  });

  it("creates a project with the keyboard alone and shows its folder's path", async () => {
    const { program, browser, page } = journey;
    await page.getByRole("link", { name: "项目" }).first().click();
    const { dialog, name } = await openNewProjectDialog(page);
    await page.keyboard.type("Headless Day");

    // Tab reaches the location's button, its typed path, Cancel and Create, and wraps.
    const reached = new Set();
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press("Tab");
      const text = await page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
      reached.add(text);
      if (text === "选择") {
        await page.keyboard.press("Enter");
        await waitForCaret(dialog.getByLabel("存放位置的文件夹路径"));
        await page.keyboard.type(projects);
        await page.keyboard.press("Enter");
        await dialog.getByLabel("存放位置的文件夹路径").waitFor({ state: "hidden" });
      }
    }
    assert.ok(reached.has("取消"), `Tab reaches Cancel (reached: ${[...reached].join(" | ")})`);
    assert.ok(reached.has("创建项目"), "Tab reaches Create");

    await name.focus();
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "hidden" });
    const rows = await eventually(
      () => querySql(program, "SELECT root_path FROM projects WHERE name = 'Headless Day'").split("\n").filter(Boolean),
      (found) => found.length === 1,
      { what: "the project created from the keyboard" },
    );
    assert.ok(rows[0].startsWith(projects), "the project lies in the typed folder");

    // Opening its folder shows the path, as no file manager shows anything here.
    await page.getByText("Headless Day").first().click();
    await page.getByRole("button", { name: "打开文件夹" }).click();
    const shown = page.getByRole("group", { name: "文件位置" });
    await shown.getByText(rows[0], { exact: true }).waitFor();
    await shown.getByRole("button", { name: "复制路径 · 文件位置" }).waitFor();
    await browser.screenshot("headless-project-folder");
  });
});
