import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { eventually, fillField } from "./support/browser.mjs";
import { writeDiskFacts } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { openNewProjectDialog } from "./support/projects.mjs";

// The New Project dialog's shoot date in every language: a year-first date is read as the
// folder preview shows it, and a date the field cannot read says so, with the forms it reads.
const kLanguages = [
  { code: "zh-CN", newProject: "新建项目", date: "拍摄日期", name: "项目名称", create: "创建项目", unreadable: "无法识别这个日期", needed: "请填写拍摄日期", order: "12/17/2026", example: /\d{4}\/\d{2}\/\d{2} 或 \d{4}-\d{2}-\d{2}$/ },
  { code: "zh-TW", newProject: "新增專案", date: "拍攝日期", name: "專案名稱", create: "建立專案", unreadable: "無法辨識這個日期", needed: "請填寫拍攝日期", order: "12/17/2026", example: /\d{4}\/\d{2}\/\d{2} 或 \d{4}-\d{2}-\d{2}$/ },
  { code: "en", newProject: "New Project", date: "Shoot date", name: "Project name", create: "Create Project", unreadable: "This date cannot be read", needed: "Type the shoot date", order: "17/12/2026", example: /such as \d{2}\/\d{2}\/\d{4}, or year first, such as \d{4}-\d{2}-\d{2}$/ },
  { code: "ja", newProject: "新規プロジェクト", date: "撮影日", name: "プロジェクト名", create: "プロジェクトを作成", unreadable: "この日付は読み取れません", needed: "撮影日を", order: "12/17/2026", example: /\d{4}\/\d{2}\/\d{2} や \d{4}-\d{2}-\d{2} のように/ },
];

describe("the shoot date of a new project", () => {
  const journey = programJourney({ prefix: "kelvarin-e2e-new-project-date-", env: () => ({ KELVARIN_TEST_DISK_FACTS_ROOT: facts }) });
  const work = join(journey.scratch, "work");
  mkdirSync(work);
  const facts = writeDiskFacts(join(journey.scratch, "facts"));

  for (const lang of kLanguages) {
    it(`reads a year-first date and says why it cannot read another, in ${lang.code}`, async () => {
      const { browser, page } = journey;
      await page.evaluate((code) => localStorage.setItem("app-lang", code), lang.code);
      await page.reload();
      const { dialog, name } = await openNewProjectDialog(page, lang);
      await fillField(name, "Night Shoot");
      const date = dialog.getByLabel(lang.date);
      const preview = dialog.locator(".preview-root");
      const create = dialog.getByRole("button", { name: lang.create });
      const hint = dialog.getByRole("alert");

      // A date in another language's order: nothing is said while it is being typed; once the
      // user leaves the field, it says it cannot read it, and how to type it.
      await fillField(date, lang.order);
      await preview.getByText("····-··-··_Night Shoot").waitFor();
      assert.equal(await hint.count(), 0, "nothing is said while the date is being typed");
      await date.press("Tab");
      await hint.waitFor();
      const told = await hint.textContent();
      assert.ok(told.startsWith(lang.unreadable) && lang.example.test(told), told);
      assert.equal(await date.getAttribute("aria-invalid"), "true");
      assert.equal(await date.getAttribute("aria-describedby"), await hint.getAttribute("id"));
      assert.equal(await create.isDisabled(), true);
      await browser.screenshot(`new-project-date-unreadable-${lang.code}`);

      await fillField(date, "");
      await eventually(() => hint.textContent(), (text) => text.startsWith(lang.needed), { what: "the empty date's hint" });

      // Year first, the form of the folder names, in every language; full width too, as a Chinese
      // or Japanese input method types it.
      const fullWidth = "２０２６／１２／１７";
      for (const typed of ["2026-12-17", "2026/12/17", fullWidth]) {
        await fillField(date, typed);
        await preview.getByText("2026-12-17_Night Shoot").waitFor();
        await hint.waitFor({ state: "detached" });
        assert.equal(await date.getAttribute("aria-invalid"), null, typed);
        if (typed === fullWidth) await browser.screenshot(`new-project-date-full-width-${lang.code}`);
        await date.press("Tab");
        assert.equal(await hint.count(), 0, `${typed} is read`);
      }
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
    });
  }

  it("creates the project on the year-first date typed in English", async () => {
    const { page } = journey;
    await page.evaluate(() => localStorage.setItem("app-lang", "en"));
    await page.reload();
    const { dialog, name } = await openNewProjectDialog(page, { newProject: "New Project", name: "Project name" });
    await fillField(name, "Night Shoot");
    await fillField(dialog.getByLabel("Shoot date"), "2026-12-17");
    await dialog.getByRole("button", { name: "Choose" }).click();
    await fillField(dialog.getByRole("textbox", { name: "Folder path for Location" }), work);
    await dialog.getByRole("button", { name: "Use Folder" }).click();
    await dialog.getByRole("button", { name: "Create Project" }).click();
    await dialog.waitFor({ state: "hidden" });
    await eventually(() => journey.sql("SELECT shoot_date FROM projects"), (stored) => stored === "2026-12-17", { what: "the stored shoot date" });
    assert.equal(journey.sql("SELECT count(*) FROM projects"), "1");
  });
});
