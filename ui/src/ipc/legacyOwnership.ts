import { currentT } from "../i18n/langStore";
import { errorText, formatError, isNoDialogError } from "../app/formatError";
import { invoke } from "./core";
import { checkTypedFolder, chooseDirectory } from "./plugins/dialog";

// One folder from the dialog, or typed where the program has none; null when the user stops.
async function askFolder(): Promise<string | null> {
  try {
    return await chooseDirectory();
  } catch (error) {
    if (!isNoDialogError(error)) throw error;
  }
  const t = currentT;
  let note = t("folder.typeNote");
  for (;;) {
    const typed = window.prompt(note, "");
    if (typed === null) return null;
    try {
      return await checkTypedFolder(typed.trim());
    } catch (error) {
      note = `${formatError(error, t)}\n${t("folder.typeNote")}`;
    }
  }
}

const kOwnershipMarker = "LEGACY_OWNERSHIP_CONFIRMATION_REQUIRED";
const kLocalCopyMarker = "LEGACY_LOCAL_COPY_REMOVED_CONFIRMATION_REQUIRED";

// Projects made by the earlier build carry no owner markers on their archive and backup folders.
// Before such a project's folders are removed, the user names every folder it ever wrote to, so
// the program can verify them instead of guessing; nothing outside the project is deleted.
async function collectHistoricalTargets(): Promise<string[] | null> {
  const t = currentT;
  const folders: string[] = [];
  if (!window.confirm(t("detail.legacyAddTarget"))) return folders;
  for (;;) {
    const folder = await askFolder();
    if (folder === null) return null;
    if (!folders.includes(folder)) folders.push(folder);
    if (!window.confirm(t("detail.legacyAddAnother"))) return folders;
  }
}

async function confirmOwnership(projectId: string, firstError: unknown): Promise<void> {
  const t = currentT;
  if (!window.confirm(t("detail.legacyOwnershipConfirm"))) throw firstError;
  const folders = await collectHistoricalTargets();
  if (folders === null) throw firstError;
  const confirm = (localCopyRemoved: boolean) =>
    invoke<unknown>("confirm_legacy_owned_paths", {
      id: projectId,
      confirmedAllHistoricalTargets: true,
      extraHistoricalPaths: folders,
      confirmedLocalCopyAlreadyRemoved: localCopyRemoved,
    });
  try {
    await confirm(false);
  } catch (error) {
    if (!errorText(error).includes(kLocalCopyMarker)) throw error;
    if (!window.confirm(t("detail.legacyLocalCopyRemovedConfirm"))) throw error;
    await confirm(true);
  }
}

export async function withLegacyOwnershipStep<T>(projectId: string, call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (error) {
    if (!errorText(error).includes(kOwnershipMarker)) throw error;
    await confirmOwnership(projectId, error);
    return call();
  }
}
