import assert from "node:assert/strict";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { animationsSettled } from "./support/axe.mjs";
import { cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject } from "./support/projects.mjs";

// A user who chose the project aims at the next control while the plan is on its way: when the
// plan arrives (the work disk's name, its free space, the selection's counts), no control of the
// set-up may move, or the press lands on another. The project folders are named "<date>_<name>":
// 36 and 57 characters, and a name in Chinese that is twice as wide.
const kNames = [
  { name: "Harbour Night Exterior A1", folder: 36 },
  { name: "Harbour Night Exterior Second Unit Pickups D12", folder: 57 },
  { name: "港口夜景外景第二摄制组补拍素材整理归档第一天", folder: 33 },
];
const kLanguages = ["zh-CN", "zh-TW", "en", "ja"];
const kWidths = [1280, 1024];

describe("the card set-up while its plan arrives", () => {
  const journey = programJourney({ prefix: "kelvarin-e2e-plan-layout-", env: () => seams, open: "launch" });
  const { scratch } = journey;
  const { card, seams } = cardReader(scratch);
  const work = join(scratch, "work");
  mkdirSync(join(card, "DCIM/100CANON"), { recursive: true });
  // Shot on the projects' day, which the plan the page asks for by default holds, but the last:
  // the plan adds a second chip for the files of other days.
  for (let i = 0; i < 4; i += 1) {
    const photo = join(card, "DCIM/100CANON", `IMG_${1000 + i}.JPG`);
    const shot = new Date(2026, 2, i < 3 ? 1 : 2, 12, 0);
    writeFileSync(photo, Buffer.alloc(4096, i + 1));
    utimesSync(photo, shot, shot);
  }
  mkdirSync(work);
  const projects = [];

  before(async () => {
    for (const { name, folder } of kNames) {
      const project = await createProject(journey.page, { name, parentDir: work, shootDate: "2026-03-01" });
      assert.equal([...project.rootPath.split("/").pop()].length, folder, project.rootPath);
      projects.push(project);
    }
  });

  // Every control of the set-up (switches, segmented choices, buttons) by its place in the page.
  const controls = () =>
    journey.page.evaluate(() =>
      [...document.querySelectorAll(".ingest-setup [role=switch], .ingest-setup [role=radio], .ingest-setup button")].map((element) => {
        const box = element.getBoundingClientRect();
        const name = element.getAttribute("aria-label") || element.textContent.trim().slice(0, 24);
        return { name, role: element.getAttribute("role") ?? "button", left: Math.round(box.left), top: Math.round(box.top + scrollY), height: Math.round(box.height) };
      }),
    );

  for (const lang of kLanguages) {
    it(`keeps every control where it is when the plan arrives, in ${lang}`, async () => {
      const { browser, page, program } = journey;
      await page.evaluate((code) => localStorage.setItem("app-lang", code), lang);
      for (const width of kWidths) {
        await page.setViewportSize({ width, height: 820 });
        for (const project of projects) {
          // The plan is held until the page was measured with the project chosen and no plan yet.
          let letPlanGo;
          const planHeld = new Promise((resolve) => (letPlanGo = resolve));
          await page.route("**/ipc/plan_copy", async (route) => {
            await planHeld;
            await route.continue();
          });
          await page.goto(`${program.origin}/index.html#/ingest`);
          await page.reload();
          await page.locator(".ingest-setup").waitFor();
          await page.locator(".ingest-project-button").click();
          await page.getByRole("option", { name: new RegExp(project.name) }).click();
          await page.locator('[data-testid="copy-selection"][aria-busy="true"]').waitFor();
          await animationsSettled(page);
          const waiting = await controls();
          await browser.screenshot(`ingest-plan-waiting-${lang}-${width}-${projects.indexOf(project)}`);

          letPlanGo();
          await page.locator('[data-testid="copy-selection"][aria-busy="false"]').waitFor();
          await page.locator(".ingest-work-disk-path").filter({ hasText: project.rootPath }).waitFor();
          await animationsSettled(page);
          const planned = await controls();
          await browser.screenshot(`ingest-plan-ready-${lang}-${width}-${projects.indexOf(project)}`);
          await page.unroute("**/ipc/plan_copy");

          const where = `${lang} at ${width} px, folder of ${[...project.rootPath.split("/").pop()].length} characters`;
          assert.ok(waiting.filter((control) => control.role === "switch").length >= 2, `${where}: the switches are measured`);
          assert.equal(planned.length, waiting.length, `${where}: ${JSON.stringify(planned)}`);
          const moved = planned
            .map((control, i) => ({ ...control, before: waiting[i] }))
            .filter(({ left, top, height, before }) => left !== before.left || top !== before.top || height !== before.height);
          assert.deepEqual(moved, [], where);
        }
      }
    });
  }
});
