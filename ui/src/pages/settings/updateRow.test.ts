import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n/translate";
import { permissionState } from "./notificationPermission";
import { acceptInstallEvent, updateRowView } from "./updateRow";

const t = translatorFor("zh-CN");
const idle = { result: null, action: "idle" as const, event: null, error: null };

describe("update row", () => {
  it.each([
    [{ ...idle }, "", "success", "检查更新"],
    [{ ...idle, result: { configured: false, available: false } }, "更新通道尚未配置", "muted", "检查更新"],
    [{ ...idle, result: { configured: true, available: false } }, "已是最新版本", "success", "检查更新"],
    [
      { ...idle, result: { configured: true, available: true, version: "0.3.0", source: "china" } },
      "发现 v0.3.0 · 国内更新源",
      "available",
      "更新到 v0.3.0",
    ],
    [{ ...idle, error: "busy" as const }, "请在拷卡或归档完成后安装", "error", "检查更新"],
    [{ ...idle, action: "checking" as const }, "", "success", "正在检查…"],
    [
      { ...idle, action: "installing" as const, event: { phase: "downloading", downloadedBytes: 50, totalBytes: 200 } },
      "",
      "success",
      "下载 25%",
    ],
    [
      { ...idle, action: "installing" as const, event: { phase: "downloading", downloadedBytes: 50 } },
      "",
      "success",
      "正在下载…",
    ],
  ])("%#", (state, status, tone, button) => {
    const view = updateRowView(state, t);
    expect(view.statusText).toBe(status);
    expect(view.tone).toBe(tone);
    expect(view.buttonLabel).toBe(button);
  });

  it("drops a download event that shows the same whole percentage", () => {
    const a = { phase: "downloading", downloadedBytes: 100, totalBytes: 1000 };
    expect(acceptInstallEvent(a, { ...a, downloadedBytes: 101 })).toBe(false);
    expect(acceptInstallEvent(a, { ...a, downloadedBytes: 120 })).toBe(true);
    expect(acceptInstallEvent(a, { phase: "verifying", downloadedBytes: 1000 })).toBe(true);
  });
});

describe("notification permission", () => {
  it.each([
    [{ authorization: "denied" }, "notAllowed"],
    [{ authorization: "notDetermined" }, "notDetermined"],
    [{ authorization: "provisional" }, "limited"],
    [{ authorization: "ephemeral" }, "limited"],
    [{ authorization: "authorized", alertsEnabled: true }, "allowed"],
    [{ authorization: "authorized", alertsEnabled: false }, "alertsOff"],
    [{ authorization: "other" }, "unknown"],
    [null, "unknown"],
  ])("%j → %s", (answer, state) => {
    expect(permissionState(answer)).toBe(state);
  });
});
