import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { programJourney } from "./support/programJourney.mjs";

describe("the application frame", () => {
  const journey = programJourney({ open: "blank" });

  it("loads from the launch address without errors or policy violations", async () => {
    const { program, browser, page } = journey;
    const { seen } = browser;
    await page.goto(program.launchAddress);
    await page.waitForURL(/\/index\.html#\/projects$/);
    await page.getByRole("link", { name: "预设" }).waitFor();
    await page.waitForLoadState("networkidle");

    assert.equal(await page.locator("html").getAttribute("lang"), "zh-CN");
    assert.equal(await page.title(), "凯林");
    for (const name of ["项目", "文件拷贝", "拷卡", "预设", "设置"]) {
      assert.equal(await page.getByRole("link", { name }).count(), 1, name);
    }
    assert.ok(await page.getByText("KELVARIN").isVisible());
    assert.equal(await page.evaluate(() => typeof window.__KELVARIN__?.invoke), "function");

    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.consoleErrors, []);
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
    const keys = await page.evaluate(() => Object.keys(localStorage));
    assert.deepEqual(keys.filter((key) => key.startsWith("mock-")), []);
    await browser.screenshot("frame-projects");
  });

  it("switches between light and dark and remembers the choice", async () => {
    const { browser, page } = journey;
    const theme = () => page.locator("html").getAttribute("data-theme");
    assert.equal(await theme(), "light");
    await page.getByRole("button", { name: "切换深浅色" }).click();
    assert.equal(await theme(), "dark");
    assert.equal(await page.evaluate(() => localStorage.getItem("theme-mode")), "dark");
    await page.reload();
    await page.getByRole("link", { name: "预设" }).waitFor();
    assert.equal(await theme(), "dark");
    await browser.screenshot("frame-dark");
    await page.getByRole("button", { name: "切换深浅色" }).click();
    assert.equal(await theme(), "light");
  });
});
