import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { eventually, fillField } from "./support/browser.mjs";
import { programJourney } from "./support/programJourney.mjs";

// The settings page against the program's key-value store, with settings.json on disk as the
// witness of what was stored.
describe("the settings page", () => {
  const journey = programJourney({ open: "launch" });
  const stored = () => journey.program.readJson("settings.json")?.app;
  const openSettings = async () => {
    const { page } = journey;
    await page.getByRole("link", { name: "设置" }).click();
    // The controls stay disabled until the settings were read.
    await page.getByRole("switch", { name: "提示音" }).and(page.locator(":enabled")).waitFor();
  };

  before(openSettings);

  it("shows the defaults before anything was stored", async () => {
    const { browser, page } = journey;
    assert.equal(await page.getByRole("radio", { name: "快速" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.getByRole("switch", { name: "默认开启双备份" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.getByRole("switch", { name: "自愿、最小化使用数据" }).getAttribute("aria-checked"), "false");
    assert.equal(await page.getByRole("textbox", { name: "拍摄日边界" }).inputValue(), "04:00 AM");
    assert.equal(await page.getByText("尚未设置").count(), 4);
    await browser.screenshot("settings-defaults");
  });

  it("stores each change in settings.json and shows it again after a reload", async () => {
    const { page } = journey;
    await page.getByRole("radio", { name: "完整" }).click();
    await page.getByRole("switch", { name: "提示音" }).click();
    const boundary = page.getByRole("textbox", { name: "拍摄日边界" });
    // The field writes the hours as a clock does.
    await fillField(boundary, "4:30 pm", { shows: "4:30 PM" });
    await boundary.press("Enter");
    const video = page.locator("#media-extensions-video");
    await fillField(video, "mp4, .MOV；braw");
    await video.press("Enter");

    const app = await eventually(
      stored,
      (s) => s?.verify === "full" && s.sound === false && s.shootDayBoundaryMinutes === 990 && s.mediaExtensions?.video?.length === 3,
      { what: "the four changes in settings.json" },
    );
    assert.deepEqual(app.mediaExtensions.video, ["mp4", "mov", "braw"]);
    assert.ok(app.mediaExtensions.photo.includes("jpg"), "the other lists stay as they were");
    assert.equal(app.dualBackup, true);

    await page.reload();
    await openSettings();
    assert.equal(await page.getByRole("radio", { name: "完整" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.getByRole("switch", { name: "提示音" }).getAttribute("aria-checked"), "false");
    assert.equal(await page.getByRole("textbox", { name: "拍摄日边界" }).inputValue(), "04:30 PM");
    assert.equal(await page.locator("#media-extensions-video").inputValue(), ".mp4, .mov, .braw");
  });

  it("refuses a bad extension list with its reason and stores nothing", async () => {
    const { browser, page } = journey;
    const before = stored();
    const photo = page.locator("#media-extensions-photo");
    await fillField(photo, "jpg, xmp");
    await photo.press("Enter");
    await page.getByRole("alert").filter({ hasText: "“xmp”是随主文件保存的附属文件" }).waitFor();
    assert.equal(await photo.getAttribute("aria-invalid"), "true");

    await fillField(photo, "jpg, mov");
    await photo.press("Enter");
    await page.getByRole("alert").filter({ hasText: "“mov”不能同时属于多个媒体类型" }).waitFor();
    await browser.screenshot("settings-extension-error");
    await photo.press("Escape");
    assert.equal(await photo.getAttribute("aria-invalid"), null);
    assert.deepEqual(stored(), before);
  });

  it("keeps the success and failure switches while system notifications are off", async () => {
    const { page } = journey;
    await page.getByRole("switch", { name: "系统通知" }).click();
    assert.ok(await page.getByRole("switch", { name: "任务成功时通知" }).isDisabled());
    assert.ok(await page.getByRole("switch", { name: "任务失败时通知" }).isDisabled());
    assert.equal(await page.getByText("重新检查").count(), 0, "no permission row while notifications are off");
    const app = await eventually(stored, (s) => s?.notifyDone === false, { what: "notifyDone off" });
    assert.equal(app.notifySuccess, true);
    assert.equal(app.notifyFailure, true);
    await page.getByRole("switch", { name: "系统通知" }).click();
    await eventually(stored, (s) => s?.notifyDone === true, { what: "notifyDone on again" });
  });

  it("says what the program answered about permissions and updates, and never a made-up answer", async () => {
    const { browser, page } = journey;
    const ask = (command) =>
      page.evaluate((c) => window.__KELVARIN__.invoke(c, {}).then((value) => ({ value }), (error) => ({ error })), command);

    // The permission row shows the program's answer, or that it cannot tell.
    const permission = await ask("get_system_notification_permission");
    // With or without a desktop notification server the program answers: a run without one
    // (headless, as here) reads "unknown" instead of a refused call on every visit of this page.
    assert.ok(permission.value, `the permission is answered, not refused: ${JSON.stringify(permission.error)}`);
    const permissionText = {
      denied: "尚未允许凯林发送通知",
      notDetermined: "尚未收到通知授权选择",
      provisional: "仅允许非打扰式通知",
      ephemeral: "仅允许非打扰式通知",
      authorized: permission.value?.alertsEnabled ? "已允许通知" : "关闭了通知提醒",
    }[permission.value?.authorization] ?? "无法确认桌面通知权限";
    await page.getByText(permissionText).waitFor();
    assert.deepEqual(
      browser.seen.refusedCommands.filter((url) => url.includes("notification_permission")),
      [],
      "no refused permission query in the console",
    );

    const update = await ask("check_for_update");
    await page.getByRole("button", { name: "检查更新" }).click();
    await page.getByRole("button", { name: /检查更新|更新到/ }).and(page.locator(":enabled")).waitFor();
    const status = page.locator(".version-status");
    if (update.error) {
      const errorText = {
        invalidConfig: "更新通道配置无效",
        unreachable: "暂时无法连接更新服务",
        busy: "请在拷卡或归档完成后安装",
        internal: "更新模块暂时不可用",
      }[update.error?.code] ?? "更新失败，请稍后重试";
      assert.equal(await status.getAttribute("role"), "alert");
      assert.equal(await status.textContent(), errorText);
    } else if (!update.value.configured) {
      assert.equal(await status.textContent(), "更新通道尚未配置");
    } else if (!update.value.available) {
      assert.equal(await status.textContent(), "已是最新版本");
    } else {
      assert.match(await status.textContent(), new RegExp(`发现 v${update.value.version}`));
    }
    await browser.screenshot("settings-update-answer");
  });

  it("opens only the product's help pages, and stores a chosen folder", async () => {
    const { program, page } = journey;
    await page.getByRole("button", { name: "NAS 连接教程" }).click();
    const opened = await eventually(
      () =>
        page.evaluate(() =>
          fetch("/test/opener/opened", {
            headers: { "X-Kelvarin-Token": sessionStorage.getItem("kelvarin.bridge-token") },
          }).then((r) => r.json()),
        ),
      (list) => list.length >= 1,
      { what: "the guide opened" },
    );
    assert.deepEqual(opened.at(-1), { kind: "url", target: "https://kelvarin.app/guides/connect-nas/" });

    const queueDialogAnswers = (answers) =>
      page.evaluate(async (a) => {
        const token = sessionStorage.getItem("kelvarin.bridge-token");
        await fetch("/test/dialog/answers", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Kelvarin-Token": token },
          body: JSON.stringify({ answers: a }),
        });
      }, answers);
    const workDisk = page.getByRole("button", { name: "更改" }).first();

    const before = stored();
    await queueDialogAnswers([null]);
    await workDisk.click();
    await page.waitForTimeout(300);
    assert.deepEqual(stored(), before, "a cancelled dialog changes nothing");

    await queueDialogAnswers([program.dataDir]);
    await workDisk.click();
    await eventually(stored, (s) => s?.workDir === program.dataDir, { what: "the chosen working disk" });
    await page.getByText(program.dataDir).waitFor();
  });
});
