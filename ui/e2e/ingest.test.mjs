import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "./support/browser.mjs";
import { addCardDisk, writeDiskFacts } from "./support/disk_facts.mjs";
import { querySql } from "./support/catalogue.mjs";
import { startProgram } from "./support/program.mjs";
import { activeProject } from "./support/projects.mjs";

// A card-like folder under the media root is a card of its own removable disk: the ingest page
// plans it into a project, starts the copy, follows it and ends with the files and reports on disk.
describe("card ingest", () => {
  const scratch = realpathSync(mkdtempSync(join(tmpdir(), "kelvarin-e2e-ingest-")));
  const media = join(scratch, "media");
  const card = join(media, "A001");
  const work = join(scratch, "work");
  mkdirSync(media);
  mkdirSync(work);
  const facts = addCardDisk(writeDiskFacts(join(scratch, "facts")), card);
  const seams = { KELVARIN_TEST_DISK_FACTS_ROOT: facts, KELVARIN_TEST_MEDIA_ROOTS: media };
  let program;
  let browser;
  let page;

  const sql = (statement) => querySql(program, statement);

  before(async () => {
    program = await startProgram({ extraEnv: seams });
    browser = await openBrowser();
    page = browser.page;
    await page.goto(program.launchAddress);
    await page.getByRole("button", { name: "新建项目" }).first().waitFor();
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  it("plans a card, starts the copy, follows it and ends done with files and reports", async () => {
    await page.evaluate(
      (parentDir) =>
        window.__KELVARIN__.invoke("create_project", {
          input: { name: "夜景", shootDate: "2026-03-01", presetId: "builtin-video", parentDir, lang: "zh-CN" },
        }),
      work,
    );
    const { rootPath } = await activeProject(program);

    // The card appears: a Sony-like layout with a clip, its sidecar and a photo.
    const clipDir = join(card, "PRIVATE/M4ROOT/CLIP");
    mkdirSync(clipDir, { recursive: true });
    writeFileSync(join(clipDir, "C0001.MP4"), Buffer.alloc(3 * 1024 * 1024, 7));
    writeFileSync(join(clipDir, "C0001M01.XML"), "<xml/>");
    mkdirSync(join(card, "DCIM/100MSDCF"), { recursive: true });
    writeFileSync(join(card, "DCIM/100MSDCF/DSC00001.JPG"), Buffer.alloc(4096, 1));

    await page.goto(program.launchAddress.replace(/launch\?.*$/, "index.html#/ingest"));
    await page.getByText("A001", { exact: true }).waitFor({ timeout: 15000 });
    const plan = page.getByTestId("copy-plan");
    await plan.getByText("将拷贝 2 段素材 · 3 个文件 · 3.1 MB").waitFor({ timeout: 15000 });
    // Without roll folders each card gets a folder of its own below the route.
    const videoRoute = await plan.getByText(/^01_视频素材\/A\/CARD_[0-9A-F]{16}/).innerText();
    const cardFolder = /CARD_[0-9A-F]{16}/.exec(videoRoute)[0];

    await page.getByRole("button", { name: /开始拷贝/ }).click();
    await page.getByRole("progressbar").or(page.getByTestId("copy-result")).first().waitFor({ timeout: 30000 });
    await page.getByTestId("copy-result").waitFor({ timeout: 60000 });
    const resultText = await page.getByTestId("copy-result").innerText();
    assert.match(resultText, /拷贝完成/, resultText);
    await page.getByTestId("copy-result").getByText("机位 A 已全部落盘").waitFor();

    const clip = join(rootPath, "01_视频素材/A", cardFolder, "PRIVATE/M4ROOT/CLIP/C0001.MP4");
    assert.ok(existsSync(clip), "the clip is in the card's folder");
    assert.equal(readFileSync(clip).length, 3 * 1024 * 1024);
    const reports = join(rootPath, "07_项目文档/拷卡报告");
    const written = readdirSync(reports);
    assert.ok(written.some((name) => name.endsWith(".mhl")), `an MHL list in ${written}`);
    assert.ok(written.some((name) => name.endsWith(".html")), `an HTML report in ${written}`);
    assert.equal(sql("SELECT status, roll_name, file_count FROM copy_sessions"), "done||3");
  });
});
