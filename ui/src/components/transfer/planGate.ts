import type { TransferRequestDraft } from "./transferModel";

// What a plan of the request reads: its sources, its destinations and, for an import, the
// project's folder (named by the project, since the page does not know its path).
export function requestFolders(request: TransferRequestDraft): string[] {
  const destinations = request.projectId ? [`project:${request.projectId}`] : request.destinations;
  return [...request.sources, ...destinations].filter((folder) => folder !== "");
}

// The plans the program is still working on, by the folders each reads. A plan whose folder is on
// a share that stopped answering takes the storage deadline, and a plan sent after every click
// would only pile up more calls waiting on the same folder: a request that shares a folder with a
// plan in flight is held back, and planned once (as it then stands) when that plan answers.
export class PlanGate {
  private readonly inFlight = new Map<number, string[]>();
  private last = 0;
  private heldBack = false;

  // A token for the plan of `folders` when it may be sent now, else null (held back).
  begin(folders: string[]): number | null {
    for (const reading of this.inFlight.values()) {
      if (reading.some((folder) => folders.includes(folder))) {
        this.heldBack = true;
        return null;
      }
    }
    const token = ++this.last;
    this.inFlight.set(token, folders);
    return token;
  }

  // The plan of `token` answered: true when a request was held back meanwhile and is to be
  // planned now.
  settle(token: number): boolean {
    this.inFlight.delete(token);
    const replan = this.heldBack;
    this.heldBack = false;
    return replan;
  }
}
