import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { beforeEach, describe, it } from "node:test";
import { eventually, fillField } from "./support/browser.mjs";
import { programJourney } from "./support/programJourney.mjs";

// The presets page against the program's real preset commands, with presets.json on disk as the
// witness of what was stored.
describe("the presets page", () => {
  const journey = programJourney({ open: "launch", acceptDialogs: true });

  // presets.json holds the built-ins first, then the user's presets.
  const userPresets = () => (journey.program.readJson("presets.json") ?? []).filter((preset) => !preset.builtin);
  const chip = (name) => journey.page.getByRole("option", { name, exact: true });
  const draftKeys = () =>
    journey.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("kelvarin:preset-draft:")));
  const invoke = (command, args) =>
    journey.page.evaluate(([c, a]) => window.__KELVARIN__.invoke(c, a).catch((error) => ({ refused: error })), [command, args]);

  beforeEach(async () => {
    await journey.page.getByRole("link", { name: "预设" }).click();
    await chip("视频项目").waitFor();
  });

  it("shows a built-in preset without any editing control", async () => {
    const { browser, page } = journey;
    await chip("视频项目").click();
    assert.equal(await page.getByRole("textbox", { name: "预设名称" }).count(), 0);
    for (const name of ["保存", "删除", "添加文件夹", "重新编号"]) {
      assert.equal(await page.getByRole("button", { name, exact: true }).count(), 0, name);
    }
    assert.ok(await page.getByRole("button", { name: "复制预设" }).isVisible());
    assert.ok(await page.getByText("内置预设不可修改").isVisible());
    assert.ok(await page.getByText("结构预览").isVisible());
    await browser.screenshot("presets-builtin");

    const builtin = (await invoke("list_presets", {})).find((p) => p.id === "builtin-video");
    const answer = await invoke("save_preset", { preset: { ...builtin, name: "改名" } });
    assert.equal(answer.refused?.code, "builtinNotEditable");
    assert.deepEqual(userPresets(), []);
  });

  it("creates, edits, duplicates and deletes a user preset, and presets.json follows", async () => {
    const { browser, page } = journey;
    await chip("视频项目").click();
    await page.getByRole("button", { name: "新建预设" }).click();
    await chip("视频项目 副本").waitFor();
    await eventually(userPresets, (list) => list.length === 1, { what: "one user preset" });
    const created = userPresets()[0];
    assert.equal(created.builtin, false);
    await page.getByRole("option", { name: "视频项目 副本", exact: true, selected: true }).waitFor();

    const name = page.getByRole("textbox", { name: "预设名称" });
    await fillField(name, "婚礼双机位");
    await page.getByRole("button", { name: "添加文件夹" }).click();
    await page.getByText("草稿已自动保存").waitFor();
    assert.deepEqual(await draftKeys(), [`kelvarin:preset-draft:${created.id}`]);
    await browser.screenshot("presets-user-draft");

    await page.getByRole("button", { name: "保存", exact: true }).click();
    await page.getByText("已保存").waitFor();
    const saved = await eventually(userPresets, (list) => list[0]?.name === "婚礼双机位", { what: "the saved name" });
    assert.equal(saved.length, 1);
    assert.equal(saved[0].id, created.id);
    assert.equal(saved[0].names, undefined, "a renamed preset drops its translated names");
    assert.equal(saved[0].tree.at(-1).name, "新文件夹");
    assert.deepEqual(await draftKeys(), []);

    await page.getByRole("button", { name: "新建预设" }).click();
    await chip("婚礼双机位 副本").waitFor();
    await eventually(userPresets, (list) => list.length === 2, { what: "the duplicate" });

    await page.getByRole("button", { name: "删除", exact: true }).click();
    await chip("婚礼双机位 副本").waitFor({ state: "detached" });
    await eventually(userPresets, (list) => list.length === 1 && list[0].name === "婚礼双机位", { what: "the delete" });
    // Deleting the selected preset selects the first preset of the list.
    await page.getByRole("option", { name: "视频项目", exact: true, selected: true }).waitFor();
  });

  it("keeps an unsaved edit as a draft across a reload", async () => {
    const { page } = journey;
    await chip("婚礼双机位").click();
    await fillField(page.getByRole("textbox", { name: "预设名称" }), "婚礼 · 草稿");
    await page.getByText("草稿已自动保存").waitFor();
    await page.reload();
    await chip("婚礼双机位").waitFor();
    assert.equal(await page.getByRole("textbox", { name: "预设名称" }).inputValue(), "婚礼 · 草稿");
    assert.ok(await page.getByText("草稿已自动保存").isVisible());
    assert.equal(userPresets()[0].name, "婚礼双机位", "a draft is not saved by itself");

    await page.getByRole("button", { name: "放弃修改" }).click();
    const nameField = page.getByRole("textbox", { name: "预设名称" });
    await eventually(() => nameField.inputValue(), (value) => value === "婚礼双机位", { what: "the stored name back" });
    assert.deepEqual(await draftKeys(), []);
  });

  it("saves a draft as a new preset when the stored one changed meanwhile", async () => {
    const { browser, page } = journey;
    await chip("婚礼双机位").click();
    await fillField(page.getByRole("textbox", { name: "预设名称" }), "我的修改");
    await page.getByText("草稿已自动保存").waitFor();

    const stored = userPresets()[0];
    const changedElsewhere = { ...stored, name: "别处的修改" };
    assert.equal((await invoke("save_preset", { preset: changedElsewhere })).name, "别处的修改");

    await page.reload();
    await chip("别处的修改").waitFor();
    await chip("别处的修改").click();
    await page.getByRole("button", { name: "另存为新预设" }).waitFor();
    assert.ok(await page.getByText("这份草稿编辑期间").isVisible());
    await browser.screenshot("presets-conflict");
    await page.getByRole("button", { name: "另存为新预设" }).click();
    await chip("我的修改").waitFor();

    const list = await eventually(userPresets, (l) => l.length === 2, { what: "the copy" });
    assert.equal(list[0].name, "别处的修改", "the newer version stays as it was");
    assert.equal(list[1].name, "我的修改");
    assert.notEqual(list[1].id, list[0].id);
  });

  it("shows a refused save as text and keeps the draft", async () => {
    const { browser, page } = journey;
    await chip("我的修改").click();
    await fillField(page.getByRole("textbox", { name: "预设名称" }), "坏/名字");
    await page.getByRole("button", { name: "添加文件夹" }).click();
    const row = page.locator(".tree-row").last();
    await row.hover();
    await row.getByRole("button", { name: "重命名" }).click();
    await fillField(page.getByRole("textbox", { name: "文件夹名称" }), "../逃逸");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await page.getByRole("alert").waitFor();
    // The program's own reason, naming the folder and the rule it breaks.
    assert.match(await page.getByRole("alert").textContent(), /^目录 \d+ 默认名称含有路径分隔符、控制字符或系统保留字符/);
    assert.equal((await draftKeys()).length, 1);
    assert.equal(userPresets().find((p) => p.name === "坏/名字"), undefined);
    await browser.screenshot("presets-refused");
  });
});

// A presets.json the program cannot read is kept aside at start, and the window says so.
describe("a presets file that cannot be read", () => {
  const journey = programJourney({
    open: "blank",
    prepare: async ({ dataHome }) => {
      await mkdir(join(dataHome, "com.kelvarin.desktop"), { recursive: true });
      await writeFile(join(dataHome, "com.kelvarin.desktop", "presets.json"), '[{"id":"mine",');
    },
  });

  it("tells the user where their presets were kept, and the page lists the built-ins", async () => {
    const { program, browser, page } = journey;
    await page.goto(program.launchAddress);
    const banner = page.locator(".presets-banner");
    await banner.waitFor();
    const kept = readdirSync(program.dataDir).filter((name) => name.startsWith("presets-unreadable-"));
    assert.equal(kept.length, 1);
    assert.match(await banner.textContent(), /预设文件无法读取/);
    assert.ok((await banner.textContent()).includes(join(program.dataDir, kept[0])));
    await browser.screenshot("presets-set-aside");
    await banner.getByRole("button", { name: "稍后" }).click();
    await banner.waitFor({ state: "detached" });
    await page.getByRole("link", { name: "预设" }).click();
    await page.getByRole("option", { name: "视频项目", exact: true }).waitFor();
  });
});
