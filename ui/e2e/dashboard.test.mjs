import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { seriousViolations } from "./support/axe.mjs";
import { eventually, fillField } from "./support/browser.mjs";
import { catalogue } from "./support/catalogue.mjs";
import { programJourney } from "./support/programJourney.mjs";

// The dashboard against the program's real project and group commands. Projects are written
// into the catalogue directly (as earlier copies would have left them), so the page is shown
// exactly what the catalogue holds.
describe("the projects dashboard", () => {
  const journey = programJourney({ open: "launch", acceptDialogs: true });
  let insertProject;
  let thisMonth;
  let ready;
  const { sql } = journey;
  const card = (name) => journey.page.locator("article.project-card", { has: journey.page.getByRole("heading", { name, exact: true }) });
  const cardNames = () => journey.page.locator("article.project-card .project-name").allTextContents();
  // Cards that leave the grid fade out first; wait for the grid to settle on the expected names.
  const shownNames = (expected) =>
    eventually(cardNames, (names) => JSON.stringify([...names].sort()) === JSON.stringify([...expected].sort()), {
      what: `the cards ${expected.join(", ")}`,
    });

  before(async () => {
    const { program, page } = journey;
    ({ insertProject, thisMonth, ready } = catalogue(program));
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

  it("lists the catalogue's projects with their figures, the recycled one apart", async () => {
    const { browser, page } = journey;
    await shownNames(["品牌广告 TVC", "婚礼 · 林家", "纪录片 第二季"]);
    const figures = await page.locator(".figure-card").allTextContents();
    assert.match(figures[0], /^2/, "two projects created this month (the recycled one does not count)");
    assert.match(figures[1], /2\.57 TB/);
    assert.match(figures[2], /^2/, "two not archived");
    assert.match(figures[3], /^1/, "one archived");
    assert.ok(await card("婚礼 · 林家").getByText("已完成").count() === 0);
    await eventually(() => page.locator(".overview-figure").textContent(), (text) => text !== "…", { what: "the year's figures" });
    assert.equal(await page.locator(".figures-note").count(), 0, "every record read, so no figure claims to be short");
    await browser.screenshot("dashboard-library");

    await page.getByRole("button", { name: "回收站", exact: true }).click();
    await shownNames(["旧样片"]);
    await page.getByRole("button", { name: "全部", exact: true }).click();
    await shownNames(["品牌广告 TVC", "婚礼 · 林家", "纪录片 第二季"]);
  });

  it("shows the projects of a group through the group picker, with counts", async () => {
    const { browser, page } = journey;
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
    const { page } = journey;
    await page.getByRole("button", { name: /选择分组/ }).click();
    await page.getByRole("button", { name: "新建分组" }).click();
    await fillField(page.getByRole("textbox", { name: "分组名称" }), "广告");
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
    const { browser, page } = journey;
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

// Rows another tool or a newer build left in the catalogue that this build cannot read cost only
// themselves: each is shown under its id with why, in the page's language, and every readable
// project, copy and figure is shown as before.
describe("a project or a card copy whose row does not read", () => {
  const journey = programJourney({ open: "launch" });
  const { sql } = journey;

  before(async () => {
    const { program, page } = journey;
    const catalogued = catalogue(program);
    await page.locator(".dash-heading").waitFor();
    await catalogued.ready();
    const { insertProject, thisMonth } = catalogued;
    insertProject({ id: "p-good", name: "好项目", bytes: 5e9, files: 12, createdAt: `${thisMonth}-02T08:00:00Z` });
    insertProject({ id: "p-blob", name: "x", bytes: 9e9, createdAt: `${thisMonth}-03T08:00:00Z` });
    insertProject({ id: "p-star", name: "星", createdAt: "2025-01-01T08:00:00Z", recycledAt: `${thisMonth}-04T08:00:00Z` });
    const copy = (id, project, bytes, started) =>
      `INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at, total_bytes,
         verify_mode, verify_result, destinations, status)
       VALUES ('${id}', '${project}', 'card', 'A001', 'A', '${started}', '${started}', ${bytes}, 'full', 'passed', '["/w"]', 'done')`;
    sql(copy("s-good", "p-good", 5e9, `${thisMonth}-02T09:00:00Z`));
    sql(copy("s-bad", "p-good", 1e9, `${thisMonth}-02T10:00:00Z`));
    sql(copy("s-blob", "p-blob", 9e9, `${thisMonth}-03T09:00:00Z`));
    // A name written as bytes, an appearance from a newer build, a roll name written as bytes.
    sql(`UPDATE projects SET name = X'E5A5BD' WHERE id = 'p-blob'`);
    sql(`PRAGMA ignore_check_constraints = ON; UPDATE projects SET appearance_icon = 'star' WHERE id = 'p-star'`);
    sql(`UPDATE copy_sessions SET roll_name = X'41' WHERE id = 's-bad'`);
    // A group whose name was written as bytes, holding the readable project, beside a sound one.
    sql(`INSERT INTO project_groups (id, name, sort_order, created_at) VALUES ('g-bad', X'E5A5BD', 0, '${thisMonth}-01T00:00:00Z'),
         ('g-ok', '广告', 1, '${thisMonth}-01T00:00:00Z')`);
    sql(`INSERT INTO project_group_memberships (project_id, group_id) VALUES ('p-good', 'g-bad')`);
    await page.reload();
  });

  const unreadableCard = (id) => journey.page.locator(`article.project-card[data-unreadable-project="${id}"]`);
  const goodCard = () => journey.page.locator("article.project-card", { has: journey.page.getByRole("heading", { name: "好项目", exact: true }) });

  it("says beside the figures what they could not count, and lists the damaged group by its id", async () => {
    const { browser, page } = journey;
    const figuresNote = page.locator(".dashboard > .figures-note");
    const statsNote = page.locator(".yearly-card .figures-note");
    await figuresNote.getByText("另有 1 个项目的记录无法读取，未计入这些数字", { exact: true }).waitFor();
    await statsNote.getByText("1 条记录无法读取，未计入这些统计", { exact: true }).waitFor();
    assert.match((await page.locator(".figure-card").allTextContents())[0], /^1/, "the readable project of this month");
    await browser.screenshot("dashboard-figures-unreadable-chinese");

    await page.getByRole("button", { name: /选择分组/ }).click();
    const damaged = page.getByRole("option", { name: /分组 g-bad/ });
    await damaged.getByText("记录无法读取", { exact: true }).waitFor();
    assert.match(await damaged.textContent(), /1$/, "the damaged group still holds its project");
    assert.match(await page.getByRole("option", { name: /广告/ }).textContent(), /0$/);
    const options = await page.getByRole("option").allTextContents();
    assert.ok(
      options.findIndex((text) => text.startsWith("分组 g-bad")) < options.findIndex((text) => text.startsWith("广告")),
      `the damaged group at its place, before the one made after it: ${options}`,
    );
    assert.equal(await page.getByRole("button", { name: /分组「.*」的操作/ }).count(), 1, "only the sound group has actions");
    await browser.screenshot("dashboard-group-unreadable-chinese");
    await damaged.click();
    await goodCard().waitFor();
    const groupNote = page.locator(".library .figures-note");
    await groupNote.getByText(/这个分组的记录无法读取，已原样保留/).waitFor();
    assert.match(await groupNote.textContent(), /诊断信息：column 1 \(name\) holds BLOB, expected TEXT/);
    assert.equal(await page.locator(".scope-title").evaluate((e) => e.firstChild.textContent), "分组 g-bad");
    await goodCard().getByRole("button", { name: "项目操作" }).click();
    assert.equal(await page.getByRole("menuitemradio", { name: /g-bad/ }).count(), 0, "no project can be moved into it");
    await page.keyboard.press("Escape");
    await browser.screenshot("dashboard-group-unreadable-shown-chinese");

    await page.evaluate(() => localStorage.setItem("app-lang", "en"));
    await page.reload();
    await figuresNote.getByText("1 project could not be read and is not counted in these figures", { exact: true }).waitFor();
    await statsNote.getByText("1 record could not be read and is not counted in these figures", { exact: true }).waitFor();
    await page.getByRole("button", { name: /Choose a group/ }).click();
    const damagedEn = page.getByRole("option", { name: /Group g-bad/ });
    await damagedEn.getByText("Record unreadable", { exact: true }).waitFor();
    await damagedEn.click();
    await groupNote
      .getByText(/This group's stored record could not be read\. It is kept as it is and cannot be renamed, deleted or given projects here\./)
      .waitFor();
    for (const shown of [figuresNote, statsNote, groupNote, page.locator(".scope-title")]) {
      assert.doesNotMatch(await shown.textContent(), /[\u4e00-\u9fff]/, "no Chinese in the English notes");
    }
    // The grid settles below the note, never over it.
    await eventually(
      async () => [(await groupNote.boundingBox()).y + (await groupNote.boundingBox()).height, (await goodCard().boundingBox()).y],
      ([noteBottom, cardTop]) => cardTop >= noteBottom,
      { what: "the project card below the group's note" },
    );
    await browser.screenshot("dashboard-group-unreadable-english");
    assert.deepEqual(await seriousViolations(page), []);
    assert.equal(sql("SELECT hex(name) FROM project_groups WHERE id = 'g-bad'"), "E5A5BD", "the row is kept as it is");

    await page.getByRole("button", { name: /Choose a group/ }).click();
    await page.getByRole("option", { name: /All groups/ }).click();
    await page.evaluate(() => localStorage.setItem("app-lang", "zh-CN"));
    await page.reload();
  });

  it("lists the damaged project as unreadable beside the others, in Chinese and in English", async () => {
    const { browser, page } = journey;
    await goodCard().waitFor();
    const blob = unreadableCard("p-blob");
    await blob.getByText("项目 p-blob", { exact: true }).waitFor();
    await blob.getByText("记录无法读取", { exact: true }).waitFor();
    await blob.getByText("这个项目的记录无法读取，已原样保留，不能在这里打开、移动或删除。").waitFor();
    await blob.getByText("诊断信息：column 1 (name) holds BLOB, expected TEXT").waitFor();
    assert.equal(await blob.getByRole("button").count(), 0, "nothing can be done with a record that cannot be read");
    assert.equal(await unreadableCard("p-star").count(), 0, "the bin's damaged project stays in the bin");
    // The figures of the year still come: the damaged project's copy counts in the month, and the
    // largest project is the largest one that can be named.
    await page.locator(".overview-title").first().waitFor();
    await eventually(() => page.locator(".range-row, .range-empty").allTextContents(), (texts) => texts.join(" ").includes("好项目"), {
      what: "the largest project among the readable ones",
    });
    assert.equal(await page.getByText("统计暂不可用").count(), 0, "the figures did not fail");
    await blob.scrollIntoViewIfNeeded();
    await browser.screenshot("dashboard-unreadable-chinese");

    await page.getByRole("button", { name: "回收站", exact: true }).click();
    const star = unreadableCard("p-star");
    await star.getByText("记录里的外观“star”不是这个版本认识的外观。").waitFor();
    assert.equal(await star.getByRole("button").count(), 0);
    await browser.screenshot("dashboard-unreadable-bin-chinese");
    await page.getByRole("button", { name: "全部", exact: true }).click();

    await page.evaluate(() => localStorage.setItem("app-lang", "en"));
    await page.reload();
    await unreadableCard("p-blob").getByText("Project p-blob", { exact: true }).waitFor();
    await unreadableCard("p-blob").getByText("Record unreadable", { exact: true }).waitFor();
    await unreadableCard("p-blob")
      .getByText("This project's stored record could not be read. It is kept as it is and cannot be opened, moved or deleted here.")
      .waitFor();
    await unreadableCard("p-blob").getByText("Details: column 1 (name) holds BLOB, expected TEXT").waitFor();
    assert.doesNotMatch(await unreadableCard("p-blob").textContent(), /[\u4e00-\u9fff]/, "no Chinese on the English page");
    await goodCard().waitFor();
    // Made on a Chinese page with a built-in preset, the project names its preset in the page's language.
    await goodCard().locator(".project-sub").getByText(/ · Video Project$/).waitFor();
    await unreadableCard("p-blob").scrollIntoViewIfNeeded();
    await browser.screenshot("dashboard-unreadable-english");
    await page.getByRole("button", { name: "Recycle Bin", exact: true }).click();
    await unreadableCard("p-star").getByText("The stored appearance “star” is not one this version knows.").waitFor();
    assert.doesNotMatch(await unreadableCard("p-star").textContent(), /[\u4e00-\u9fff]/);
    assert.deepEqual(await seriousViolations(page), []);
    await page.getByRole("button", { name: "All", exact: true }).click();
    assert.equal(sql("SELECT hex(name) FROM projects WHERE id = 'p-blob'"), "E5A5BD", "the row is kept as it is");
  });

  it("lists the project's damaged card copy as unreadable beside the others", async () => {
    const { browser, page } = journey;
    await page.evaluate(() => localStorage.setItem("app-lang", "en"));
    await page.reload();
    await goodCard().click();
    const bad = page.locator('[data-unreadable-session="s-bad"]');
    await bad.getByText("Card copy s-bad", { exact: true }).waitFor();
    await bad.getByText("Details: column 3 (roll_name) holds BLOB, expected TEXT").waitFor();
    assert.equal(await bad.getByRole("button").count(), 0);
    assert.equal(await page.getByTestId("session").count(), 2, "the readable copy is listed too");
    assert.doesNotMatch(await bad.textContent(), /[\u4e00-\u9fff]/);
    await bad.scrollIntoViewIfNeeded();
    await browser.screenshot("project-unreadable-copy-english");

    await page.evaluate(() => localStorage.setItem("app-lang", "zh-CN"));
    await page.reload();
    await bad.getByText("拷卡记录 s-bad", { exact: true }).waitFor();
    await bad.getByText("这次拷卡的记录无法读取，已原样保留；它的文件、报告和校验结果在这里都无法显示。").waitFor();
    await bad.scrollIntoViewIfNeeded();
    await browser.screenshot("project-unreadable-copy-chinese");
    assert.deepEqual(await seriousViolations(page), []);
    assert.deepEqual(browser.seen.pageErrors, []);
  });
});
