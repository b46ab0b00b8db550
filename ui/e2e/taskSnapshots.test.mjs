import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { eventually } from "./support/browser.mjs";
import { addArchiveDisk, cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject } from "./support/projects.mjs";

// The interface's tests read card-copy snapshots recorded from the program (one per state of a
// copy to two disks with full verification). This journey proves they are still what the program
// sends: the same keys, each of the same JSON type. KELVARIN_RECORD_TASK_SNAPSHOTS=1 records them.
const fixture = join(dirname(fileURLToPath(import.meta.url)), "../test/fixtures/task-snapshots.json");
const shape = (value) =>
  Array.isArray(value)
    ? value.map(shape)
    : value !== null && typeof value === "object"
      ? Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, shape(inner)]))
      : value === null
        ? "null"
        : typeof value;

describe("card-copy snapshots", () => {
  const journey = programJourney({
    prefix: "kelvarin-e2e-snapshots-",
    env: () => seams,
  });
  const { scratch } = journey;
  const { card, facts, seams } = cardReader(scratch);
  const backupDisk = join(scratch, "backup-disk");
  mkdirSync(join(card, "DCIM/100CANON"), { recursive: true });
  mkdirSync(join(backupDisk, "day1"), { recursive: true });
  mkdirSync(join(scratch, "work"));
  for (let i = 0; i < 6; i++) writeFileSync(join(card, "DCIM/100CANON", `IMG_000${i}.JPG`), Buffer.alloc(256 * 1024, i + 1));
  addArchiveDisk(facts, backupDisk);

  it("sends every state of a copy with the keys and types the interface reads", async () => {
    const { page } = journey;
    const project = await createProject(page, { name: "夜景", presetId: "builtin-photo", parentDir: join(scratch, "work") });
    await page.evaluate(async () => {
      window.__seen = [];
      await window.__KELVARIN__.listen("task://state", (snapshot) => window.__seen.push(snapshot));
    });
    await page.evaluate(
      async ({ projectId, mountPoint, backupDir }) => {
        const invoke = window.__KELVARIN__.invoke;
        const req = { projectId, mountPoint, cameraSlot: "A", verify: "full", backupDir, autoEject: false, lang: "zh-CN" };
        const preview = await invoke("plan_copy", { req, scanId: null });
        return invoke("start_copy", { req, scanDigest: preview.scanDigest, expectedCardId: preview.cardId });
      },
      { projectId: project.id, mountPoint: card, backupDir: join(backupDisk, "day1") },
    );
    const seen = await eventually(() => page.evaluate(() => window.__seen), (list) => list.some((s) => s.state === "done"), {
      what: "the copy's done state",
    });
    const byState = Object.fromEntries(seen.map((snapshot) => [snapshot.state, snapshot]));
    assert.deepEqual(Object.keys(byState), ["queued", "copying", "verifying", "writingMhl", "done"]);
    if (process.env.KELVARIN_RECORD_TASK_SNAPSHOTS) writeFileSync(fixture, `${JSON.stringify(byState, null, 2)}\n`);
    const recorded = JSON.parse(readFileSync(fixture, "utf8"));
    for (const [state, snapshot] of Object.entries(byState)) {
      assert.deepEqual(shape(recorded[state]), shape(snapshot), `the recorded ${state} snapshot has the program's shape`);
    }
  });
});
