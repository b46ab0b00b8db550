// Card copies started through the program's commands, for journeys about what the page shows of
// them: the set-up of such a journey, the card, the program and an English page, in one place.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before } from "node:test";
import { addArchiveDisk, cardReader } from "./disk_facts.mjs";
import { changeOneByte } from "./changeOneByte.mjs";
import { programJourney } from "./programJourney.mjs";
import { createProject } from "./projects.mjs";

// The program's command `command` with `args`, called from `page`; a refusal fails the journey
// with the error as the program sent it.
export function pageInvoker(page) {
  return (command, args) =>
    page.evaluate(([c, a]) => window.__KELVARIN__.invoke(c, a).catch((e) => Promise.reject(new Error(JSON.stringify(e)))), [command, args]);
}

// Plans the card copy `req` ({ projectId, mountPoint, … } as the page sends it) and starts it as
// planned; answers the task's id.
export async function startPlannedCopy(invoke, req) {
  const preview = await invoke("plan_copy", { req, scanId: null });
  return invoke("start_copy", { req, scanDigest: preview.scanDigest, expectedCardId: preview.cardId });
}

// Registers, in the calling `describe`, a journey about one card copy: a card "A001" of `photos`
// photos of `photoBytes` bytes each in a scratch folder, a work folder, with `backup` a backup
// folder "day1" on a disk of its own, the program and a page in English. `hold` ("point:n") holds
// the copy at that test point until `release()`; `extraEnv({ backup })` adds seams that need the
// folders' places. `start()` makes the project "Night Shoot", starts the copy (verified as `verify`
// says), opens its page and, with a hold, waits until the copy holds there.
export function cardCopyJourney({
  prefix,
  photos = 3,
  photoBytes = 4096,
  backup: withBackup = false,
  hold,
  verify = "quick",
  extraEnv = () => ({}),
}) {
  const journey = programJourney({ prefix, env: () => seams, open: "blank", holds: () => [releaseFile] });
  const { scratch } = journey;
  const { card, facts, seams: cardSeams } = cardReader(scratch);
  const work = join(scratch, "work");
  const backupDisk = join(scratch, "backup-disk");
  const backup = join(backupDisk, "day1");
  const releaseFile = join(scratch, "release");
  mkdirSync(join(card, "DCIM/100CANON"), { recursive: true });
  for (let i = 0; i < photos; i++) writeFileSync(join(card, "DCIM/100CANON", `IMG_${1000 + i}.JPG`), Buffer.alloc(photoBytes, i + 1));
  mkdirSync(work);
  if (withBackup) {
    mkdirSync(backup, { recursive: true });
    addArchiveDisk(facts, backupDisk);
  }
  const seams = { ...cardSeams, ...extraEnv({ backup }) };
  if (hold) {
    writeFileSync(releaseFile, "held");
    Object.assign(seams, { KELVARIN_TEST_POINT: hold, KELVARIN_TEST_POINT_RELEASE: releaseFile });
  }

  Object.assign(journey, {
    card,
    work,
    backupDisk,
    backup,
    invoke: undefined,
    async start() {
      const project = await createProject(journey.page, { name: "Night Shoot", presetId: "builtin-photo", parentDir: work });
      const req = { projectId: project.id, mountPoint: card, cameraSlot: "A", verify, lang: "en" };
      if (withBackup) req.backupDir = backup;
      const id = await startPlannedCopy(journey.invoke, req);
      await journey.page.goto(`${journey.program.origin}/index.html#/ingest?task=${id}`);
      if (hold) await journey.program.waitForTestPoint(hold.replace(":", " "));
      return { id, project };
    },
    release: () => rmSync(releaseFile),
    // Changes a byte of the backup's copy of the photo `name` (and keeps its times), as a failing
    // disk would after the copy wrote it; answers where that copy is and the bytes it now holds.
    damageBackupCopy(name) {
      const path = execFileSync("find", [backup, "-name", name, "-not", "-path", "*/.kelvarin/*"], { encoding: "utf8" }).trim();
      assert.ok(path, `the backup's copy of ${name}`);
      return { path, bytes: changeOneByte(path) };
    },
  });

  before(async () => {
    journey.invoke = pageInvoker(journey.page);
    await journey.browser.context.addInitScript(() => localStorage.setItem("app-lang", "en"));
    await journey.page.goto(journey.program.launchAddress);
    await journey.page.locator("#main-area h1").first().waitFor();
  });

  return journey;
}
