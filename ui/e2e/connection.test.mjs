import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject } from "./support/projects.mjs";

// The program dies in the middle of a copy: the page stops showing the copy as running and says
// the program is gone; started again, the program offers to complete the copy; stopped and
// continued while a copy waits, the page shows the copy as unknown and then as it is.
describe("a program that stops answering", () => {
  const journey = programJourney({
    prefix: "kelvarin-e2e-connection-",
    // This run holds at the 30th file-system call of the copy, where the journey kills it as a
    // crash would; the copy waits for the hold to go, so the page has seen it before.
    env: () => ({ ...seams, KELVARIN_TEST_CRASH_POINT: "copying:30", KELVARIN_TEST_JOB_HOLD: hold }),
  });
  const { scratch, sql } = journey;
  const { card, seams } = cardReader(scratch);
  const work = join(scratch, "work");
  mkdirSync(join(card, "DCIM/100CANON"), { recursive: true });
  mkdirSync(work);
  const hold = join(scratch, "hold");
  for (let i = 0; i < 24; i++) writeFileSync(join(card, "DCIM/100CANON", `IMG_${1000 + i}.JPG`), Buffer.alloc(65536 + i * 97, i + 1));
  const startCopy = (projectId, slot) =>
    journey.page.evaluate(
      async ({ projectId, mountPoint, slot }) => {
        const invoke = window.__KELVARIN__.invoke;
        const req = { projectId, mountPoint, cameraSlot: slot, verify: "quick", lang: "zh-CN" };
        const preview = await invoke("plan_copy", { req, scanId: null });
        return invoke("start_copy", { req, scanDigest: preview.scanDigest, expectedCardId: preview.cardId });
      },
      { projectId, mountPoint: card, slot },
    );

  it("shows a copy as unknown once the program died, and the program's offer once it runs again", async () => {
    const { program, browser, page } = journey;
    const project = await createProject(page, { name: "夜景", presetId: "builtin-photo", parentDir: work });
    await page.goto(`${program.origin}/index.html#/ingest`);
    await page.getByRole("heading", { name: /A001/ }).waitFor();
    writeFileSync(hold, "");
    const interrupted = await startCopy(project.id, "A");
    await page.getByRole("button", { name: "取消拷贝" }).waitFor();
    rmSync(hold);
    await program.waitForTestPoint("crash-point copying 30");
    assert.equal(sql(`SELECT status FROM copy_sessions WHERE id = '${interrupted}'`), "copying");
    await program.kill();

    const banner = page.getByRole("alert").filter({ hasText: "程序没有响应" });
    await banner.waitFor();
    const transfer = page.locator(".ingest-transfer");
    await transfer.getByText("状态未知 — 程序没有响应").first().waitFor();
    assert.equal(await page.getByRole("button", { name: "取消拷贝" }).count(), 0, "no cancel for a copy that may be gone");
    assert.equal(await page.locator(".ingest-ring-number").innerText(), "?");
    assert.equal(await page.locator(".nav-ring-value").innerText(), "?");
    await browser.screenshot("connection-lost");
    // A page opened while nothing answers cannot load.
    await page.getByRole("link", { name: "预设" }).click();
    await page.getByRole("alert").filter({ hasText: "凯林程序没有响应" }).waitFor();

    // Started again on the same data: the page, which belongs to the dead run, says so, and its
    // body, tried again once the program answers, says the same instead of that nothing answers.
    await journey.restart({ ...seams, KELVARIN_TEST_JOB_HOLD: hold });
    await page.locator(".connection-banner").filter({ hasText: "程序已重新启动" }).waitFor();
    await page.getByRole("alert").filter({ hasText: "不再响应这个属于之前那次运行的页面" }).waitFor();
    await page.getByRole("link", { name: "拷卡" }).click();
    await transfer.getByText("状态未知 — 程序已重新启动").first().waitFor();
    assert.equal(await page.getByText(/没有响应/).count(), 0, "nothing says the program does not answer");
    await browser.screenshot("connection-replaced");
    await page.goto(journey.program.launchAddress);
    await page.locator(".interrupted-banner").getByText("检测到 1 条中断记录", { exact: false }).waitFor();
    assert.equal(await page.getByRole("alert").filter({ hasText: /程序没有响应|程序已重新启动/ }).count(), 0);
    await page.locator(".interrupted-banner").getByRole("button", { name: "知道了" }).click();
  });

  it("shows a waiting copy as unknown while the program is stopped, and as it is once it goes on", async () => {
    const { program, page } = journey;
    writeFileSync(hold, "");
    const [projectId] = sql("SELECT id FROM projects").split("\n");
    const waiting = await startCopy(projectId, "B");
    await page.goto(`${program.origin}/index.html#/ingest?task=${waiting}`);
    const transfer = page.locator(".ingest-transfer");
    await transfer.waitFor();
    await page.getByRole("button", { name: "取消拷贝" }).waitFor();

    program.pause();
    await page.getByRole("alert").filter({ hasText: "程序没有响应" }).waitFor();
    await transfer.getByText("状态未知 — 程序没有响应").first().waitFor();
    assert.equal(await page.getByRole("button", { name: "取消拷贝" }).count(), 0);

    program.resume();
    await page.getByRole("alert").filter({ hasText: "程序没有响应" }).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "取消拷贝" }).waitFor();
    rmSync(hold);
    await page.getByTestId("copy-result").getByText(/拷贝完成/).waitFor();
  });
});
