import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { programGone, programStartedAnew, versionProbe } from "./support/connection_probe.mjs";
import { programJourney } from "./support/programJourney.mjs";

const kDoneSnapshot = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../test/fixtures/task-snapshots.json"), "utf8"),
).done;

// The overlays that stand over every page, driven by events the program sends.
describe("the global overlays", () => {
  const journey = programJourney({ open: "launch" });
  before(async () => {
    await journey.page.getByRole("link", { name: "设置" }).click();
    await journey.page.getByRole("heading", { name: "设置", level: 1 }).waitFor();
  });

  // Posts to a test seam of the program with the page's own cookie and token.
  const seam = (path, body) =>
    journey.page.evaluate(
      async ([p, b]) => {
        const token = sessionStorage.getItem("kelvarin.bridge-token");
        const answer = await fetch(p, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Kelvarin-Token": token },
          body: JSON.stringify(b),
        });
        if (!answer.ok) throw new Error(`${p}: ${answer.status}`);
      },
      [path, body],
    );
  const emit = (event, payload) => seam("/test/emit", { event, payload });
  const card = { mountPoint: "/media/A001", label: "A001", totalBytes: 256e9, freeBytes: 12e9, isCameraCard: true, cardHint: "sony" };

  it("announces an inserted camera card until it is dismissed, and again when it comes back", async () => {
    const { browser, page } = journey;
    await emit("card://inserted", card);
    // The usual window leaves the page no room beside it: the prompt stands in the sidebar, a
    // named group there rather than a landmark inside the sidebar's own.
    const prompt = page.locator(".sidebar").getByRole("group", { name: "检测到存储卡" });
    await prompt.waitFor();
    // Only the words are a status; the buttons are not read out as part of it.
    assert.match(await prompt.getByRole("status").textContent(), /A001 已就绪/);
    await browser.screenshot("overlay-card-prompt");
    await prompt.getByRole("button", { name: "稍后" }).first().click();
    await prompt.waitFor({ state: "detached" });

    await emit("card://removed", card);
    await emit("card://inserted", card);
    await prompt.waitFor();
    await prompt.getByRole("button", { name: "去拷卡" }).click();
    await page.waitForURL(/#\/ingest\?card=%2Fmedia%2FA001$/);
    await prompt.waitFor({ state: "detached" });
    await emit("card://removed", card);
  });

  it("stands a finished copy's toast in the sidebar of the usual window and in the corner of a wide one", async () => {
    const { browser, page } = journey;
    await page.getByRole("link", { name: "设置" }).click();
    await page.getByRole("heading", { name: "设置", level: 1 }).waitFor();
    const failed = { ...kDoneSnapshot, id: "t-failed", projectName: "夜景", cardLabel: "A002", state: "failed", result: null };
    await emit("task://state", failed);
    const toast = page.getByRole("alert").filter({ has: page.getByRole("button", { name: /^去拷卡 — 拷贝未完成 — 夜景 · A002$/ }) });
    await toast.waitFor();
    assert.equal(await page.locator(".sidebar").getByRole("alert").count(), 1, "the toast stands in the sidebar's dock");
    // A short, narrow window with a card announced as well: the docked overlays make the sidebar
    // scroll, and its theme toggle stays in view at its foot.
    await emit("card://inserted", card);
    await page.locator(".sidebar .card-prompt").waitFor();
    await page.setViewportSize({ width: 980, height: 660 });
    await page.waitForFunction(() => {
      const sidebar = document.querySelector(".sidebar");
      return sidebar.scrollHeight > sidebar.clientHeight;
    });
    // What the toggle's centre shows, and where the toggle ends, when it is not in view.
    const toggleSeen = await page.evaluate(() => {
      const toggle = document.querySelector(".theme-toggle").getBoundingClientRect();
      const hit = document.elementFromPoint(toggle.left + toggle.width / 2, toggle.top + toggle.height / 2);
      if (toggle.bottom <= innerHeight + 0.5 && hit?.closest(".theme-toggle")) return "in view";
      return `its bottom at ${toggle.bottom} of ${innerHeight}, its centre showing ${hit?.className}`;
    });
    await browser.screenshot("overlay-short-window-sidebar");
    assert.equal(toggleSeen, "in view", "the theme toggle is in view at the sidebar's foot");
    await page.locator(".sidebar .card-prompt").getByRole("button", { name: "稍后" }).first().click();
    await emit("card://removed", card);
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.locator(".overlay-layer > .task-toast").waitFor();
    assert.equal(await page.locator(".sidebar .task-toast").count(), 0, "a wide window gives it its corner back");
    // The toast enters its corner afresh (a slight grow and rise, driven frame by frame): measure
    // where it comes to rest, once no transform is left on it.
    await page.waitForFunction(() => {
      const style = getComputedStyle(document.querySelector(".overlay-layer > .task-toast"));
      return style.opacity === "1" && ["none", "matrix(1, 0, 0, 1, 0, 0)"].includes(style.transform);
    });
    const corner = await toast.boundingBox();
    assert.ok(corner.x + corner.width <= 1920 - 24 + 0.5 && corner.x + corner.width >= 1920 - 24 - 0.5, `24 px from the right edge: ${JSON.stringify(corner)}`);
    // A failed copy's toast stays until the user closes it.
    await toast.getByRole("button", { name: "稍后", exact: true }).click();
    await toast.waitFor({ state: "detached" });
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it("keeps the card prompt and the transfer pill apart where they come to rest, whenever they were placed", async () => {
    const { browser, page } = journey;
    // A file copy under way brings the pill; a wide window gives both their corner.
    await page.route("**/ipc/list_transfer_tasks", (route) =>
      route.fulfill({ contentType: "application/json", body: JSON.stringify([{ id: "x-running", state: "copying", createdAt: "2026-03-01T08:00:00Z" }]) }),
    );
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.getByRole("link", { name: "项目" }).click();
    await emit("card://inserted", card);
    const prompt = page.locator(".overlay-layer > .card-prompt");
    await prompt.waitFor();
    await page.locator(".overlay-layer > .transfer-pill").waitFor();
    const placed = () => page.waitForFunction(() => !document.querySelector(".overlay-layer[data-placing]"), null, { polling: "raf" });
    await placed();
    // Placed again while the prompt is still sliding in, far below where it will rest (as a busy
    // machine may leave it when the placement runs), then let come to rest with no placement after.
    await prompt.evaluate((element) => {
      element.style.transform = "translate3d(0px, 60px, 0px) scale(0.98)";
    });
    await page.evaluate(() => window.dispatchEvent(new Event("resize")));
    await placed();
    await prompt.evaluate((element) => {
      element.style.transform = "none";
    });
    const gap = await page.evaluate(() => {
      const pill = document.querySelector(".overlay-layer > .transfer-pill").getBoundingClientRect();
      const card = document.querySelector(".overlay-layer > .card-prompt").getBoundingClientRect();
      return card.top - pill.bottom;
    });
    await browser.screenshot("overlay-prompt-and-pill");
    assert.ok(gap >= 11.5, `the pill stands clear above the prompt: ${gap} px apart`);
    await prompt.getByRole("button", { name: "稍后" }).first().click();
    await emit("card://removed", card);
    await page.unroute("**/ipc/list_transfer_tasks");
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it("routes files dropped on the window by page: nothing on settings, the import dialog on projects", async () => {
    const { browser, page } = journey;
    await page.getByRole("link", { name: "设置" }).click();
    // The drop is routed by the page that stands when it arrives: the settings page first.
    await page.getByRole("heading", { name: "设置", level: 1 }).waitFor();
    await emit("kelvarin://drag-drop", { type: "drop", paths: ["/tmp/logo.png"], position: { x: 600, y: 400 } });
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole("dialog").count(), 0);

    await page.getByRole("link", { name: "项目" }).click();
    await page.locator(".dash-heading").waitFor();
    await emit("kelvarin://drag-drop", { type: "enter", paths: [], position: { x: 600, y: 60 } });
    const indicator = page.locator(".drop-indicator");
    await indicator.waitFor();
    assert.match(await indicator.textContent(), /导入项目素材/);
    await browser.screenshot("overlay-drop-indicator");
    await emit("kelvarin://drag-drop", { type: "drop", paths: ["/tmp/logo.png", "/tmp/logo.png", "/tmp/music.wav"], position: { x: 600, y: 60 } });
    await indicator.waitFor({ state: "detached" });
    const dialog = page.getByRole("dialog", { name: "导入项目素材" });
    await dialog.waitFor();
    // Dropped outside a project card: the user picks the project; the duplicate path is kept once.
    await dialog.getByText("选择项目 · 素材 2").waitFor();
    await dialog.getByRole("combobox", { name: "项目" }).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("asks before quitting while work runs, and Escape keeps working", async () => {
    const { browser, page } = journey;
    await seam("/test/work", { busy: true });
    await seam("/test/close-request", {});
    const dialog = page.getByRole("alertdialog", { name: "任务还没有结束" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await seam("/test/work", { busy: false });
    assert.deepEqual(browser.seen.pageErrors, []);
    assert.deepEqual(browser.seen.consoleErrors, []);
  });

  it("says a placement is to come the moment an overlay's words change, not a frame later", async () => {
    const { page } = journey;
    // A file copy under way has the page ask, again and again, whether the program still answers.
    const transfers = "**/ipc/list_transfer_tasks";
    await page.route(transfers, (route) =>
      route.fulfill({ contentType: "application/json", body: JSON.stringify([{ id: "x-running", state: "copying", createdAt: "2026-03-01T08:00:00Z" }]) }),
    );
    await page.reload();
    await page.locator(".transfer-pill").waitFor();
    await page.route(versionProbe, programGone);
    const banner = page.locator('.connection-banner[data-state="unreachable"]');
    await banner.waitFor();
    await page.waitForFunction(() => !document.querySelector(".overlay-layer[data-placing]"), null, { polling: "raf" });
    // Watched after the layer's own watch, so each look comes after the layer has taken the change.
    await banner.evaluate((element) => {
      const layer = element.closest(".overlay-layer");
      window.placingWhenReworded = [];
      new MutationObserver(() => window.placingWhenReworded.push(layer.hasAttribute("data-placing"))).observe(element, {
        characterData: true,
        subtree: true,
      });
    });
    // A new program answers: the same banner says so in other, longer words.
    await page.unroute(versionProbe);
    await page.route(versionProbe, programStartedAnew);
    await page.locator('.connection-banner[data-state="replaced"]').filter({ hasText: "程序已重新启动" }).waitFor();
    const looks = await page.evaluate(() => window.placingWhenReworded);
    assert.ok(looks.length > 0 && looks.every(Boolean), `the layer said a placement was to come at each change of words: ${looks}`);
    await page.unroute(versionProbe);
    await page.unroute(transfers);
    await page.reload();
  });
});
