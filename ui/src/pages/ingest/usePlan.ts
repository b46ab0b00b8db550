import { useEffect, useState } from "react";
import type { CopyPreview } from "../../ipc/types";
import { requestKey, scanKey, type IngestCopyRequest } from "./copyRequest";
import { hasCachedScan, planThroughCache } from "./planCache";

export type PlanningState = "idle" | "scanning" | "replanning";
const kQuietMs = 350;

export interface PlanView {
  preview: CopyPreview | null;
  previewKey: string | null;
  planning: PlanningState;
  error: unknown;
}

const kIdle: PlanView = { preview: null, previewKey: null, planning: "idle", error: null };

// Plans the request 350 ms after its last change. A card already walked keeps its preview on
// screen while the new plan is made; answers of older runs are dropped.
export function usePlan(request: IngestCopyRequest | null, enabled: boolean, retry: number, epoch: number) {
  const [view, setView] = useState<PlanView>(kIdle);
  const reqKey = request ? requestKey(request) : "";
  const cardScanKey = request ? scanKey(request) : "";

  useEffect(() => {
    if (!request || !enabled) return;
    const cached = hasCachedScan(cardScanKey);
    setView((v) => (cached ? { ...v, planning: "replanning" } : { ...v, preview: null, previewKey: null, planning: "scanning" }));
    let live = true;
    const timer = setTimeout(() => {
      planThroughCache(cardScanKey, reqKey, request).then(
        (preview) => {
          if (live) setView({ preview, previewKey: reqKey, planning: "idle", error: null });
        },
        (error: unknown) => {
          if (!live) return;
          setView((v) => (cached ? { ...v, planning: "idle", error } : { ...kIdle, error }));
        },
      );
    }, kQuietMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The keys stand for the request: a new object with the same keys plans nothing new.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reqKey, cardScanKey, enabled, retry, epoch]);

  const ready = view.preview !== null && view.previewKey === reqKey && view.planning === "idle";
  const clear = () => setView(kIdle);
  const showError = (error: unknown) => setView((v) => ({ ...v, error }));
  return { ...view, ready, clear, showError, cachedScan: request ? hasCachedScan(cardScanKey) : false };
}
