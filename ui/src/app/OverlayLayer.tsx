import { useEffect } from "react";
import { initCardTaskStore } from "../ipc/stores/cardTaskStore";
import { isDesktopShell } from "../ipc/core";
import { CloseBlockedDialog } from "./CloseBlockedDialog";

// What concerns the whole application rather than one page lives here, beside the frame, for
// the life of the page.
export function OverlayLayer() {
  useEffect(() => {
    if (!isDesktopShell()) return;
    initCardTaskStore().catch((error) => console.warn("无法订阅存储卡与任务事件", error));
  }, []);

  return (
    <div className="overlay-layer">
      <CloseBlockedDialog />
    </div>
  );
}
