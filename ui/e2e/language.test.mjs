import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { eventually } from "./support/browser.mjs";
import { programJourney } from "./support/programJourney.mjs";

describe("the interface language", () => {
  const journey = programJourney({ open: "launch" });
  before(async () => {
    await journey.page.getByRole("link", { name: "设置" }).click();
    await journey.page.getByRole("radiogroup", { name: "语言" }).waitFor();
  });

  const appLang = () => journey.program.readJson("settings.json")?.appLang;

  it("tells the program the language it starts in", async () => {
    await eventually(appLang, (lang) => lang === "zh-CN", { what: "appLang zh-CN in settings.json" });
  });

  it("switches every text, the page language and appLang without a reload", async () => {
    const { browser, page } = journey;
    const { seen } = browser;
    await page.getByRole("radio", { name: "English" }).click();
    await page.getByRole("link", { name: "Projects" }).waitFor();
    for (const name of ["File Copy", "Card Ingest", "Presets", "Settings"]) {
      assert.equal(await page.getByRole("link", { name }).count(), 1, name);
    }
    assert.equal(await page.getByRole("heading", { level: 1 }).textContent(), "Settings");
    assert.equal(await page.locator("html").getAttribute("lang"), "en");
    assert.equal(await page.title(), "Kelvarin");
    assert.equal(await page.evaluate(() => localStorage.getItem("app-lang")), "en");
    await eventually(appLang, (lang) => lang === "en", { what: "appLang en in settings.json" });
    await browser.screenshot("settings-english");

    await page.getByRole("radio", { name: "日本語" }).click();
    await page.getByRole("link", { name: "プリセット" }).waitFor();
    await eventually(appLang, (lang) => lang === "ja", { what: "appLang ja in settings.json" });
    await browser.screenshot("settings-japanese");

    await page.getByRole("radio", { name: "繁體中文" }).click();
    await page.getByRole("link", { name: "專案" }).waitFor();
    await eventually(appLang, (lang) => lang === "zh-TW", { what: "appLang zh-TW in settings.json" });
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.consoleErrors, []);
  });

  it("keeps the chosen language for the next start of the page", async () => {
    const { page } = journey;
    await page.getByRole("radio", { name: "English" }).click();
    await page.reload();
    await page.getByRole("link", { name: "Presets" }).waitFor();
    assert.equal(await page.locator("html").getAttribute("lang"), "en");
  });

  it("moves between the options with the arrow keys", async () => {
    const { page } = journey;
    // The options stay disabled until the page has the program's settings; a click waits for that and focuses.
    await page.getByRole("radio", { name: "English" }).click();
    await page.keyboard.press("ArrowRight");
    await page.getByRole("link", { name: "プリセット" }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "日本語");
    await page.keyboard.press("Home");
    await page.getByRole("link", { name: "预设" }).waitFor();
  });
});
