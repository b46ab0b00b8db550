import { readCopyReport } from "../../ipc/commands/reports";

// A card copy's report text, asked for once the page knows the user will see it in the window
// (nothing could open the file) rather than when its viewer opens: on a busy machine the viewer's
// opening takes the page's time, and a read that answers meanwhile waits for it to finish before
// the text can be shown. The viewer takes the text from here and lets it go when it closes, so a
// second opening reads the file again.
type Entry = { promise: Promise<string>; html?: string };
const entries = new Map<string, Entry>();

export function requestCopyReport(taskId: string): Promise<string> {
  const known = entries.get(taskId);
  if (known) return known.promise;
  const entry: Entry = {
    promise: readCopyReport(taskId).then(
      (html) => {
        entry.html = html;
        return html;
      },
      (failure) => {
        entries.delete(taskId);
        throw failure;
      },
    ),
  };
  // A request nobody waits on yet must not be reported as unhandled when it fails.
  entry.promise.catch(() => undefined);
  entries.set(taskId, entry);
  return entry.promise;
}

// The text already read, for a viewer that can show it in its first frame.
export function readCopyReportText(taskId: string): string | undefined {
  return entries.get(taskId)?.html;
}

export function forgetCopyReport(taskId: string) {
  entries.delete(taskId);
}
