import type { Translate } from "../../i18n/translate";
import type { UpdateCheckResult, UpdateInstallEvent } from "../../ipc/types";
import { downloadPercent, type UpdateErrorCode } from "../../ipc/update";

export type UpdateAction = "idle" | "checking" | "installing";
export type UpdateTone = "error" | "muted" | "available" | "success";

export interface UpdateRowState {
  result: UpdateCheckResult | null;
  action: UpdateAction;
  event: UpdateInstallEvent | null;
  error: UpdateErrorCode | null;
}

const kErrorKeys: Record<UpdateErrorCode, string> = {
  invalidConfig: "set.updateErrorInvalidConfig",
  unreachable: "set.updateErrorUnreachable",
  busy: "set.updateErrorBusy",
  noPending: "set.updateErrorNoPending",
  versionMismatch: "set.updateErrorVersionMismatch",
  downloadFailed: "set.updateErrorDownloadFailed",
  installFailed: "set.updateErrorInstallFailed",
  internal: "set.updateErrorInternal",
  unknown: "set.updateErrorUnknown",
};

export const offeredVersion = (result: UpdateCheckResult | null): string | null =>
  result && result.available && result.version ? result.version : null;

// What the version row says and offers, from the last answer, the running action and the last
// install event.
export function updateRowView(state: UpdateRowState, t: Translate) {
  const { result, action, event, error } = state;
  const version = offeredVersion(result);

  let statusText = "";
  if (error) statusText = t(kErrorKeys[error] ?? kErrorKeys.unknown);
  else if (event?.phase === "retrying") statusText = t("set.updateRetrying");
  else if (result && !result.configured) statusText = t("set.updateUnavailable");
  else if (version) {
    const source = t(result?.source === "china" ? "set.updateSourceChina" : "set.updateSourceGlobal");
    statusText = `${t("set.updateAvailable", { version })} · ${source}`;
  } else if (result) statusText = t("set.upToDate");

  const tone: UpdateTone = error
    ? "error"
    : result && !result.configured
      ? "muted"
      : version
        ? "available"
        : "success";

  let buttonLabel: string;
  if (action === "checking") buttonLabel = t("set.updateChecking");
  else if (action === "installing") {
    const phase = event?.phase;
    if (phase === "retrying") buttonLabel = t("set.updateRetrying");
    else if (phase === "verifying") buttonLabel = t("set.updateVerifying");
    else if (phase === "installing") buttonLabel = t("set.updateInstalling");
    else {
      const progress = event ? downloadPercent(event.downloadedBytes, event.totalBytes) : null;
      buttonLabel =
        progress === null ? t("set.updateDownloadingUnknown") : t("set.updateDownloading", { progress });
    }
  } else buttonLabel = version ? t("set.installUpdate", { version }) : t("set.checkUpdate");

  return {
    statusText,
    tone,
    statusRole: error ? "alert" : "status",
    available: version !== null,
    buttonLabel,
  };
}

// Download events come many times a second; one whose whole percentage equals the previous
// one's changes nothing on screen and is dropped.
export function acceptInstallEvent(previous: UpdateInstallEvent | null, next: UpdateInstallEvent): boolean {
  if (!previous || previous.phase !== "downloading" || next.phase !== "downloading") return true;
  return (
    downloadPercent(previous.downloadedBytes, previous.totalBytes) !==
    downloadPercent(next.downloadedBytes, next.totalBytes)
  );
}
