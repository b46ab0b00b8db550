import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { animationsSettled } from "./support/axe.mjs";
import { eventually } from "./support/browser.mjs";
import { pageInvoker, startPlannedCopy } from "./support/cardCopy.mjs";
import { addArchiveDisk, cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject } from "./support/projects.mjs";

// A user who chose the project aims at the next control while the plan is on its way: when the
// project is chosen (its folder, its shoot day, its preset's camera slots) and when the plan
// arrives (the work disk's name, its free space, the selection's counts, and whatever news it
// brings), no control of the set-up may move, or the press lands on another. Until the plan for
// the choice has come, the start names no figure it does not know. The page is measured in both
// of its layouts: two columns from 1260 px, one column below.
const kLanguages = ["zh-CN", "zh-TW", "en", "ja"];
const kWidths = [1440, 1280, 1259, 1200, 1100, 1024];
// The project folders are named "<date>_<name>": 36 and 57 characters, and a name in Chinese that
// is twice as wide.
const kNames = [
  { name: "Harbour Night Exterior A1", folder: 36 },
  { name: "Harbour Night Exterior Second Unit Pickups D12", folder: 57 },
  { name: "港口夜景外景第二摄制组补拍素材整理归档第一天", folder: 33 },
];

describe("the card set-up while its project is chosen and its plan arrives", () => {
  const journey = programJourney({ prefix: "kelvarin-e2e-plan-layout-", env: () => seams, open: "launch", tearDown: () => unmountSmall() });
  const { scratch } = journey;
  const { card, facts, seams } = cardReader(scratch);
  const work = join(scratch, "work");
  // A small disk of its own: a project there has less room than the card holds.
  const small = join(scratch, "small");
  let smallMounted = false;
  const unmountSmall = () => smallMounted && execFileSync("umount", ["-l", small]);
  // A backup folder on a disk of its own, and one that is gone.
  const backupDisk = join(scratch, "backup-disk");
  const backup = join(backupDisk, "day1");
  const goneBackup = join(backupDisk, "unplugged");
  mkdirSync(backup, { recursive: true });
  addArchiveDisk(facts, backupDisk);
  // Shot on the projects' day, which the plan the page asks for by default holds, but the last
  // photo: the plan adds a second chip for the files of other days. A clip and a sound file go
  // where a photo project has no folder for them: the plan warns of each.
  mkdirSync(join(card, "DCIM/100CANON"), { recursive: true });
  const shotOn = (path, day) => utimesSync(path, new Date(2026, 2, day, 12, 0), new Date(2026, 2, day, 12, 0));
  for (let i = 0; i < 4; i += 1) {
    const photo = join(card, "DCIM/100CANON", `IMG_${1000 + i}.JPG`);
    writeFileSync(photo, Buffer.alloc(4096, i + 1));
    shotOn(photo, i < 3 ? 1 : 2);
  }
  for (const [name, bytes] of [["C0001.MP4", 256 * 1024], ["ZOOM0001.WAV", 4096]]) {
    writeFileSync(join(card, "DCIM/100CANON", name), Buffer.alloc(bytes, 9));
    shotOn(join(card, "DCIM/100CANON", name), 1);
  }
  mkdirSync(work);
  // Each way the plan arrives, with what it brings (`brings`, a part of the page the plan shows):
  // `backupDir` is the backup folder the page remembers (dual backup is on by default); `byHand`
  // asks for the dates to be chosen by hand before the project is chosen; `again` plans once more
  // after a change of the camera slot, the plan before kept on screen meanwhile.
  const roads = [];

  before(async () => {
    const make = (name, presetId = "builtin-video", parentDir = work) => createProject(journey.page, { name, parentDir, shootDate: "2026-03-01", presetId });
    for (const { name, folder } of kNames) {
      const project = await make(name);
      assert.equal([...project.rootPath.split("/").pop()].length, folder, project.rootPath);
      roads.push({ what: `a folder of ${folder} characters`, project, brings: ".ingest-work-disk-hint .ingest-free" });
    }
    const photos = await make("Harbour Stills", "builtin-photo");
    roads.push({ what: "a plan with warnings", project: photos, brings: ".ingest-warning", again: true });

    mkdirSync(small);
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", small]);
    smallMounted = true;
    roads.push({ what: "a disk short of room", project: await make("Harbour Small Disk", "builtin-video", small), brings: ".ingest-space-short" });

    const { project } = roads[0];
    roads.push({ what: "a backup folder chosen", project, backupDir: backup, brings: ".ingest-backup-hint .ingest-free:not(:empty)" });
    roads.push({ what: "a plan refused", project, backupDir: goneBackup, brings: ".ingest-error" });
    roads.push({ what: "dates chosen by hand", project, byHand: true, brings: "button.ingest-bucket" });
  });

  // Every control of the set-up (switches, segmented choices, buttons) by its place in the page:
  // those there were when `anew` was last asked, so that a control the plan brings (a date, the
  // notice's confirmation) is not taken for one that moved. A control gone from the page reads as
  // moved.
  const controls = (anew = false) =>
    journey.page.evaluate((again) => {
      if (again) window.__setupControls = [...document.querySelectorAll(".ingest-setup [role=switch], .ingest-setup [role=radio], .ingest-setup button")];
      return window.__setupControls.map((element) => {
        const box = element.getBoundingClientRect();
        const name = element.getAttribute("aria-label") || element.textContent.trim().slice(0, 24);
        return { name, shown: element.isConnected, left: Math.round(box.left), top: Math.round(box.top + scrollY), height: Math.round(box.height) };
      });
    }, anew);
  // The controls of `before` that are not where they were `after`; `rows` only, those that are
  // no longer on their row (up or down, or taller).
  const moved = (before, after, { rows = false } = {}) =>
    after
      .map((control, i) => ({ ...control, before: before[i] }))
      .filter(({ shown, left, top, height, before }) => !shown || (!rows && left !== before.left) || top !== before.top || height !== before.height);

  const startText = () => journey.page.locator(".ingest-start").textContent();

  // Holds the page's next plan until the answered function is called.
  const holdPlan = async () => {
    let letGo;
    const held = new Promise((resolve) => (letGo = resolve));
    await journey.page.route("**/ipc/plan_copy", async (route) => {
      await held;
      await route.continue();
    });
    return async () => {
      letGo();
      await journey.page.locator('[data-testid="copy-selection"][aria-busy="false"]').waitFor();
      await journey.page.unroute("**/ipc/plan_copy");
      await animationsSettled(journey.page);
    };
  };

  // Each of `ways` in `lang`, at every width.
  const measure = async (lang, ways) => {
    const { browser, page, program } = journey;
    await page.evaluate((code) => localStorage.setItem("app-lang", code), lang);
    for (const width of kWidths) {
      await page.setViewportSize({ width, height: 820 });
      for (const { what, project, brings, backupDir, byHand, again } of ways) {
        const where = `${lang} at ${width} px, ${what}`;
        const shot = (state) => browser.screenshot(`ingest-plan-${state}-${lang}-${width}-${what.replaceAll(" ", "-")}`);
        await page.evaluate((folder) => (folder ? localStorage.setItem("backup-dir", folder) : localStorage.removeItem("backup-dir")), backupDir);
        const letPlanGo = await holdPlan();
        await page.goto(`${program.origin}/index.html#/ingest`);
        await page.reload();
        await page.locator(".ingest-setup").waitFor();
        if (byHand) await page.locator(".ingest-panel-card [role=radiogroup]").first().getByRole("radio").last().click();
        await animationsSettled(page);
        const unchosen = await controls(true);
        assert.doesNotMatch(await startText(), /\d/, `${where}: the start names no figure before a project is chosen`);
        await shot("unchosen");
        await page.locator(".ingest-project-button").click();
        await page.getByRole("option", { name: new RegExp(project.name) }).click();
        await page.locator('[data-testid="copy-selection"][aria-busy="true"]').waitFor();
        await animationsSettled(page);
        assert.deepEqual(moved(unchosen, await controls()), [], `${where}, when the project is chosen`);
        assert.doesNotMatch(await startText(), /\d/, `${where}: the start names no figure before the plan`);
        const waiting = await controls(true);
        assert.ok(waiting.length >= 10, `${where}: the controls are measured`);
        await shot("waiting");

        await letPlanGo();
        await shot("ready");
        assert.deepEqual(moved(waiting, await controls()), [], where);
        assert.ok((await page.locator(brings).count()) > 0, `${where}: the plan brought ${brings}`);
        if (!again) continue;

        // Another slot: the plan is made again, the one before kept on screen until it comes. The
        // slot pressed is drawn bold, which may widen it and move its neighbours aside: here the
        // controls are measured by their rows.
        const planned = await controls(true);
        const letReplanGo = await holdPlan();
        await page.locator(".ingest-panel-card [role=radiogroup]").last().getByRole("radio").nth(1).click();
        await page.locator('[data-testid="copy-selection"][aria-busy="true"]').waitFor();
        await animationsSettled(page);
        const replanning = await controls();
        assert.doesNotMatch(await startText(), /\d/, `${where}: the start names no figure of the plan before`);
        await shot("replanning");
        assert.deepEqual(moved(planned, replanning, { rows: true }), [], `${where}, while it is made`);
        await letReplanGo();
        assert.deepEqual(moved(planned, await controls(), { rows: true }), [], `${where}, once it came`);
        await shot("replanned");
      }
    }
  };

  for (const lang of kLanguages)
    it(`keeps every control where it is when the project is chosen and when the plan arrives, in ${lang}`, () => measure(lang, roads));

  // The card copied once: every plan of it then brings the notice of that copy, which holds the
  // start until the user confirms, and counts the files copied then as skipped. Last, as the
  // notice then comes with every plan of the card.
  it("keeps every control where it is when the plan of a card copied before arrives", async () => {
    const invoke = pageInvoker(journey.page);
    const { project } = roads[0];
    const id = await startPlannedCopy(invoke, { projectId: project.id, mountPoint: card, cameraSlot: "A机", verify: "quick", lang: "en" });
    await eventually(() => invoke("list_tasks", {}), (tasks) => tasks.find((task) => task.id === id)?.state === "done", { what: "the first copy done" });
    for (const lang of kLanguages) await measure(lang, [{ what: "a card copied before", project, brings: ".ingest-notice" }]);
  });
});
