import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { animationsSettled, seriousViolations } from "./support/axe.mjs";
import { catalogue } from "./support/catalogue.mjs";
import { programJourney } from "./support/programJourney.mjs";

const kLanguages = [
  { code: "zh-CN", projects: "项目", copy: "文件拷贝", ingest: "拷卡", presets: "预设", settings: "设置" },
  { code: "zh-TW", projects: "專案", copy: "檔案拷貝", ingest: "拷卡", presets: "預設", settings: "設定" },
  { code: "en", projects: "Projects", copy: "File Copy", ingest: "Card Ingest", presets: "Presets", settings: "Settings" },
  { code: "ja", projects: "プロジェクト", copy: "ファイルコピー", ingest: "カード取り込み", presets: "プリセット", settings: "設定" },
];
const kWidths = [980, 1280];

// Every page in every language, at the narrowest and the usual window width, in both themes:
// the overlays never cover each other or a primary action, and the accessibility scan finds no
// serious violation.
describe("pages and overlays in four languages", () => {
  const journey = programJourney({ open: "blank" });

  before(async () => {
    const { program, page } = journey;
    const { insertProject, thisMonth, ready } = catalogue(program);
    // The situations that bring every overlay at once: copies an earlier run left unfinished, a
    // migration that did not complete and an update on offer. The program answers these
    // commands only in those situations, so their answers are given here.
    await page.route("**/ipc/interrupted_sessions", (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify(
          ["A001", "B002", "C003"].map((label, i) => ({
            id: `s${i}`,
            projectId: "p-one",
            cardLabel: label,
            cameraSlot: "A",
            startedAt: `${thisMonth}-02T08:00:00Z`,
          })),
        ),
      }),
    );
    await page.route("**/ipc/migration_warning", (route) =>
      route.fulfill({ contentType: "application/json", body: JSON.stringify("旧数据目录无法打开") }),
    );
    await page.route("**/ipc/check_for_update", (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify({ configured: true, available: true, version: "0.3.0", currentVersion: "0.2.2", notes: "" }),
      }),
    );
    await page.goto(program.launchAddress);
    await ready();
    insertProject({ id: "p-one", name: "Harbour Night — a very long production name that does not fit on its card", createdAt: `${thisMonth}-02T08:00:00Z` });
    insertProject({ id: "p-two", name: "Desert Run", status: "completed", createdAt: `${thisMonth}-03T08:00:00Z` });
  });

  const boxes = () =>
    journey.page.evaluate(() =>
      [".interrupted-banner", ".migration-banner", ".update-notice", "[data-primary-action]", "#main-area h1"]
        .flatMap((selector) => [...document.querySelectorAll(selector)].map((element) => [selector, element.getBoundingClientRect().toJSON()]))
        .filter(([, r]) => r.width > 0 && r.height > 0),
    );
  const overlapping = (list) => {
    const pairs = [];
    for (let i = 0; i < list.length; i += 1)
      for (let j = i + 1; j < list.length; j += 1) {
        const [a, ra] = list[i];
        const [b, rb] = list[j];
        if (ra.left < rb.right && rb.left < ra.right && ra.top < rb.bottom && rb.top < ra.bottom) pairs.push(`${a} × ${b}`);
      }
    return pairs;
  };

  for (const lang of kLanguages) {
    it(`keeps the overlays clear of each other and of the pages' primary actions in ${lang.code}`, async () => {
      const { browser, page } = journey;
      await page.evaluate((code) => localStorage.setItem("app-lang", code), lang.code);
      for (const width of kWidths) {
        await page.setViewportSize({ width, height: 820 });
        await page.reload();
        await page.locator(".interrupted-banner").waitFor();
        await page.locator(".migration-banner").waitFor();
        await page.locator(".update-notice").waitFor();
        for (const route of ["projects", "presets"]) {
          await page.getByRole("link", { name: lang[route], exact: true }).click();
          await page.getByRole("heading", { level: 1 }).first().waitFor();
          // The primary action comes with the page's data, which can follow the heading.
          await page.locator("[data-primary-action]").first().waitFor();
          await animationsSettled(page);
          const shown = await boxes();
          const overlays = shown.filter(([selector]) => selector !== "[data-primary-action]" && selector !== "#main-area h1");
          assert.equal(overlays.length, 3, JSON.stringify(shown));
          assert.ok(shown.some(([selector]) => selector === "[data-primary-action]"), "the page's primary action is measured");
          assert.ok(shown.some(([selector]) => selector === "#main-area h1"), "the page's heading is measured");
          assert.deepEqual(overlapping(shown), [], `${route} in ${lang.code} at ${width} px`);
          await browser.screenshot(`overlays-${route}-${lang.code}-${width}`);
        }
      }
    });
  }

  for (const theme of ["light", "dark"]) {
    for (const lang of kLanguages) {
      it(`has no serious accessibility violation on any page in ${lang.code}, ${theme}`, async () => {
        const { browser, page } = journey;
        await page.setViewportSize({ width: 1280, height: 820 });
        await page.evaluate(
          ([code, mode]) => {
            localStorage.setItem("app-lang", code);
            localStorage.setItem("theme-mode", mode);
          },
          [lang.code, theme],
        );
        await page.reload();
        const found = [];
        const routes = ["projects", "copy", "ingest", "presets", "settings"];
        for (const [route, name] of routes.map((r) => [r, lang[r]])) {
          await page.getByRole("link", { name, exact: true }).click();
          await page.getByRole("heading", { level: 1 }).first().waitFor();
          await animationsSettled(page);
          await browser.screenshot(`page-${route}-${lang.code}-${theme}`);
          for (const violation of await seriousViolations(page)) found.push(`${route}: ${violation}`);
        }
        assert.deepEqual(found, []);
      });
    }
  }
});
