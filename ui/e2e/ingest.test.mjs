import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { eventually, fillField } from "./support/browser.mjs";
import { addArchiveDisk, cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { activeProject, createProject } from "./support/projects.mjs";

// A card-like folder under the media root is a card of its own removable disk: the ingest page
// plans it into a project with the settings' options (dual backup on, so a backup folder on a
// second disk is chosen first), starts the copy, follows it and ends with the files and reports
// on both disks.
describe("card ingest", () => {
  const journey = programJourney({
    prefix: "kelvarin-e2e-ingest-",
    env: () => seams,
  });
  const { scratch, sql } = journey;
  const { card, facts, seams } = cardReader(scratch);
  const work = join(scratch, "work");
  const backupDisk = join(scratch, "backup-disk");
  const backup = join(backupDisk, "day1");
  mkdirSync(work);
  mkdirSync(backup, { recursive: true });
  addArchiveDisk(facts, backupDisk);

  it("plans a card, starts the copy, follows it and ends done with files and reports", async () => {
    const { program, browser, page } = journey;
    await createProject(page, { name: "夜景", parentDir: work });
    const { rootPath } = await activeProject(program);

    // The card appears whole (written aside, then moved in): a Sony-like layout with a clip and
    // its sidecar shot on the project's day, and a photo of the next day.
    const staged = join(scratch, "staged");
    const clipDir = join(staged, "PRIVATE/M4ROOT/CLIP");
    mkdirSync(clipDir, { recursive: true });
    mkdirSync(join(staged, "DCIM/100MSDCF"), { recursive: true });
    const shootDay = new Date(2026, 2, 1, 12, 0);
    const nextDay = new Date(2026, 2, 2, 12, 0);
    for (const [path, body, when] of [
      [join(clipDir, "C0001.MP4"), Buffer.alloc(3 * 1024 * 1024, 7), shootDay],
      [join(clipDir, "C0001M01.XML"), "<xml/>", shootDay],
      [join(staged, "DCIM/100MSDCF/DSC00001.JPG"), Buffer.alloc(4096, 1), nextDay],
    ]) {
      writeFileSync(path, body);
      utimesSync(path, when, when);
    }
    renameSync(staged, card);

    await page.goto(program.launchAddress.replace(/launch\?.*$/, "index.html#/ingest"));
    await page.getByRole("heading", { name: /A001/ }).waitFor();
    const selection = page.getByTestId("copy-selection");
    await selection.getByText("先选择要拷入的项目").waitFor();
    await page.getByRole("button", { name: "拷入项目" }).click();
    await page.getByRole("option", { name: /夜景/ }).click();

    // The project's shoot day is chosen by default: the photo of the next day is left out.
    await selection.getByText("将拷贝 1 段素材 · 2 个文件 · 3.1 MB").waitFor();
    await selection.getByText("其他日期还有 1 个文件未选").waitFor();
    // Chosen dates: the card's days are offered; the next day alone is its photo.
    await page.getByRole("radio", { name: "自选日期" }).click();
    await page.getByRole("button", { name: /^2026-03-02/ }).click();
    await selection.getByText("将拷贝 1 段素材 · 1 个文件 · 4.1 KB").waitFor();
    await selection.getByText("其他日期还有 2 个文件未选").waitFor();
    await page.getByRole("radio", { name: "全部日期" }).click();
    await selection.getByText("将拷贝 2 段素材 · 3 个文件 · 3.1 MB").waitFor();
    assert.equal(await selection.getByText("其他日期还有").count(), 0);

    // Dual backup is on by default: the start leads to the backup chooser until a folder is set.
    const start = page.getByRole("button", { name: /开始拷贝/ });
    await page.getByText("已开启双备份，请先选择备份盘再开始拷贝。").waitFor();
    await start.click();
    const chooser = page.getByRole("button", { name: "选择备份盘" });
    assert.ok(await chooser.evaluate((node) => node === document.activeElement), "the start moved the focus to the chooser");
    assert.equal(sql("SELECT count(*) FROM copy_sessions"), "0");
    await chooser.click();
    await fillField(page.getByRole("textbox", { name: "备份盘的文件夹路径" }), backup);
    await page.getByRole("button", { name: "使用此文件夹" }).click();
    await page.getByText(backup, { exact: true }).waitFor();
    // The plan for the chosen backup folder writes two copies.
    await selection.getByText("将拷贝 2 段素材 · 3 个文件 · 3.1 MB").waitFor();
    await page.getByRole("button", { name: "开始拷贝 3.1 MB × 2" }).waitFor();
    // Ejecting needs a real card reader; this one is a folder, so the card stays.
    await page.getByRole("switch", { name: "校验通过后自动弹卡" }).click();
    await browser.screenshot("ingest-plan");

    await start.click();
    await page.getByRole("progressbar").or(page.getByTestId("copy-result")).first().waitFor();
    await page.getByTestId("copy-result").waitFor();
    const resultText = await page.getByTestId("copy-result").innerText();
    assert.match(resultText, /拷贝完成/, resultText);
    await page.getByTestId("copy-result").getByText("机位 A机 已全部落盘").waitFor();
    await page.getByTestId("copy-result").getByText("✓ 通过").waitFor();
    await browser.screenshot("ingest-result");
    const stored = JSON.parse(sql("SELECT request_json FROM copy_sessions"));
    assert.deepEqual(
      [stored.schemaVersion, stored.backupDir, stored.autoEject, stored.verify, stored.filterDates, stored.notifyDone],
      [2, backup, false, "quick", false, true],
    );
    const cardFolder = readdirSync(join(rootPath, "01_视频素材/A机")).find((name) => /^CARD_[0-9A-F]{16}$/.test(name));
    assert.ok(cardFolder, "each card gets a folder of its own below the route");

    const clip = join(rootPath, "01_视频素材/A机", cardFolder, "PRIVATE/M4ROOT/CLIP/C0001.MP4");
    assert.ok(existsSync(clip), "the clip is in the card's folder");
    assert.equal(readFileSync(clip).length, 3 * 1024 * 1024);
    const reports = join(rootPath, "07_项目文档/拷卡报告");
    const written = readdirSync(reports);
    assert.ok(written.some((name) => name.endsWith(".mhl")), `an MHL list in ${written}`);
    assert.ok(written.some((name) => name.endsWith(".html")), `an HTML report in ${written}`);
    assert.equal(sql("SELECT status, roll_name, file_count FROM copy_sessions"), "done||3");
    const backedUp = execFileSync("find", [backup, "-name", "C0001.MP4"], { encoding: "utf8" }).trim();
    assert.ok(backedUp, "the clip is on the backup disk");
    assert.deepEqual(readFileSync(backedUp), readFileSync(clip));

    // Without a file manager the written report and MHL lists are shown by their paths.
    const result = page.getByTestId("copy-result");
    await result.getByRole("button", { name: "查看报告" }).click();
    const shown = result.getByRole("group", { name: "文件位置" });
    const reportShown = await shown.locator("code").first().innerText();
    assert.ok(reportShown.startsWith(reports) && reportShown.endsWith(".html"), reportShown);
    assert.ok(existsSync(reportShown), "the shown report path is the written file");
    await result.getByRole("button", { name: "查看 MHL" }).click();
    await eventually(() => shown.locator("code").allInnerTexts(), (paths) => paths.length >= 1 && paths.every((p) => p.endsWith(".mhl")), {
      what: "the MHL paths shown",
    });

    // Where nothing can show a file the window shows the report itself, read by the program from
    // the file it wrote for this copy.
    await page.evaluate(async () => {
      const answer = await fetch("/test/opener/file-manager", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Kelvarin-Token": sessionStorage.getItem("kelvarin.bridge-token") },
        body: JSON.stringify({ available: false }),
      });
      if (!answer.ok) throw new Error(`file-manager seam: ${answer.status}`);
    });
    await result.getByRole("button", { name: "查看报告" }).click();
    await result.getByRole("button", { name: "在这里查看报告" }).click();
    const viewer = page.getByRole("dialog", { name: "拷卡报告" });
    await viewer.waitFor();
    const frame = page.frameLocator(".copy-report-frame");
    await frame.getByText("凯林 · 拷卡报告").waitFor();
    assert.equal(await viewer.locator("iframe").getAttribute("sandbox"), "", "the report runs nothing");
    assert.match(await frame.locator("body").innerText(), /A001/);
    await browser.screenshot("ingest-report-viewer");
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });

    // Another round with the same card: the page says it was copied and holds the start until
    // the user confirms; the files already copied are counted as skipped.
    await page.getByRole("button", { name: "再拷一张" }).click();
    const notice = page.getByText("这张卡已经拷过");
    await notice.waitFor();
    await page.getByRole("radio", { name: "全部日期" }).click();
    await page.getByText("3 个文件此前已拷过，将跳过").waitFor();
    assert.ok(await start.isDisabled(), "the start waits for the confirmation");
    await page.getByRole("button", { name: "仍要补拷" }).click();
    await notice.waitFor({ state: "detached" });
    assert.ok(await start.isEnabled());
    await eventually(() => start.evaluate((node) => node === document.activeElement), (focused) => focused, {
      what: "the focus on the start button",
    });
    assert.equal(sql("SELECT count(*) FROM copy_sessions"), "1");

    // A photo taken after the plan: the start is refused as stale and the page plans the card
    // again by itself, now with the new photo; nothing was queued.
    const added = join(card, "DCIM/100MSDCF/DSC00002.JPG");
    writeFileSync(added, Buffer.alloc(4096, 2));
    utimesSync(added, shootDay, shootDay);
    await start.click();
    await selection.getByText(/^将拷贝 3 段素材 · 4 个文件/).waitFor();
    await page.getByText("3 个文件此前已拷过，将跳过").waitFor();
    assert.equal(sql("SELECT count(*) FROM copy_sessions"), "1");
  });

  it("starts from the options of the settings, whose backup folder wins over the remembered one", async () => {
    const { program, page } = journey;
    const { id } = await activeProject(program);
    const settingsBackup = join(backupDisk, "day2");
    mkdirSync(settingsBackup);
    await page.evaluate(async (backupDir) => {
      const invoke = window.__KELVARIN__.invoke;
      const value = { verify: "full", dualBackup: true, backupDir, autoEject: false, mediaScope: "photo" };
      await invoke("plugin:store|load", { path: "settings.json" });
      await invoke("plugin:store|set", { path: "settings.json", key: "app", value });
      await invoke("plugin:store|save", { path: "settings.json" });
      localStorage.setItem("backup-dir", "/elsewhere/remembered");
    }, settingsBackup);
    await page.goto(`${program.origin}/index.html#/ingest?project=${id}`);
    await page.reload();

    const checked = (role, name) => page.getByRole(role, { name, exact: true }).getAttribute("aria-checked");
    await page.getByRole("radio", { name: "完整", exact: true }).waitFor();
    assert.deepEqual(
      [await checked("radio", "完整"), await checked("radio", "仅照片"), await checked("switch", "双备份"), await checked("switch", "校验通过后自动弹卡")],
      ["true", "true", "true", "false"],
    );
    await page.getByText(settingsBackup, { exact: true }).waitFor();
    // Photos of the project's day only: the photo added after the first copy.
    await page.getByTestId("copy-selection").getByText(/^将拷贝 1 段素材 · 1 个文件 · 4\.1 KB/).waitFor();

    // The project list from the keyboard: the arrow opens it, Escape closes it onto its button.
    const picker = page.getByRole("button", { name: /^拷入项目/ });
    await picker.focus();
    await page.keyboard.press("ArrowDown");
    await page.getByRole("option", { name: /夜景/ }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("listbox").waitFor({ state: "detached" });
    assert.ok(await picker.evaluate((node) => node === document.activeElement), "the focus is back on the picker");
  });
});
