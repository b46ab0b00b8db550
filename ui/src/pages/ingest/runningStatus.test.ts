import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n/translate";
import type { TaskSnapshot, TransferTaskSnapshot } from "../../ipc/types";
import recorded from "../../../test/fixtures/task-snapshots.json";
import { queuedBehindText, runningStatusText } from "./runningStatus";

const real = recorded as unknown as Record<"copying" | "writingMhl", TaskSnapshot>;

describe("the running copy's status line", () => {
  it("counts the MHL entries the program reports, in every language", () => {
    const writing = { ...real.writingMhl, mhlEntriesDone: 4200, mhlEntriesTotal: 16000 };
    expect(runningStatusText(translatorFor("zh-CN"), writing, "正在写入 MHL")).toBe("正在写入 MHL 4,200/16,000");
    expect(runningStatusText(translatorFor("zh-TW"), writing, "")).toBe("正在寫入 MHL 4,200/16,000");
    expect(runningStatusText(translatorFor("en"), writing, "")).toBe("Writing MHL 4,200/16,000");
    expect(runningStatusText(translatorFor("ja"), writing, "")).toBe("MHL を書き込み中 4,200/16,000");
  });

  it("shows the program's recorded MHL phase with its counter, and the phase alone without one", () => {
    const zh = translatorFor("zh-CN");
    const total = real.writingMhl.mhlEntriesTotal;
    expect(total, "the recorded snapshot carries the lists' size").toBeGreaterThan(0);
    expect(runningStatusText(zh, real.writingMhl, "正在写入 MHL")).toBe(`正在写入 MHL 0/${total}`);
    const { mhlEntriesDone: _done, mhlEntriesTotal: _total, ...withoutCounter } = real.writingMhl;
    expect(runningStatusText(zh, withoutCounter, "正在写入 MHL")).toBe("正在写入 MHL");
  });

  it("says which disk the copy waits on while it does not answer, in place of the file", () => {
    const waiting = { ...real.copying, currentFile: "DCIM/A001.MOV", message: "磁盘 /media/u/备份 没有响应，任务在等待它恢复" };
    expect(runningStatusText(translatorFor("en"), waiting, "")).toBe("The disk /media/u/备份 is not answering; the copy waits for it");
    expect(runningStatusText(translatorFor("zh-CN"), waiting, "")).toBe("磁盘 /media/u/备份 没有响应，任务在等待它恢复");
  });

  it("names the file at hand while copying", () => {
    expect(runningStatusText(translatorFor("en"), { ...real.copying, currentFile: "DCIM/A001.MOV" }, "")).toBe("Copying DCIM/A001.MOV");
  });

  it("says what a queued copy waits for: the card copy under way, else the file copy under way", () => {
    const en = translatorFor("en");
    const queued = { ...real.copying, id: "q", state: "queued" as const, cardLabel: "A002" };
    const copying = { ...real.copying, id: "c", cardLabel: "A001" };
    const fileCopy = { id: "f", state: "copying", createdAt: "2026-03-01T08:00:00Z", kind: "transfer", projectName: "Night Shoot" };
    const cases: [string, TaskSnapshot[], TransferTaskSnapshot[], string | null][] = [
      ["behind a card copy", [copying, queued], [fileCopy], "Queued: waits for the copy of card A001 to finish"],
      ["behind a file copy", [queued], [fileCopy], "Queued: waits for “File Copy · Night Shoot” to finish"],
      ["behind an import", [queued], [{ ...fileCopy, kind: "projectAssets", projectName: null }], "Queued: waits for “Import Project Assets” to finish"],
      ["nothing under way", [queued], [{ ...fileCopy, state: "queued" }], null],
    ];
    for (const [name, cards, transfers, text] of cases) expect(queuedBehindText(en, queued, cards, transfers), name).toBe(text);
    expect(queuedBehindText(en, copying, [copying], [fileCopy]), "a copy under way waits for nothing").toBeNull();
  });
});
