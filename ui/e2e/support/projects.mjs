import { eventually, fillField, waitForCaret } from "./browser.mjs";
import { querySql } from "./catalogue.mjs";

// The dashboard's New Project dialog open for typing, found by its words in the page's language
// (its button and its name field): it has opened once its name field has the caret, since what is
// typed before that may meet its reset.
export async function openNewProjectDialog(page, words = { newProject: "新建项目", name: "项目名称" }) {
  await page.getByRole("button", { name: words.newProject }).first().click();
  const dialog = page.getByRole("dialog");
  const name = dialog.getByLabel(words.name);
  await waitForCaret(name);
  return { dialog, name };
}

// Creating a project the way a person does: the dashboard's "新建项目" dialog, a name and a folder
// typed into the folder picker's path field, and the shoot date typed when one is given.
export async function createProjectFromDashboard(page, { name, folder, shootDate }) {
  const { dialog, name: nameField } = await openNewProjectDialog(page);
  await fillField(nameField, name);
  if (shootDate !== undefined) await fillField(dialog.getByLabel("拍摄日期"), shootDate);
  await dialog.getByRole("button", { name: "选择" }).click();
  await fillField(dialog.getByLabel("存放位置的文件夹路径"), folder);
  await dialog.getByRole("button", { name: "使用此文件夹" }).click();
  await dialog.getByRole("button", { name: "创建项目" }).click();
  await dialog.waitFor({ state: "hidden" });
}

// Creating a project straight through the program's command, for journeys about what comes after;
// answers the created project.
export function createProject(page, { name, parentDir, shootDate = "2026-03-01", presetId = "builtin-video", lang = "zh-CN" }) {
  return page.evaluate((input) => window.__KELVARIN__.invoke("create_project", { input }), { name, shootDate, presetId, parentDir, lang });
}

// The id and root folder of the one active project, once the catalogue holds it.
export async function activeProject(program) {
  const [row] = await eventually(
    () => querySql(program, "SELECT id, root_path FROM projects WHERE status = 'active'").split("\n").filter(Boolean),
    (rows) => rows.length === 1,
    { what: "the active project" },
  );
  const [id, rootPath] = row.split("|");
  return { id, rootPath };
}
