import { useEffect, useRef } from "react";
import { isDesktopShell } from "../ipc/core";
import { cardTaskStore, initCardTaskStore, rereadCardTaskStore } from "../ipc/stores/cardTaskStore";
import { startConnectionMonitor } from "../ipc/stores/connectionStore";
import { activeCardTask } from "../ipc/stores/taskMerge";
import { transferStore } from "../ipc/stores/transferStore";
import { ConnectionBanner } from "./overlays/ConnectionBanner";
import { CloseBlockedDialog } from "./CloseBlockedDialog";
import { CardPrompt, useAnnouncedCard } from "./overlays/CardPrompt";
import { DropRouter } from "./overlays/DropRouter";
import { FinishedTaskToast } from "./overlays/FinishedTaskToast";
import { ImportDraftDialog } from "./overlays/ImportDraftDialog";
import "./overlays/overlays.css";
import { TopBanners } from "./overlays/TopBanners";
import { TransferPill, useTransferMonitor } from "./overlays/TransferPill";
import { UpdateNotice } from "./overlays/UpdateNotice";
import { useNotificationNavigation } from "./overlays/useNotificationNavigation";
import { useCornerRoom } from "./overlays/useCornerRoom";
import { useOverlayStacking } from "./overlays/useOverlayStacking";
import { transferUnderWay } from "./taskFigures";

// What concerns the whole application rather than one page lives here, beside the frame, for
// the life of the page. Back to front: transfer pill, card prompt and interrupted copies, update
// notice, finished-task toast, migration warning, close-blocked dialog, drop indicator.
export function OverlayLayer() {
  useEffect(() => {
    if (!isDesktopShell()) return;
    initCardTaskStore().catch((error) => console.warn("无法订阅存储卡与任务事件", error));
    return startConnectionMonitor(
      () => void rereadCardTaskStore().catch(() => undefined),
      // A stopped program keeps its stream open: while any copy is under way, card or file, it is
      // asked whether it still answers.
      () =>
        activeCardTask(cardTaskStore.get().tasks) !== undefined ||
        transferStore.get().tasks.some(transferUnderWay),
    );
  }, []);
  useTransferMonitor();
  useNotificationNavigation();
  const cornerRoom = useCornerRoom();
  const cardInCorner = useAnnouncedCard() !== undefined && cornerRoom;
  const layer = useRef<HTMLDivElement | null>(null);
  useOverlayStacking(layer);

  if (!isDesktopShell()) return <CloseBlockedDialog />;
  return (
    <div className="overlay-layer" ref={layer}>
      <TransferPill docked={!cornerRoom} />
      <CardPrompt docked={!cornerRoom} />
      <ConnectionBanner />
      <TopBanners />
      <UpdateNotice />
      <FinishedTaskToast raised={cardInCorner} docked={!cornerRoom} />
      <ImportDraftDialog />
      <CloseBlockedDialog />
      <DropRouter />
    </div>
  );
}
