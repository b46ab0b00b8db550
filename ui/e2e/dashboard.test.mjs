import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, openBrowser } from "./support/browser.mjs";
import { catalogue } from "./support/catalogue.mjs";
import { startProgram } from "./support/program.mjs";

// The dashboard against the program's real project and group commands. Projects are written
// into the catalogue directly (as earlier copies would have left them), so the page is shown
// exactly what the catalogue holds.
describe("the projects dashboard", () => {
  let program;
  let browser;
  let page;

  let sql;
  let insertProject;
  let thisMonth;
  let ready;
  const card = (name) => page.locator("article.project-card", { has: page.getByRole("heading", { name, exact: true }) });
  const cardNames = () => page.locator("article.project-card .project-name").allTextContents();
  // Cards that leave the grid fade out first; wait for the grid to settle on the expected names.
  const shownNames = (expected) =>
    eventually(cardNames, (names) => JSON.stringify([...names].sort()) === JSON.stringify([...expected].sort()), {
      what: `the cards ${expected.join(", ")}`,
    });

  before(async () => {
    program = await startProgram();
    ({ sql, insertProject, thisMonth, ready } = catalogue(program));
    browser = await openBrowser();
    page = browser.page;
    page.on("dialog", (dialog) => dialog.accept());
    await page.goto(program.launchAddress);
    await page.getByRole("heading", { name: "项目" }).or(page.locator(".dash-heading")).first().waitFor();
    await ready();

    insertProject({ id: "p-wedding", name: "婚礼 · 林家", bytes: 120e9, files: 812, createdAt: `${thisMonth}-02T08:00:00Z`, color: "rose" });
    insertProject({ id: "p-tvc", name: "品牌广告 TVC", status: "completed", kind: "hybrid", bytes: 48e9, files: 233, createdAt: `${thisMonth}-03T08:00:00Z` });
    insertProject({ id: "p-doc", name: "纪录片 第二季", status: "archived", kind: "photo", bytes: 2.4e12, files: 9120, createdAt: "2025-06-01T08:00:00Z" });
    insertProject({ id: "p-old", name: "旧样片", bytes: 3e9, createdAt: "2025-01-01T08:00:00Z", recycledAt: `${thisMonth}-10T08:00:00Z` });
    sql(`INSERT INTO project_groups (id, name, sort_order, created_at) VALUES ('g-weddings', '婚礼', 0, '${thisMonth}-01T00:00:00Z')`);
    sql(`INSERT INTO project_group_memberships (project_id, group_id) VALUES ('p-wedding', 'g-weddings')`);

    await page.reload();
    await card("婚礼 · 林家").waitFor();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  it("lists the catalogue's projects with their figures, the recycled one apart", async () => {
    await shownNames(["品牌广告 TVC", "婚礼 · 林家", "纪录片 第二季"]);
    const figures = await page.locator(".figure-card").allTextContents();
    assert.match(figures[0], /^2/, "two projects created this month (the recycled one does not count)");
    assert.match(figures[1], /2\.57 TB/);
    assert.match(figures[2], /^2/, "two not archived");
    assert.match(figures[3], /^1/, "one archived");
    assert.ok(await card("婚礼 · 林家").getByText("已完成").count() === 0);
    await browser.screenshot("dashboard-library");

    await page.getByRole("button", { name: "回收站", exact: true }).click();
    await shownNames(["旧样片"]);
    await page.getByRole("button", { name: "全部", exact: true }).click();
    await shownNames(["品牌广告 TVC", "婚礼 · 林家", "纪录片 第二季"]);
  });

  it("shows the projects of a group through the group picker, with counts", async () => {
    await page.getByRole("button", { name: /选择分组/ }).click();
    const weddings = page.getByRole("option", { name: /婚礼/ });
    assert.match(await weddings.textContent(), /1$/);
    assert.match(await page.getByRole("option", { name: /未分组/ }).textContent(), /2$/);
    await browser.screenshot("dashboard-group-picker");
    await weddings.click();
    await shownNames(["婚礼 · 林家"]);
    assert.equal(await page.locator(".scope-title").evaluate((e) => e.firstChild.textContent), "婚礼");
  });

  it("creates a group, moves a project into it, and the catalogue follows", async () => {
    await page.getByRole("button", { name: /选择分组/ }).click();
    await page.getByRole("button", { name: "新建分组" }).click();
    await page.getByRole("textbox", { name: "分组名称" }).fill("广告");
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await eventually(() => sql("SELECT count(*) FROM project_groups WHERE name = '广告'"), (n) => n === "1", {
      what: "the new group in the catalogue",
    });
    await page.getByRole("button", { name: /选择分组/ }).click();
    await page.getByRole("option", { name: /全部分组/ }).click();

    await card("品牌广告 TVC").getByRole("button", { name: "项目操作" }).click();
    await page.getByRole("menuitemradio", { name: "广告" }).click();
    await eventually(
      () => sql("SELECT g.name FROM project_group_memberships m JOIN project_groups g ON g.id = m.group_id WHERE m.project_id = 'p-tvc'"),
      (name) => name === "广告",
      { what: "the membership in the catalogue" },
    );
    await page.getByRole("button", { name: /选择分组/ }).click();
    await page.getByRole("option", { name: /广告/ }).click();
    await shownNames(["品牌广告 TVC"]);
    await page.getByRole("button", { name: /选择分组/ }).click();
    await page.getByRole("option", { name: /全部分组/ }).click();
  });

  it("moves a project to the recycle bin and restores it", async () => {
    await shownNames(["品牌广告 TVC", "婚礼 · 林家", "纪录片 第二季"]);
    await card("婚礼 · 林家").getByRole("button", { name: "项目操作" }).click();
    await page.getByRole("menuitem", { name: "移到回收站" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "移到回收站" }).click();

    await card("婚礼 · 林家").waitFor({ state: "detached" });
    await eventually(() => sql("SELECT recycled_at IS NOT NULL FROM projects WHERE id = 'p-wedding'"), (v) => v === "1", {
      what: "recycled_at set",
    });
    await page.getByRole("button", { name: "回收站", exact: true }).click();
    await card("婚礼 · 林家").getByRole("button", { name: "项目操作" }).click();
    await page.getByRole("menuitem", { name: "恢复项目" }).click();
    await eventually(() => sql("SELECT recycled_at IS NULL FROM projects WHERE id = 'p-wedding'"), (v) => v === "1", {
      what: "recycled_at cleared",
    });
    await page.getByRole("button", { name: "全部", exact: true }).click();
    await card("婚礼 · 林家").waitFor();
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});
