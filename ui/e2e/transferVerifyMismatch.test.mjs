import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { fillField } from "./support/browser.mjs";
import { changeOneByte } from "./support/changeOneByte.mjs";
import { writeDiskFacts } from "./support/disk_facts.mjs";
import { dropOn, fileCopyJourney } from "./support/fileCopy.mjs";

// A file whose copy changes on the destination after the file copy published it and before it read
// it back. The copy fails naming it; its retry moves that wrong copy aside, copies the file under its
// own name again, verifies it and ends done, the destination naming the file set aside as a note,
// in the user's language.
describe("a file copy whose copy changed before its verification", () => {
  const release = () => join(journey.scratch, "release");
  const journey = fileCopyJourney({
    prefix: "kelvarin-e2e-transfer-mismatch-",
    env: () => ({
      KELVARIN_TEST_DISK_FACTS_ROOT: writeDiskFacts(join(journey.scratch, "facts")),
      KELVARIN_TEST_POINT: "batch-published:1",
      KELVARIN_TEST_POINT_RELEASE: release(),
    }),
    setUp: () => writeFileSync(release(), "batch-published 1\n"),
    holds: () => [release()],
  });
  const shoot = join(journey.scratch, "in", "DAY01");
  const destination = join(journey.scratch, "out");
  mkdirSync(shoot, { recursive: true });
  mkdirSync(destination, { recursive: true });
  const clip = Buffer.alloc(256 * 1024, 5);
  writeFileSync(join(shoot, "A005.MOV"), clip);
  writeFileSync(join(shoot, "B006.MOV"), Buffer.alloc(1024, 6));

  it("fails naming the file, and the retry sets the wrong copy aside and ends done", async () => {
    const { browser, page, program } = journey;
    await page.getByText("拖入文件或文件夹").waitFor();
    await dropOn(page, [shoot]);
    await page.locator(".transfer-sources").getByText("DAY01").waitFor();
    await fillField(page.getByRole("textbox", { name: "目的地 1" }), destination);
    const start = page.getByRole("button", { name: "开始拷贝" });
    await start.waitFor();
    await page.waitForFunction((button) => !button.disabled, await start.elementHandle());
    await start.click();

    await program.waitForTestPoint("batch-published 1");
    const copy = join(destination, "DAY01", "A005.MOV");
    const damaged = changeOneByte(copy);
    rmSync(release());

    const card = page.locator(".transfer-task").first();
    await card.locator(".transfer-task-state", { hasText: "未完成" }).waitFor();
    await card.getByRole("button", { name: "重试" }).click();
    await card.locator(".transfer-task-state", { hasText: "已完成" }).waitFor();
    const note = card.locator(".transfer-note");
    await note.getByText("DAY01/A005_verify-failed-1.MOV", { exact: false }).waitFor();
    assert.match(await note.textContent(), /校验不符的“DAY01\/A005\.MOV”已另存为“DAY01\/A005_verify-failed-1\.MOV”/);
    await browser.screenshot("file-copy-set-aside");
    assert.ok(readFileSync(copy).equals(clip), "the file's own name holds the source's bytes");
    assert.ok(readFileSync(join(destination, "DAY01", "A005_verify-failed-1.MOV")).equals(damaged), "the wrong copy kept");

    await page.getByRole("link", { name: "设置" }).click();
    await page.getByRole("radio", { name: "English" }).click();
    await page.getByRole("link", { name: "File Copy" }).click();
    await page
      .locator(".transfer-note")
      .getByText("The copy of “DAY01/A005.MOV” that failed verification was kept as “DAY01/A005_verify-failed-1.MOV”", { exact: false })
      .waitFor();
    await browser.screenshot("file-copy-set-aside-english");
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("radio", { name: "简体中文" }).click();
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});
