import { invoke } from "../core";
import type { TransferRequest, TransferTaskSnapshot } from "../types";

// The plan form that asks, and the revision of its request it plans: the program lets go of a
// preview as soon as the same form has planned a later revision, since the form never starts it.
export interface PreviewComposer {
  id: string;
  revision: number;
}

// One plan command per kind of request: a request for a project is an asset import.
export const planTransfer = (req: TransferRequest, composer: PreviewComposer) =>
  req.projectId
    ? invoke<Record<string, unknown>>("plan_asset_import", { req, composer })
    : invoke<Record<string, unknown>>("plan_file_copy", { req, composer });

// The plan form closed: the program lets go of the previews it planned up to `composer.revision`,
// and of one of those still answering, instead of keeping them to its bound.
export const dropTransferPreviews = (composer: PreviewComposer) => invoke<null>("drop_transfer_previews", { composer });

export const startTransfer = (previewId: string, forProject: boolean) =>
  invoke<string>(forProject ? "start_asset_import" : "start_file_copy", { previewId });

export const listTransferTasks = () => invoke<TransferTaskSnapshot[]>("list_transfer_tasks");
export const cancelTransferTask = (id: string) => invoke<void>("cancel_transfer_task", { id });
export const retryTransferTask = (id: string) => invoke<string>("retry_transfer_task", { id });
