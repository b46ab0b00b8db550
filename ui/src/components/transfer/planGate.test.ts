import { describe, expect, it } from "vitest";
import { PlanGate, requestFolders } from "./planGate";

const kShare = "/mnt/share/素材";
const kLocal = "/home/me/备份";

describe("the composer's plans while one waits on a folder", () => {
  it("sends no plan that shares a folder with one in flight, and plans once when it answers", () => {
    const gate = new PlanGate();
    const waiting = gate.begin([kShare, kLocal]);
    expect(waiting).not.toBeNull();
    // Every click while the share does not answer is held back, however many there are.
    for (let click = 0; click < 5; click += 1) expect(gate.begin([kShare, `${kLocal}/${click}`])).toBeNull();
    expect(gate.begin([`${kShare}/other`, kLocal])).toBeNull();
    // Folders no plan in flight reads are planned meanwhile.
    const elsewhere = gate.begin(["/home/me/other", "/home/me/out"]);
    expect(elsewhere).not.toBeNull();
    // Any answer asks for the request held back; while the share still waits it is held back again.
    expect(gate.settle(elsewhere!)).toBe(true);
    expect(gate.begin([kShare, kLocal])).toBeNull();
    // The answer of the plan it waited on asks for one plan of the request as it then stands.
    expect(gate.settle(waiting!)).toBe(true);
    const again = gate.begin([kShare, kLocal]);
    expect(again).not.toBeNull();
    expect(gate.settle(again!)).toBe(false);
  });

  it("plans again after an answer only when a request was held back", () => {
    const gate = new PlanGate();
    const first = gate.begin([kShare]);
    expect(gate.settle(first!)).toBe(false);
    const second = gate.begin([kShare]);
    expect(gate.begin([kShare])).toBeNull();
    expect(gate.settle(second!)).toBe(true);
    expect(gate.begin([kShare])).not.toBeNull();
  });

  it("reads an import's project folder by its project, and no empty folder", () => {
    expect(requestFolders({ sources: [kShare, ""], destinations: [kLocal], verify: "full" })).toEqual([kShare, kLocal]);
    expect(requestFolders({ sources: [kShare], destinations: [""], verify: "full", projectId: "p1" })).toEqual([
      kShare,
      "project:p1",
    ]);
  });
});
