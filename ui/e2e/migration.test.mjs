import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { openBrowser } from "./support/browser.mjs";
import { startProgram } from "./support/program.mjs";

// A user of the earlier build (identifier com.kelvarin.app) starts this one.
describe("coming from the earlier build", () => {
  let program;
  let browser;
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  const restart = async (prepare) => {
    await browser?.close();
    await program?.stop();
    program = await startProgram({ prepare });
    browser = await openBrowser();
    await browser.page.goto(program.launchAddress);
    return browser.page;
  };

  it("shows the migration warning the program answers while a settings file conflicts", async () => {
    const page = await restart(({ dataHome }) => {
      mkdirSync(join(dataHome, "com.kelvarin.app"));
      mkdirSync(join(dataHome, "com.kelvarin.desktop"));
      writeFileSync(join(dataHome, "com.kelvarin.app", "settings.json"), '{"app":{}}');
      writeFileSync(join(dataHome, "com.kelvarin.desktop", "settings.json"), '{}');
    });
    const banner = page.getByRole("alert").filter({ hasText: "旧版数据迁移未完成" });
    await banner.waitFor();
    assert.equal(await banner.getAttribute("title"), "旧版数据迁移存在冲突:settings.json 已在新目录存在且内容不同");
    assert.match(await banner.textContent(), /开始工作前请先核对项目列表/);
    await browser.screenshot("migration-warning");
    await banner.getByRole("button").click();
    await banner.waitFor({ state: "detached" });
  });

  it("takes the interface language from the earlier web view's local storage", async () => {
    const page = await restart(({ dataHome }) => {
      const storage = join(dataHome, "com.kelvarin.app", "webview", "localstorage");
      mkdirSync(storage, { recursive: true });
      // Local storage keeps UTF-16LE values: "en" and "dark".
      execFileSync("sqlite3", [
        join(storage, "http_127.0.0.1_4100.localstorage"),
        "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE PRIMARY KEY NOT NULL, value BLOB NOT NULL);" +
          "INSERT INTO ItemTable VALUES ('app-lang', X'65006E00'), ('theme-mode', X'6400610072006B00');",
      ]);
    });
    await page.getByRole("link", { name: "Settings" }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("app-lang")), "en");
    assert.equal(await page.evaluate(() => localStorage.getItem("theme-mode")), "dark");
    const banners = await page.getByRole("alert").filter({ hasText: /migration/i }).count();
    assert.equal(banners, 0);
  });
});
