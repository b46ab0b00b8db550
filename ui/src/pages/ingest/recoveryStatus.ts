import { programText } from "../../i18n/programTexts";
import type { Translate } from "../../i18n/translate";
import type { CopyRecoveryInspection } from "../../ipc/commands/copies";

// A file a stopped copy wrote that stays under its final name after a failed verification, as the
// recovery panel lists it: its path below the destination and the destination it lies at.
// `readTwice`: the first of two different reads of the card, which a retry keeps (no read can be
// told right), where a copy read back wrong is set aside by the retry. `notInRun`: a copy of a clip
// the stopped copy's selection left out, which its retry (the same selection) keeps as well.
export interface LeftFile {
  path: string;
  where: string;
  destIndex?: number;
  readTwice?: boolean;
  notInRun?: boolean;
}

// What the panel names as left under final names: those its host read from the copy's result
// (the ingest page has the task's failures, each verification failure among them), then those the
// recovery check found standing that the host did not name (the project page has no failures to
// read, only what the check answers).
export function leftAtDestinations(given: LeftFile[], inspection: CopyRecoveryInspection | null): LeftFile[] {
  const found = (inspection?.left ?? [])
    .filter((file) => !given.some((known) => known.path === file.relPath && (known.destIndex ?? file.destIndex) === file.destIndex))
    .map((file) => ({
      path: file.relPath,
      where: file.destination,
      destIndex: file.destIndex,
      ...(file.finding === "sourceReadTwice" ? { readTwice: true } : {}),
      ...(file.notInRun === true ? { notInRun: true } : {}),
    }));
  return [...given, ...found];
}

// Where a file left under its final name lies, with the marks the status explains.
export function leftFileTags(t: Translate, file: LeftFile): string {
  const tags = [file.readTwice && t("ingest.recoveryReadTwiceTag"), file.notInRun && t("ingest.recoveryNotInRunTag")];
  return [file.where, ...tags.filter((tag): tag is string => typeof tag === "string")].join(" · ");
}

// The panel's one-line status. A destination is told clear only when nothing is unfinished, nothing
// is unknown and no file its verification found wrong stands under its own name (or beside it, set
// aside, which it says). Of a file under its own name it says what a retry does to it, and where a
// retry of this copy cannot reach it, the way on that does. A look that waits for other work on the project (`waiting`) has seen nothing
// of the destination and says only that.
export function recoveryStatusText(
  t: Translate,
  look: { loading: boolean; waiting: boolean; error: string | null; inspection: CopyRecoveryInspection | null; left: LeftFile[] },
): string {
  if (look.waiting) return t("ingest.recoveryWaiting");
  if (look.loading) return t("ingest.recoveryChecking");
  const files = look.inspection?.files.length ?? 0;
  const blockers = (look.inspection?.blockers.length ?? 0) + (look.inspection?.refusals?.length ?? 0);
  const clear = look.error === null && look.inspection !== null && files === 0 && blockers === 0;
  // Unfinished files are said only where there are some: a disk that takes no writes, or a folder
  // to move away, holds the retry back as well.
  if (!clear) return files > 0 ? t("ingest.recoveryBlocked") : t("ingest.recoveryHeldBack");
  // A copy the retry cannot reach is said first: the retry is no way on for it.
  if (look.left.some((file) => file.notInRun)) return t("ingest.recoveryLeftNotInRun");
  if (look.left.some((file) => file.readTwice)) return t("ingest.recoveryLeftReadTwice");
  if (look.left.length > 0) return t("ingest.recoveryLeftUnderFinalNames");
  // Copies a run moved aside stand beside their names: nothing is in the retry's way, but they are
  // not told as nothing left.
  return (look.inspection?.setAside?.length ?? 0) > 0 ? t("ingest.recoveryClearSetAside") : t("ingest.recoveryClear");
}

// What holds the retry back, as the panel's alerts tell it: each reason the check knows (a disk
// away or read-only, a folder no longer the project's or gone from its place, a damaged record) as it
// stands; apart, under a heading that says so, what it could not confirm (a state it could not read);
// and apart again, under its own heading, why the check itself could not be made (`failed`). A known
// reason is never headed as unconfirmed, nor a failed check as a state unconfirmed: the page would
// say other than it knows.
export function recoveryReasons(
  t: Translate,
  error: string | null,
  inspection: CopyRecoveryInspection | null,
): { known: string[]; unconfirmed: string[]; failed: string | null } {
  const told = (texts: string[] | undefined) => (texts ?? []).map((text) => programText(text, t));
  return { known: told(inspection?.refusals), unconfirmed: told(inspection?.blockers), failed: error };
}
