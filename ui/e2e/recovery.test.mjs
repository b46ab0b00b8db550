import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { eventually } from "./support/browser.mjs";
import { cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject } from "./support/projects.mjs";

// A card copy stopped hard half-way: at the next start the banner offers to complete it, the
// user does, and the copy that continues it ends done with every file of the card in place.
describe("interrupted copy", () => {
  const journey = programJourney({
    prefix: "kelvarin-e2e-recovery-",
    // This run holds at the 30th file-system call of the copy, where the journey kills it as a
    // power cut would.
    env: () => ({ ...seams, KELVARIN_TEST_CRASH_POINT: "copying:30" }),
  });
  const { scratch, sql } = journey;
  const { card, seams } = cardReader(scratch);
  const work = join(scratch, "work");
  mkdirSync(join(card, "DCIM/100CANON"), { recursive: true });
  mkdirSync(work);
  const hold = join(scratch, "hold");   // while it exists, a copy waits before it starts
  const names = Array.from({ length: 24 }, (_, i) => `IMG_${String(i + 1).padStart(4, "0")}.JPG`);
  names.forEach((name, i) => writeFileSync(join(card, "DCIM/100CANON", name), Buffer.alloc(65536 + i * 101, i + 1)));

  it("offers the resume after a hard stop, and the resumed copy ends done", async () => {
    const { program, page } = journey;
    const project = await createProject(page, { name: "夜景", presetId: "builtin-photo", parentDir: work });
    const interrupted = await page.evaluate(
      async ({ projectId, mountPoint }) => {
        const invoke = window.__KELVARIN__.invoke;
        const req = { projectId, mountPoint, cameraSlot: "A", verify: "full", lang: "zh-CN" };
        const preview = await invoke("plan_copy", { req, scanId: null });
        return invoke("start_copy", { req, scanDigest: preview.scanDigest, expectedCardId: preview.cardId });
      },
      { projectId: project.id, mountPoint: card },
    );
    await program.waitForTestPoint("crash-point copying 30");
    assert.equal(sql(`SELECT status FROM copy_sessions WHERE id = '${interrupted}'`), "copying");
    await program.kill();

    await journey.restart({ ...seams, KELVARIN_TEST_JOB_HOLD: hold });
    assert.equal(sql(`SELECT status FROM copy_sessions WHERE id = '${interrupted}'`), "interrupted");
    // A newer interrupted session, of another project, whose row another tool wrote a blob into:
    // counted, never resumed.
    sql(
      `INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status)
       VALUES ('s-blob', 'p-elsewhere', 'c', CAST('CARD' AS BLOB), 'A', '2099-01-01T00:00:00Z', 'full', 'interrupted')`,
    );
    await page.goto(journey.program.launchAddress);
    const banner = page.locator(".interrupted-banner");
    await banner.getByText("检测到 2 条中断记录", { exact: false }).waitFor();
    if (process.env.KELVARIN_E2E_SHOTS) await page.screenshot({ path: join(process.env.KELVARIN_E2E_SHOTS, "interrupted-banner.png") });
    await banner.getByRole("button", { name: "前往安全补拷" }).click();

    const result = page.getByTestId("copy-result");
    await result.waitFor();
    assert.match(await result.innerText(), /拷贝完成/);
    // The unreadable one is left, to be let go; there is nothing to resume it from.
    await banner.getByText("检测到 1 条中断记录", { exact: false }).waitFor();
    assert.equal(await banner.getByRole("button", { name: "前往安全补拷" }).count(), 0);
    await banner.getByRole("button", { name: "知道了" }).click();
    await banner.waitFor({ state: "detached" });
    assert.equal(sql(`SELECT status FROM copy_sessions WHERE id = 's-blob'`), "abandoned");
    const [resumed] = sql(`SELECT id, status FROM copy_sessions WHERE retry_of = '${interrupted}'`).split("\n");
    assert.match(resumed, /\|done$/, resumed);
    assert.equal(sql(`SELECT status FROM copy_sessions WHERE id = '${interrupted}'`), "resumed");
    const root = sql("SELECT root_path FROM projects");
    for (const [i, name] of names.entries()) {
      const copied = execFileSync("find", [root, "-name", name, "-not", "-path", "*/.kelvarin/*"], { encoding: "utf8" }).trim();
      assert.ok(copied, `${name} is in the project`);
      assert.deepEqual(readFileSync(copied), Buffer.alloc(65536 + i * 101, i + 1), name);
    }
  });
  it("checks a failed copy's destinations, then retries it to the end", async () => {
    const { program, page } = journey;
    // A card file goes missing while the copy waits to start: the copy fails.
    writeFileSync(hold, "");
    const failed = await page.evaluate(async (mountPoint) => {
      const invoke = window.__KELVARIN__.invoke;
      const [project] = await invoke("list_projects");
      const req = { projectId: project.id, mountPoint, cameraSlot: "B", verify: "quick", lang: "zh-CN" };
      const preview = await invoke("plan_copy", { req, scanId: null });
      return invoke("start_copy", { req, scanDigest: preview.scanDigest, expectedCardId: preview.cardId });
    }, card);
    const missing = join(card, "DCIM/100CANON", names[3]);
    renameSync(missing, join(scratch, "aside.jpg"));
    rmSync(hold);
    await eventually(() => sql(`SELECT status FROM copy_sessions WHERE id = '${failed}'`), (s) => s === "failed", {
      what: "the failed copy",
    });

    await page.goto(`${program.origin}/index.html#/ingest?task=${failed}`);
    const result = page.getByTestId("copy-result");
    await result.getByText("目标位置没有遗留文件，可以安全重试。").waitFor();
    if (process.env.KELVARIN_E2E_SHOTS) await page.screenshot({ path: join(process.env.KELVARIN_E2E_SHOTS, "recovery-panel.png") });
    renameSync(join(scratch, "aside.jpg"), missing);
    await result.getByRole("button", { name: "重试未完成的文件" }).click();
    await page.getByTestId("copy-result").getByText(/拷贝完成/).waitFor();
    const [retried] = sql(`SELECT id, status FROM copy_sessions WHERE retry_of = '${failed}'`).split("\n");
    assert.match(retried, /\|done$/, retried);
    assert.equal(sql(`SELECT status FROM copy_sessions WHERE id = '${failed}'`), "failed");

    // The project page offers the same check for the failed session, and only for it.
    const projectId = sql(`SELECT project_id FROM copy_sessions WHERE id = '${failed}'`);
    await page.goto(`${program.origin}/index.html#/projects/${projectId}`);
    const checks = page.getByRole("button", { name: "检查并补拷" });
    await checks.first().waitFor();
    assert.equal(await checks.count(), 1);
    await checks.click();
    await page.getByText("目标位置没有遗留文件，可以安全重试。").waitFor();
    assert.ok(await page.getByRole("button", { name: "重试未完成的文件" }).isEnabled());
    if (process.env.KELVARIN_E2E_SHOTS) await page.screenshot({ path: join(process.env.KELVARIN_E2E_SHOTS, "project-recovery.png"), fullPage: true });
  });
  it("says, before a retry, that the project folder was moved away and to put it back, in the user's language", async () => {
    const { program, page, browser } = journey;
    writeFileSync(hold, "");
    const failed = await page.evaluate(async (mountPoint) => {
      const invoke = window.__KELVARIN__.invoke;
      const [project] = await invoke("list_projects");
      const req = { projectId: project.id, mountPoint, cameraSlot: "C", verify: "quick", lang: "zh-CN" };
      const preview = await invoke("plan_copy", { req, scanId: null });
      return invoke("start_copy", { req, scanDigest: preview.scanDigest, expectedCardId: preview.cardId });
    }, card);
    const missing = join(card, "DCIM/100CANON", names[5]);
    renameSync(missing, join(scratch, "aside.jpg"));
    rmSync(hold);
    await eventually(() => sql(`SELECT status FROM copy_sessions WHERE id = '${failed}'`), (s) => s === "failed", {
      what: "the failed copy",
    });
    renameSync(join(scratch, "aside.jpg"), missing);
    const root = sql("SELECT root_path FROM projects");
    const moved = join(scratch, "moved-away");
    renameSync(root, moved);
    try {
      const told = {
        "zh-CN": `项目文件夹“${root}”已不在原处，凯林不会新建项目文件夹来补拷；请把它放回原处后再重试`,
        en: `The project folder “${root}” is no longer where it was. Kelvarin does not make a new project folder to copy into; put it back where it was, then retry.`,
      };
      const unconfirmed = { "zh-CN": "无法确认目标位置的状态：", en: "The state of the destination could not be confirmed:" };
      for (const lang of ["zh-CN", "en"]) {
        await page.evaluate((code) => localStorage.setItem("app-lang", code), lang);
        await page.goto(`${program.origin}/index.html#/ingest?task=${failed}`);
        await page.reload();
        const result = page.getByTestId("copy-result");
        await result.getByText(told[lang], { exact: true }).waitFor();
        assert.equal(await result.getByText(unconfirmed[lang]).count(), 0, `${lang}: the reason is not headed as unconfirmed`);
        await browser.screenshot(`recovery-project-folder-gone-${lang}`);
      }
    } finally {
      renameSync(moved, root);
      await page.evaluate(() => localStorage.setItem("app-lang", "zh-CN"));
    }
  });
});
