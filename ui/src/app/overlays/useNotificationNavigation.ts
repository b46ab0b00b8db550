import { useEffect } from "react";
import { takeNotificationActivations } from "../../ipc/commands/notifications";
import { listTaskReports } from "../../ipc/commands/reports";
import { isDesktopShell } from "../../ipc/core";
import { listenNotificationActivated } from "../../ipc/events";
import { activationListener } from "../../ipc/retryLoops";
import { createActivationOpener } from "../../ipc/activation";

// One opener for the page: it takes the clicks on system notifications and routes to the page
// that shows the task's report.
const opener = createActivationOpener({
  listReports: () => listTaskReports({}),
  takeActivations: takeNotificationActivations,
  navigate: (fragment) => {
    window.location.hash = fragment;
  },
  onError: (error) => console.warn("无法打开通知对应的任务", error),
});

export function useNotificationNavigation() {
  useEffect(() => {
    if (!isDesktopShell()) return;
    opener.resume();
    const listener = activationListener({
      listen: listenNotificationActivated,
      activated: () => opener(),
      onError: (error) => console.warn("无法接收通知点击事件", error),
    });
    const onFocus = () => {
      listener.retry();
      opener();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      listener.dispose();
      opener.pause();
    };
  }, []);
}
