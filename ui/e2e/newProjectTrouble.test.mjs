import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { fillField } from "./support/browser.mjs";
import { writeDiskFacts } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { openNewProjectDialog } from "./support/projects.mjs";

// A new project whose folder the disk will not take (every write below the chosen location finds
// it full): the dialog says the folder was not made, that the disk is full, and that the project
// waits on its page to be resumed, in the user's language, never the system's error.
const kLanguages = [
  {
    code: "zh-CN",
    newProject: "新建项目", name: "项目名称", date: "拍摄日期", choose: "选择", folder: "存放位置的文件夹路径", use: "使用此文件夹", create: "创建项目",
    told: (root) => `项目文件夹“${root}”没有建成（目标盘空间不足）。这个项目已记为待恢复创建，排除问题后在项目页点“继续创建”即可完成`,
  },
  {
    code: "en",
    newProject: "New Project", name: "Project name", date: "Shoot date", choose: "Choose", folder: "Folder path for Location", use: "Use Folder", create: "Create Project",
    told: (root) => `The project folder “${root}” could not be made (The disk is full). The project is kept as Creation Pending: once the problem is solved, open it and choose Resume Creation.`,
  },
];

describe("a new project on a full disk", () => {
  const journey = programJourney({
    prefix: "kelvarin-e2e-new-project-trouble-",
    env: () => ({ KELVARIN_TEST_DISK_FACTS_ROOT: facts, KELVARIN_TEST_DISK_FULL: work }),
  });
  const work = join(journey.scratch, "work");
  mkdirSync(work);
  const facts = writeDiskFacts(join(journey.scratch, "facts"));

  for (const lang of kLanguages) {
    it(`says its folder was not made and the way on, in ${lang.code}`, async () => {
      const { browser, page } = journey;
      await page.evaluate((code) => localStorage.setItem("app-lang", code), lang.code);
      await page.reload();
      const { dialog, name } = await openNewProjectDialog(page, lang);
      await fillField(name, `Night ${lang.code}`);
      await fillField(dialog.getByLabel(lang.date), "2026-12-17");
      await dialog.getByRole("button", { name: lang.choose }).click();
      await fillField(dialog.getByRole("textbox", { name: lang.folder }), work);
      await dialog.getByRole("button", { name: lang.use }).click();
      await dialog.getByRole("button", { name: lang.create }).click();
      const root = join(work, `2026-12-17_Night ${lang.code}`);
      await dialog.getByText(lang.told(root), { exact: false }).waitFor();
      const shown = await dialog.innerText();
      assert.ok(!/os error|No space left/.test(shown), shown);
      await browser.screenshot(`new-project-folder-not-made-${lang.code}`);
      assert.equal(journey.sql(`SELECT status FROM projects WHERE name = 'Night ${lang.code}'`), "creating");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
    });
  }
});
