import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { eventually, fillField } from "./support/browser.mjs";
import { writeDiskFacts } from "./support/disk_facts.mjs";
import { seriousViolations } from "./support/axe.mjs";
import { dropOn, fileCopyJourney } from "./support/fileCopy.mjs";
import { createProject } from "./support/projects.mjs";

// A person's journey through file transfers: a folder dropped on the window is copied to two
// destinations and followed to done; assets dropped on the import dialog land in the project's
// folders.
describe("file copy and asset import", () => {
  const journey = fileCopyJourney({ prefix: "kelvarin-e2e-transfer-", env: () => ({ KELVARIN_TEST_DISK_FACTS_ROOT: facts }) });
  const { scratch, sql } = journey;
  const facts = writeDiskFacts(join(scratch, "facts"));
  const shoot = join(scratch, "in", "DAY01");
  const first = join(scratch, "out-a");
  const second = join(scratch, "out-b");
  const work = join(scratch, "work");
  const files = {
    "A001.mov": Buffer.alloc(3 * 1024 * 1024, 7),
    "audio/ZOOM0001.wav": Buffer.from("RIFF and some sound"),
    ".hidden": Buffer.from("kept like any other file"),
  };
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(join(shoot, name, ".."), { recursive: true });
    writeFileSync(join(shoot, name), bytes);
  }
  for (const dir of [first, second, work]) mkdirSync(dir, { recursive: true });

  const drop = (paths) => dropOn(journey.page, paths);

  it("copies a dropped folder to two destinations and shows it done", async () => {
    const { browser, page } = journey;
    await page.getByText("拖入文件或文件夹").waitFor();
    await drop([shoot, shoot]);
    await page.locator(".transfer-sources").getByText("DAY01").waitFor();
    assert.equal(await page.locator(".transfer-sources li").count(), 1, "a path dropped twice is kept once");

    await page.getByText("请补全目的地").waitFor();
    await fillField(page.getByRole("textbox", { name: "目的地 1" }), first);
    await page.getByRole("button", { name: "添加目的地" }).click();
    await fillField(page.getByRole("textbox", { name: "目的地 2" }), second);
    const start = page.getByRole("button", { name: "开始拷贝" });
    await eventually(() => start.isEnabled(), Boolean, { what: "a current preview without blockers" });
    await page.getByText(/^剩余 .+ · 需要 .+$/).first().waitFor();
    await browser.screenshot("file-copy-planned");
    await start.click();

    const card = page.locator(".transfer-task").first();
    await card.waitFor();
    await card.locator(".transfer-task-state", { hasText: "已完成" }).waitFor();
    assert.match(await card.textContent(), /100%/);
    assert.match(await card.textContent(), /3 \/ 3 个文件/);
    // Each destination is led by its number, whatever its folder is called.
    assert.deepEqual(await card.locator(".transfer-task-destinations strong").allTextContents(), ["目的地 1", "目的地 2"]);
    await browser.screenshot("file-copy-done");
    assert.deepEqual(await seriousViolations(page), []);
    for (const root of [first, second])
      for (const [name, bytes] of Object.entries(files))
        assert.ok(readFileSync(join(root, "DAY01", name)).equals(bytes), `${root}/DAY01/${name}`);

    // Done: the form no longer offers the same copy again; the destinations stay for the next.
    await page.getByText("拖入文件或文件夹").waitFor();
    assert.equal(await page.locator(".transfer-sources li").count(), 0, "the copied sources are cleared");
    assert.equal(await page.getByRole("textbox", { name: "目的地 2" }).inputValue(), second);

    // The same folder dropped again: the next preview is new and places it beside the first copy.
    await drop([shoot]);
    await eventually(() => start.isEnabled(), Boolean, { what: "a fresh preview of the folder dropped again" });
    await page.getByRole("button", { name: /文件明细/ }).click();
    await page.locator(".transfer-entries").getByText("DAY01 (2)").waitFor();
    assert.deepEqual(browser.seen.pageErrors, []);
  });

  it("shows the page in English", async () => {
    const { browser, page } = journey;
    await page.getByRole("link", { name: "设置" }).click();
    await page.getByRole("radio", { name: "English" }).click();
    await page.getByRole("link", { name: "File Copy" }).click();
    await page.getByRole("heading", { name: "File Copy", level: 1 }).waitFor();
    await page.locator(".transfer-task-state", { hasText: "Done" }).first().waitFor();
    await browser.screenshot("file-copy-english");
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("radio", { name: "简体中文" }).click();
  });

  it("imports assets into a project and shows them in its folders", async () => {
    const { program, browser, page } = journey;
    const created = await createProject(page, { name: "素材导入", shootDate: "2026-03-02", parentDir: work });
    const id = created.id ?? created;
    const rootPath = sql(`SELECT root_path FROM projects WHERE id = '${id}'`);
    const assets = join(scratch, "assets");
    mkdirSync(assets, { recursive: true });
    writeFileSync(join(assets, "Logo_Final.png"), "png bytes");
    writeFileSync(join(assets, "grade.cube"), "LUT_3D_SIZE 2");

    await page.goto(`${program.origin}/index.html#/projects/${id}`);
    await page.getByRole("button", { name: "导入项目素材" }).click();
    const dialog = page.getByRole("dialog", { name: "导入项目素材" });
    await dialog.waitFor();
    await drop([join(assets, "Logo_Final.png"), join(assets, "grade.cube")]);
    await dialog.getByRole("combobox", { name: "类别 · Logo_Final.png" }).waitFor();
    assert.equal(await dialog.getByRole("combobox", { name: "类别 · Logo_Final.png" }).inputValue(), "logo");
    assert.equal(await dialog.getByRole("combobox", { name: "类别 · grade.cube" }).inputValue(), "lut");
    await browser.screenshot("asset-import-dialog");
    assert.deepEqual(await seriousViolations(page), []);
    const start = dialog.getByRole("button", { name: "开始导入" });
    await eventually(() => start.isEnabled(), Boolean, { what: "an import preview without blockers" });
    await start.click();
    await dialog.waitFor({ state: "detached" });

    await page.locator(".transfer-task-state", { hasText: "已完成" }).first().waitFor();
    const placed = (name) =>
      execFileSync("find", [rootPath, "-name", name, "-type", "f"], { encoding: "utf8" }).trim().split("\n").filter(Boolean);
    await eventually(() => placed("Logo_Final.png"), (found) => found.length === 1, { what: "the logo in the project" });
    assert.equal(placed("grade.cube").length, 1);
    assert.equal(readFileSync(placed("Logo_Final.png")[0], "utf8"), "png bytes");
    assert.ok(existsSync(rootPath) && readdirSync(rootPath).length > 0);
    // The project's folder choices are remembered for its next import.
    assert.equal(sql(`SELECT count(*) FROM transfer_asset_mappings WHERE project_id = '${id}'`), "1");
    await page.reload();
    await page.getByTestId("folder-tree").waitFor();
    await browser.screenshot("asset-import-done");

    // A folder of the user's choosing for logos, and a file from inside the project itself.
    writeFileSync(join(assets, "logo_alt.png"), "alt");
    writeFileSync(join(rootPath, "inside.png"), "inside");
    await page.getByRole("button", { name: "导入项目素材" }).click();
    await dialog.waitFor();
    await drop([join(assets, "logo_alt.png"), join(rootPath, "inside.png")]);
    await dialog.getByText("来源与目的地、各目的地之间不能互相包含或重复。").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "开始导入" }).isEnabled(), false);
    await dialog.getByRole("button", { name: "管理素材来源" }).click();
    await dialog.getByRole("button", { name: "移除 " + join(rootPath, "inside.png") }).click();
    await dialog.getByRole("button", { name: "导入选项" }).click();
    await dialog.getByRole("button", { name: "目录映射" }).click();
    await fillField(dialog.getByRole("textbox", { name: "目录映射 · 标志" }), "品牌/标志");
    await dialog.getByText("品牌/标志/logo_alt.png", { exact: true }).waitFor();
    await browser.screenshot("asset-import-mapping");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(browser.seen.pageErrors, []);
  });

  // Files no rule places and empty folders go to the project's folder for other assets, which a
  // new project of the video preset does not have yet: the import makes it.
  it("imports a folder of unplaced files and a tree with an empty folder into a new project and shows them done", async () => {
    const { program, browser, page } = journey;
    const created = await createProject(page, { name: "其他素材", shootDate: "2026-03-03", parentDir: work });
    const id = created.id ?? created;
    const rootPath = sql(`SELECT root_path FROM projects WHERE id = '${id}'`);
    const misc = join(scratch, "unplaced", "misc");
    const tree = join(scratch, "unplaced", "tree");
    mkdirSync(misc, { recursive: true });
    writeFileSync(join(misc, "take.MOV"), "take");
    writeFileSync(join(misc, "data.bin"), "data");
    mkdirSync(join(tree, "deep", "hollow"), { recursive: true });
    mkdirSync(join(tree, "empty"), { recursive: true });
    writeFileSync(join(tree, "deep", "notes.bin"), "notes");

    await page.goto(`${program.origin}/index.html#/projects/${id}`);
    await page.getByRole("button", { name: "导入项目素材" }).click();
    const dialog = page.getByRole("dialog", { name: "导入项目素材" });
    await dialog.waitFor();
    await drop([misc, tree]);
    for (const name of ["misc", "tree"]) {
      const category = dialog.getByRole("combobox", { name: `类别 · ${name}` });
      await category.waitFor();
      assert.equal(await category.inputValue(), "other", name);
    }
    const start = dialog.getByRole("button", { name: "开始导入" });
    await eventually(() => start.isEnabled(), Boolean, { what: "an import preview without blockers" });
    await start.click();
    await dialog.waitFor({ state: "detached" });

    const card = page.locator(".transfer-task").first();
    await card.locator(".transfer-task-state", { hasText: "已完成" }).waitFor();
    assert.match(await card.textContent(), /100%/);
    assert.match(await card.textContent(), /3 \/ 3 个文件/);
    await browser.screenshot("asset-import-other-done");
    const found = (name, type) =>
      execFileSync("find", [rootPath, "-name", name, "-type", type], { encoding: "utf8" }).trim().split("\n").filter(Boolean);
    for (const name of ["take.MOV", "data.bin", "notes.bin"]) assert.equal(found(name, "f").length, 1, name);
    for (const name of ["hollow", "empty"]) assert.equal(found(name, "d").length, 1, name);
    assert.equal(readFileSync(found("notes.bin", "f")[0], "utf8"), "notes");
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});

// A copy held by the program's test point once its first batch is published, so the page is seen
// while the copy is under way: its speed and time left, then done once the point lets it go.
describe("a file copy under way", () => {
  const journey = fileCopyJourney({
    prefix: "kelvarin-e2e-transfer-held-",
    env: () => ({ KELVARIN_TEST_DISK_FACTS_ROOT: facts, KELVARIN_TEST_POINT: "batch-published:1", KELVARIN_TEST_POINT_RELEASE: release }),
    holds: () => [release],
  });
  const { scratch } = journey;
  const facts = writeDiskFacts(join(scratch, "facts"));
  const shoot = join(scratch, "in", "DAY02");
  const out = join(scratch, "out");
  const release = join(scratch, "release");
  mkdirSync(shoot, { recursive: true });
  mkdirSync(out, { recursive: true });
  // More than one batch (a batch holds at most 64 MiB, and is published at once): the first one's
  // bytes are counted before the copy is held, and the second one's are still to come.
  for (let i = 0; i < 80; i += 1) writeFileSync(join(shoot, `B${String(i).padStart(4, "0")}.jpg`), Buffer.alloc(1024 * 1024, i));
  writeFileSync(release, "held");

  it("shows the speed and the time left while the copy runs, and neither once it is done", async () => {
    const { program, browser, page } = journey;
    await dropOn(page, [shoot]);
    await fillField(page.getByRole("textbox", { name: "目的地 1" }), out);
    const start = page.getByRole("button", { name: "开始拷贝" });
    await eventually(() => start.isEnabled(), Boolean, { what: "a current preview without blockers" });
    await start.click();
    await program.waitForTestPoint("batch-published 1");

    const card = page.locator(".transfer-task").first();
    const rate = card.locator(".transfer-task-rate");
    await rate.waitFor();
    assert.match(await rate.textContent(), /^[\d.]+ [KMG]?B\/s · 预计还需 .+$/);
    assert.match(await card.locator(".transfer-task-state").textContent(), /正在拷贝/);
    // Held between its two batches, the copy has written 64 of its 80 files: the destination's row
    // shows them as the task's does, not the one file written last.
    await card.locator(".transfer-task-percent", { hasText: /^80%$/ }).waitFor();
    await card.locator(".transfer-task-destinations li", { hasText: "正在拷贝 · 80%" }).waitFor();
    await browser.screenshot("file-copy-under-way");

    rmSync(release);
    await card.locator(".transfer-task-state", { hasText: "已完成" }).waitFor();
    assert.equal(await rate.count(), 0, "no speed once the copy is done");
    assert.equal(readdirSync(join(out, "DAY02")).length, 80);
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});

// Copies and imports of a few hundred small files send snapshots faster than the page renders:
// the pages that list them (the file-copy page, the project page) follow every one without an
// error in the console.
describe("transfers of many small files", () => {
  const journey = fileCopyJourney({ prefix: "kelvarin-e2e-transfer-many-", env: () => ({ KELVARIN_TEST_DISK_FACTS_ROOT: facts }) });
  const { scratch } = journey;
  const facts = writeDiskFacts(join(scratch, "facts"));
  const shoot = join(scratch, "in", "DAY04");
  const assets = join(scratch, "assets");
  const out = join(scratch, "out");
  const work = join(scratch, "work");
  for (const dir of [shoot, assets, out, work]) mkdirSync(dir, { recursive: true });
  for (let i = 0; i < 400; i += 1) {
    writeFileSync(join(shoot, `S${String(i).padStart(3, "0")}.jpg`), Buffer.alloc(4096, i));
    writeFileSync(join(assets, `still_${String(i).padStart(3, "0")}.png`), Buffer.alloc(2048, i));
  }
  const run = (command, req) =>
    journey.page.evaluate(
      async ([plan, start, request]) => {
        const invoke = window.__KELVARIN__.invoke;
        const preview = await invoke(plan, { req: request });
        return invoke(start, { previewId: preview.previewId });
      },
      [...command, req],
    );

  it("follows a copy on the file-copy page and an import on the project page without a console error", async () => {
    const { program, browser, page } = journey;
    const copy = await run(["plan_file_copy", "start_file_copy"], { sources: [shoot], destinations: [out], verify: "quick" });
    await page.locator(`.transfer-task[data-task-id="${copy}"] .transfer-task-state`, { hasText: "已完成" }).waitFor();

    const project = await createProject(page, { name: "大量素材", parentDir: work });
    await page.goto(`${program.origin}/index.html#/projects/${project.id}`);
    await page.getByRole("button", { name: "导入项目素材" }).waitFor();
    const imported = await run(["plan_asset_import", "start_asset_import"], { sources: [assets], destinations: [], projectId: project.id, verify: "quick" });
    await page.locator(`.transfer-task[data-task-id="${imported}"] .transfer-task-state`, { hasText: "已完成" }).waitFor();
    assert.deepEqual(browser.seen.consoleErrors, []);
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});

// A task whose stored record no longer reads: the program starts, lists it under its id as a
// record it cannot read, in the chosen language, offers nothing to do with it, and leaves it as
// stored; the healthy task beside it is shown as usual.
describe("a transfer task whose stored record cannot be read", () => {
  const journey = fileCopyJourney({ prefix: "kelvarin-e2e-transfer-damaged-", env: () => env });
  const { scratch, sql } = journey;
  const facts = writeDiskFacts(join(scratch, "facts"));
  const shoot = join(scratch, "in", "DAY03");
  const out = join(scratch, "out");
  mkdirSync(shoot, { recursive: true });
  mkdirSync(out, { recursive: true });
  writeFileSync(join(shoot, "C001.wav"), Buffer.from("a short take"));
  const damaged = "t-damaged-0001";
  const env = { KELVARIN_TEST_DISK_FACTS_ROOT: facts };

  it("lists it as unreadable under its id in Chinese and in English, with nothing to act on", async () => {
    let { program, browser, page } = journey;
    await dropOn(page, [shoot]);
    await fillField(page.getByRole("textbox", { name: "目的地 1" }), out);
    const start = page.getByRole("button", { name: "开始拷贝" });
    await eventually(() => start.isEnabled(), Boolean, { what: "a current preview without blockers" });
    await start.click();
    await page.locator(".transfer-task-state", { hasText: "已完成" }).waitFor();
    // Cut short, as a write torn by a crash of an older build would have left it.
    sql(`INSERT INTO transfer_tasks (id, record_json) VALUES ('${damaged}', '{"plan":{"sources":')`);
    const stored = sql(`SELECT quote(record_json) FROM transfer_tasks WHERE id = '${damaged}'`);
    await browser.close();
    await program.kill();
    await journey.launch(env, { root: program.root });
    ({ program, browser, page } = journey);
    await page.getByRole("link", { name: "文件拷贝" }).click();

    const card = page.locator(`.transfer-task[data-task-id="${damaged}"]`);
    await card.getByText(`任务 ${damaged}`, { exact: true }).waitFor();
    await card.locator(".transfer-task-state", { hasText: "记录无法读取" }).waitFor();
    await card.getByText("这条任务的记录无法读取，已原样保留，不能在这里继续或重试。").waitFor();
    await card.getByText(/^诊断信息：.*parse error/).waitFor();
    assert.equal(await card.getByRole("button").count(), 0, "nothing can be done with a record that cannot be read");
    assert.equal(await card.getByRole("progressbar").count(), 0, "its progress is not known");
    assert.doesNotMatch(await card.textContent(), /未完成|已完成|%/, "it is not shown as a copy that ended");
    await page.locator(".transfer-task-state", { hasText: "已完成" }).waitFor();
    await card.scrollIntoViewIfNeeded();
    await browser.screenshot("file-copy-unreadable-chinese");

    await page.getByRole("link", { name: "设置" }).click();
    await page.getByRole("radio", { name: "English" }).click();
    await page.getByRole("link", { name: "File Copy" }).click();
    await card.getByText(`Task ${damaged}`, { exact: true }).waitFor();
    await card.locator(".transfer-task-state", { hasText: "Record unreadable" }).waitFor();
    await card.getByText("This task's stored record could not be read. It is kept as it is and cannot be resumed or retried here.").waitFor();
    await card.getByText(/^Details: .*parse error/).waitFor();
    assert.doesNotMatch(await card.textContent(), /[\u4e00-\u9fff]/, "no Chinese on the English page");
    await card.scrollIntoViewIfNeeded();
    await browser.screenshot("file-copy-unreadable-english");
    assert.deepEqual(await seriousViolations(page), []);
    assert.deepEqual(browser.seen.pageErrors, []);
    assert.equal(sql(`SELECT quote(record_json) FROM transfer_tasks WHERE id = '${damaged}'`), stored);
  });
});
