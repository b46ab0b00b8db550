import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { eventually } from "./support/browser.mjs";
import { catalogue } from "./support/catalogue.mjs";
import { programJourney } from "./support/programJourney.mjs";

// Task snapshots as the program sends them, for the events this journey emits itself.
const kSnapshots = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../test/fixtures/task-snapshots.json"), "utf8"),
);

// The reports dialog against the program's real report commands: card-copy sessions are written
// into the catalogue as finished copies leave them, and the exports go through the save dialog
// seam to real files.
describe("the reports dialog", () => {
  const journey = programJourney({ open: "launch" });
  const { sql } = journey;
  let outDir;

  const report = (id, state, extra = {}) => ({
    schemaVersion: 1,
    revision: 1,
    key: `cardCopy:${id}`,
    taskType: "cardCopy",
    attemptId: id,
    projectId: "p-harbour",
    projectName: "Harbour Lights",
    sourceLabel: `${id.toUpperCase()} · CAM A`,
    state,
    createdAt: "2026-03-01T20:15:04+08:00",
    sourceFiles: 148,
    sourceBytes: 254861094912,
    verifyMode: "full",
    destinations: [
      { label: "Work", path: "/media/dit/RAID/A001", state: "done", verification: "passed", copiedFiles: 148 },
      { label: "Backup", path: "/media/dit/SHUTTLE/A001", state, verification: state === "done" ? "passed" : "failed" },
    ],
    failures: state === "failed" ? [{ path: "CLIP/A001C037.MXF", destination: "Backup", reason: "xxHash64 mismatch", category: "material" }] : [],
    mhlPaths: ["/media/dit/RAID/A001.mhl"],
    warnings: [],
    ...extra,
  });
  const insertSession = (id, state) =>
    sql(
      `INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status, report_json)
       VALUES ('${id}', 'p-harbour', 'card-${id}', '${id}', 'CAM A', '2026-03-01T20:15:04+08:00', 'full', '${state}',
               '${JSON.stringify(report(id, state)).replaceAll("'", "''")}')`,
    );
  const queueSavePath = (path) =>
    journey.page.evaluate(async (answer) => {
      const token = sessionStorage.getItem("kelvarin.bridge-token");
      await fetch("/test/dialog/answers", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Kelvarin-Token": token },
        body: JSON.stringify({ answers: [answer] }),
      });
    }, path);

  before(async () => {
    const { program } = journey;
    const { insertProject, ready } = catalogue(program);
    await ready();
    insertProject({ id: "p-harbour", name: "Harbour Lights", createdAt: "2026-03-01T08:00:00Z" });
    insertSession("a001", "failed");
    insertSession("a002", "done");
    insertSession("a003", "copying");
    outDir = join(program.dataDir, "exports");
    mkdirSync(outDir, { recursive: true });
  });

  const dialog = () => journey.page.getByRole("dialog", { name: "拷卡报告" });
  const rows = () => dialog().locator("li.reports-row");
  // Closes the open dialog and opens the one a route names for a002: it shows highlighted and chosen.
  const openRoutedA002 = async () => {
    const { program, page } = journey;
    await dialog().getByRole("button", { name: "关闭" }).click();
    await dialog().waitFor({ state: "detached" });
    await page.goto(`${program.origin}/index.html#/ingest?report=${encodeURIComponent("cardCopy:a002")}`);
    await dialog().waitFor();
    const highlighted = dialog().locator("li.reports-row.is-highlighted");
    await highlighted.waitFor();
    assert.match(await highlighted.getByRole("checkbox").getAttribute("aria-label"), /a002$/);
    assert.equal(await highlighted.getByRole("checkbox").isChecked(), true);
  };

  it("lists the card copies of the catalogue and filters them by result", async () => {
    const { program, browser, page } = journey;
    await page.goto(`${program.origin}/index.html#/ingest`);
    await page.getByRole("button", { name: "拷卡报告", exact: true }).click();
    await dialog().waitFor();
    await eventually(() => rows().count(), (n) => n === 3, { what: "three card copies" });
    assert.match(await dialog().getByText(/共 3 条/).textContent(), /3/);

    const row = (id) => rows().filter({ has: page.getByRole("checkbox", { name: new RegExp(`${id}$`) }) });
    const running = row("a003");
    assert.equal(await running.getByRole("checkbox").isDisabled(), true, "a running copy cannot be chosen");
    assert.equal(await running.getByRole("button").count(), 0, "nor exported alone");

    await dialog().getByLabel("结果").selectOption("failed");
    await eventually(() => rows().count(), (n) => n === 1, { what: "only the failed copy" });
    assert.equal(await row("a001").count(), 1);
    await dialog().getByLabel("结果").selectOption("");
    await eventually(() => rows().count(), (n) => n === 3, { what: "all copies again" });
    await browser.screenshot("reports-dialog");
  });

  it("exports the chosen ended copies as HTML and as PDF through the save dialog", async () => {
    const { browser, page } = journey;
    await dialog().getByRole("button", { name: "全选" }).click();
    const exportButton = dialog().getByRole("button", { name: "导出所选 2 份" });
    await exportButton.waitFor();

    const htmlPath = join(outDir, "harbour.html");
    await dialog().getByLabel("格式").selectOption("html");
    await queueSavePath(htmlPath);
    await exportButton.click();
    await dialog().getByRole("button", { name: htmlPath }).waitFor();
    const html = readFileSync(htmlPath, "utf8");
    assert.match(html, /^<!doctype html><html lang="zh-CN">/);
    assert.match(html, /Harbour Lights · 任务报告/);
    assert.match(html, /相机卡拷贝 · a001/);

    const pdfPath = join(outDir, "harbour.pdf");
    await dialog().getByLabel("格式").selectOption("pdf");
    await queueSavePath(pdfPath);
    await exportButton.click();
    await dialog().getByRole("button", { name: pdfPath }).waitFor();
    assert.ok(existsSync(pdfPath));
    const text = execFileSync("pdftotext", [pdfPath, "-"], { encoding: "utf8" });
    assert.match(text, /Harbour Lights · 任务报告/);
    assert.match(text, /xxHash64 mismatch|失败详情已隐藏/);
    await browser.screenshot("reports-exported");

    // The same name again is refused, and the first file stays as it was.
    await queueSavePath(pdfPath);
    await exportButton.click();
    await dialog().getByRole("alert").filter({ hasText: "报告文件已存在，请选择新文件名" }).waitFor();

    // A cancelled save dialog writes nothing and says nothing.
    await queueSavePath(null);
    await dialog().getByRole("button", { name: /导出 Harbour Lights/ }).first().click();
    await page.waitForTimeout(300);
    assert.deepEqual(execFileSync("ls", [outDir], { encoding: "utf8" }).trim().split("\n"), ["harbour.html", "harbour.pdf"]);
  });

  it("saves on the first press where the program has no save dialog and no work disk is set", async () => {
    const { program } = journey;
    // No answer queued: the seam answers as a program without a window does. This HOME names no
    // download folder, so the path starts in HOME itself.
    await dialog().getByRole("button", { name: /导出 Harbour Lights/ }).first().click();
    const typed = dialog().getByLabel("报告文件路径");
    await typed.waitFor();
    const prefilled = await typed.inputValue();
    const home = join(program.root, "home");
    assert.ok(prefilled.startsWith(`${home}/`) && !prefilled.slice(home.length + 1).includes("/") && prefilled.endsWith(".pdf"), prefilled);
    await dialog().getByRole("button", { name: "保存报告" }).click();
    await dialog().getByRole("button", { name: prefilled }).waitFor();
    assert.ok(existsSync(prefilled));
  });

  it("opens on the record a route names, selected and highlighted", async () => {
    const { page } = journey;
    await openRoutedA002();
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "detached" });
    assert.doesNotMatch(page.url(), /report=/);
  });

  it("leads from a finished copy's toast to its report", async () => {
    const { program, page } = journey;
    await page.goto(`${program.origin}/index.html#/projects`);
    const emit = (state) =>
      page.evaluate(async (payload) => {
        const token = sessionStorage.getItem("kelvarin.bridge-token");
        await fetch("/test/emit", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Kelvarin-Token": token },
          body: JSON.stringify({ event: "task://state", payload }),
        });
      }, { ...kSnapshots[state], id: "a002", projectId: "p-harbour", projectName: "Harbour Lights", cardLabel: "A002" });
    // Announced only away from the card page, and only for a copy the page saw running.
    await page.locator(".dash-heading").waitFor();
    await emit("copying");
    await page.locator('.nav-ring[aria-label*="A002"]').waitFor();
    await emit("done");
    const toast = page.locator("aside.task-toast");
    await toast.waitFor();
    await toast.getByRole("button", { name: /^报告 — / }).click();
    await dialog().waitFor();
    assert.match(decodeURIComponent(page.url()), /#\/ingest\?report=cardCopy:a002/);
    await dialog().locator("li.reports-row.is-highlighted").waitFor();
  });

  it("reads a long list a page at a time, selects every match across pages and lists a damaged record", async () => {
    const { program, browser, page } = journey;
    // 250 newer copies in one statement (the first still running), and one whose record is damaged.
    const template = JSON.stringify(report("@ID@", "done", { createdAt: "2026-03-02T09:00:00+08:00" })).replaceAll("'", "''");
    sql(
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249)
       INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status, report_json)
       SELECT printf('b%03d', i), 'p-harbour', 'card', 'B', 'CAM A', '2026-03-02T09:00:00+08:00', 'full',
              CASE i WHEN 0 THEN 'copying' ELSE 'done' END,
              replace(replace('${template}', '@ID@', printf('b%03d', i)), '"state":"done"',
                      CASE i WHEN 0 THEN '"state":"copying"' ELSE '"state":"done"' END)
       FROM n`,
    );
    sql(
      `INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status, report_json)
       VALUES ('bad1', 'p-harbour', 'card', 'C', 'CAM A', '2026-03-03T09:00:00+08:00', 'full', 'done', '{"schemaVersion":')`,
    );
    await page.goto(`${program.origin}/index.html#/ingest`);
    await page.getByRole("button", { name: "拷卡报告", exact: true }).click();
    await dialog().waitFor();
    await dialog().getByText("共 254 条").waitFor();
    await eventually(() => rows().count(), (n) => n === 100, { what: "the first page of 100 copies" });
    const damaged = rows().first();
    assert.match(await damaged.getByRole("checkbox").getAttribute("aria-label"), /bad1$/);
    assert.equal(await damaged.getByRole("checkbox").isDisabled(), true, "a damaged record cannot be exported");
    // It says under its id that it cannot be read and why, instead of passing for a copy with no recorded result.
    await damaged.getByText("记录无法读取", { exact: true }).waitFor();
    await damaged.getByText(/^bad1 · 诊断信息：.*parse error/).waitFor();
    await browser.screenshot("reports-unreadable");

    await dialog().getByRole("button", { name: "加载更多" }).click();
    await eventually(() => rows().count(), (n) => n === 200, { what: "a second page" });

    // Every ended match: 249 of the new copies and the two older ended ones, most not loaded.
    await dialog().getByRole("button", { name: "全选" }).click();
    await dialog().getByRole("button", { name: "导出所选 251 份" }).waitFor();
    await browser.screenshot("reports-paged");
    await dialog().getByRole("button", { name: "刷新" }).click();
    await eventually(() => rows().count(), (n) => n === 100, { what: "the first page again" });
    await dialog().getByRole("button", { name: "导出所选 251 份" }).waitFor();

    // A record far down the list opens loaded, highlighted and chosen.
    await openRoutedA002();
    assert.equal(await rows().count(), 254, "every page up to the record, which is among the last");
  });

  it("says a copy's built-in camera slot in the page's language", async () => {
    const { program, browser, page } = journey;
    const copy = report("c001", "done", { sourceLabel: "C001 · A机 · R01", createdAt: "2026-03-04T09:00:00+08:00" });
    sql(
      `INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status, report_json)
       VALUES ('c001', 'p-harbour', 'card-c001', 'C001', 'A机', '2026-03-04T09:00:00+08:00', 'full', 'done',
               '${JSON.stringify(copy).replaceAll("'", "''")}')`,
    );
    await page.evaluate(() => localStorage.setItem("app-lang", "en"));
    await page.goto(`${program.origin}/index.html#/ingest`);
    await page.reload();
    await page.getByRole("button", { name: "Card Copy Reports", exact: true }).click();
    const english = page.getByRole("dialog", { name: "Card Copy Reports" });
    const row = english.locator("li.reports-row").first();
    await row.getByText("C001 · Cam A · R01", { exact: true }).waitFor();
    assert.doesNotMatch(await english.textContent(), /A机/);
    await browser.screenshot("reports-slot-english");
    await page.evaluate(() => localStorage.setItem("app-lang", "zh-CN"));
  });
});
