import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { fillField } from "./support/browser.mjs";
import { pageInvoker, startPlannedCopy } from "./support/cardCopy.mjs";
import { addArchiveDisk, cardReader, writeDiskFacts } from "./support/disk_facts.mjs";
import { dropOn } from "./support/fileCopy.mjs";
import { startProgram } from "./support/program.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { createProject } from "./support/projects.mjs";

// Whatever goes wrong, the page says it in the user's language: a cancelled card copy, a card
// pulled before its copy began, a card copy whose destination went away, a card no longer mounted
// when its copy would eject it, a file copy planned to a folder that does not exist, a file copy
// that filled its disk and a network run that failed, each seen in English and in Japanese. The
// pages may show Chinese only where it is the user's own (paths, names); the back end's sentences
// are all told in the chosen language.

// Any CJK character, punctuation and full-width forms included, for the English pages.
const kAnyCjk = /[\u3000-\u303f\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]/;
// Characters of simplified Chinese that Japanese never writes: Japanese pages use kanji, but a
// sentence of the program left untold carries some of these.
const kSimplifiedOnly = /[变们这个时为没经贝盘检测录务库项样让认说过动进实复储备处标该间发现开关从给对么请还统计选择删设须载传输损坏错误读节档验证码级创败终]/;

// The text of the whole window, with what is the user's own taken out: every path under the
// journey's scratch folder (the folders a preset names may be Chinese), the project's folder tree
// and the names given.
async function shownText(page, userData) {
  // The project's folders as they are on disk are the user's own, whatever their names.
  let text = await page.evaluate(() => {
    let all = document.body.innerText;
    for (const tree of document.querySelectorAll("[data-testid=folder-tree]")) all = all.split(tree.innerText).join(" ");
    return all;
  });
  for (const data of userData) text = text.split(data).join(" ");
  return text.replace(/\/tmp\/\S+/g, " ");
}

async function untold(page, lang, userData) {
  const lines = (await shownText(page, userData)).split("\n");
  const wrong = lang === "en" ? kAnyCjk : kSimplifiedOnly;
  return lines.filter((line) => wrong.test(line)).map((line) => line.trim());
}

for (const lang of ["en", "ja"]) {
  describe(`trouble told in ${lang}`, () => {
    // The program of the archive killed midway, and the one started on what it left.
    let killed;
    let restarted;
    let mountedSmall = false;
    const journey = programJourney({
      prefix: `kelvarin-e2e-trouble-${lang}-`,
      env: () => ({
        ...seams,
        KELVARIN_TEST_JOB_HOLD: hold,
        KELVARIN_TEST_POINT: "batch-published:1",
        KELVARIN_TEST_POINT_RELEASE: release,
      }),
      open: "blank",
      holds: () => [release, hold],
      async tearDown() {
        await killed?.kill();
        await restarted?.stop();
        if (mountedSmall) execFileSync("umount", [small]);
      },
    });
    const { scratch } = journey;
    const { card, seams } = cardReader(scratch);
    const work = join(scratch, "work");
    const hold = join(scratch, "hold");
    const release = join(scratch, "release");
    const shoot = join(scratch, "in", "DAY01");
    const small = join(scratch, "small");
    mkdirSync(join(card, "DCIM/100CANON"), { recursive: true });
    for (let i = 0; i < 4; i++) writeFileSync(join(card, "DCIM/100CANON", `IMG_${1000 + i}.JPG`), Buffer.alloc(4096, i + 1));
    mkdirSync(work);
    // More than one batch of files (a batch holds one source folder's files): the copy of both is
    // held once the first folder's batch is published.
    const secondShoot = join(scratch, "in", "DAY02");
    mkdirSync(shoot, { recursive: true });
    mkdirSync(secondShoot, { recursive: true });
    for (let i = 0; i < 1100; i++) writeFileSync(join(shoot, `B${String(i).padStart(4, "0")}.jpg`), Buffer.alloc(1024, i));
    for (let i = 0; i < 100; i++) writeFileSync(join(secondShoot, `C${String(i).padStart(4, "0")}.jpg`), Buffer.alloc(1024, i));
    writeFileSync(release, "held");
    const userData = ["A001", "Night Shoot", "DAY01", "DAY02"];
    const invoke = (command, args) => pageInvoker(journey.page)(command, args);

    before(async () => {
      const { program, browser, page } = journey;
      await browser.context.addInitScript((code) => localStorage.setItem("app-lang", code), lang);
      await page.goto(program.launchAddress);
      await page.locator("#main-area h1").first().waitFor();
    });

    const startCardCopy = async (projectId, { autoEject = false } = {}) => {
      const req = { projectId, mountPoint: card, cameraSlot: "A机", verify: "quick", autoEject, lang };
      return startPlannedCopy(invoke, req);
    };
    const startFileCopy = async (destination, sources = [shoot]) => {
      const preview = await invoke("plan_file_copy", { req: { sources, destinations: [destination], verify: "quick" } });
      return invoke("start_file_copy", { previewId: preview.previewId });
    };
    const expectTold = async (what) => {
      const { browser, page } = journey;
      // The lists folded away (failed files and their reasons) are read too.
      await page.evaluate(() => document.querySelectorAll("#main-area .disclosure-toggle[aria-expanded=false]").forEach((toggle) => toggle.click()));
      await page.waitForFunction(() => document.querySelectorAll("#main-area .disclosure-toggle[aria-expanded=false]").length === 0);
      const left = await untold(page, lang, userData);
      await browser.screenshot(`trouble-${lang}-${what}`);
      assert.deepEqual(left, [], `${what}: text not in ${lang}`);
    };

    it("tells a cancelled card copy and a pulled card", async () => {
      const { program, page } = journey;
      const project = await createProject(page, { name: "Night Shoot", presetId: "builtin-photo", parentDir: work });
      await page.goto(`${program.origin}/index.html#/ingest`);
      await page.getByRole("heading", { name: /A001/ }).waitFor();

      // Cancelled while it waits to begin.
      writeFileSync(hold, "");
      const cancelled = await startCardCopy(project.id);
      await page.goto(`${program.origin}/index.html#/ingest?task=${cancelled}`);
      await page.locator(".ingest-transfer").waitFor();
      await invoke("cancel_task", { id: cancelled });
      rmSync(hold);
      await page.getByTestId("copy-result").waitFor();
      await expectTold("cancelled");

      // Pulled before the copy begins.
      writeFileSync(hold, "");
      const pulled = await startCardCopy(project.id);
      await page.goto(`${program.origin}/index.html#/ingest?task=${pulled}`);
      await page.locator(".ingest-transfer").waitFor();
      renameSync(card, join(scratch, "pulled"));
      rmSync(hold);
      await page.getByTestId("copy-result").waitFor();
      await expectTold("pulled-card");
      renameSync(join(scratch, "pulled"), card);
    });

    it("tells a card copy whose destination went away", async () => {
      const { program, page } = journey;
      const [project] = await invoke("list_projects", {});
      const moved = join(scratch, "moved");
      writeFileSync(hold, "");
      const lost = await startCardCopy(project.id);
      await page.goto(`${program.origin}/index.html#/ingest?task=${lost}`);
      await page.locator(".ingest-transfer").waitFor();
      renameSync(project.rootPath, moved);
      rmSync(hold);
      await page.getByTestId("copy-result").waitFor();
      await expectTold("destination-gone");
      renameSync(moved, project.rootPath);
    });

    it("tells a file copy planned to a folder that does not exist", async () => {
      const { program, page } = journey;
      await page.goto(`${program.origin}/index.html#/copy`);
      await page.locator("#main-area h1").first().waitFor();
      await dropOn(page, [shoot]);
      await page.locator(".transfer-sources").getByText("DAY01").waitFor();
      const nowhere = join(scratch, "nowhere");
      const destination = page.getByRole("textbox", { name: { en: "Destination 1", ja: "保存先 1" }[lang] });
      await fillField(destination, nowhere);
      const missing = { en: `The folder does not exist: ${nowhere}`, ja: `フォルダがありません：${nowhere}` };
      await page.locator(".transfer-error", { hasText: nowhere }).waitFor();
      assert.equal((await page.locator(".transfer-error > span").textContent()).trim(), missing[lang]);
      await expectTold("file-copy-folder-missing");
      await fillField(destination, "");
    });

    it("tells an archive refused because its folder is on the project's own disk", async () => {
      const { program, page } = journey;
      // The journey's machine is one disk: a folder beside the project is no separate copy.
      const [project] = await invoke("list_projects", {});
      const beside = join(scratch, "archive");
      mkdirSync(beside);
      await page.goto(`${program.origin}/index.html#/projects/${project.id}`);
      await page.locator(".pd-actions .btn-primary").click();
      const dialog = page.locator(".pd-dialog");
      await dialog.locator(".pd-target .btn").click();
      await fillField(dialog.locator(".folder-path-input"), beside);
      await dialog.locator(".folder-path-input").press("Enter");
      await page.waitForFunction((folder) => document.querySelector(".pd-dialog .pd-target .field")?.value === folder, beside);
      await dialog.locator(".pd-dialog-actions .btn-primary").click();
      // The refusal itself, whole, in the user's language: not a general headline over the program's own words.
      const sameDisk = {
        en: "The archive folder is on the same disk as the project, so it would not be a separate copy. Choose another disk.",
        ja: "アーカイブフォルダがプロジェクトと同じディスク上にあるため、別のコピーになりません。別のディスクを選んでください",
      };
      assert.equal((await dialog.locator(".pd-error").textContent()).trim(), sameDisk[lang]);
      await expectTold("archive-same-disk");
      await dialog.locator(".pd-dialog-actions .btn:not(.btn-primary)").last().click();
    });

    it("tells a file copy that filled its disk", async () => {
      const { program, page } = journey;
      // A small file system of its own, filled once the copy has published its first batch.
      mkdirSync(small);
      // Room for the first batch (a page per file), not for the rest once the filler is in.
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=16m", "tmpfs", small]);
      mountedSmall = true;
      await page.goto(`${program.origin}/index.html#/copy`);
      await page.locator("#main-area h1").first().waitFor();
      const id = await startFileCopy(small, [shoot, secondShoot]);
      await program.waitForTestPoint("batch-published 1");
      try {
        writeFileSync(join(small, "filler"), Buffer.alloc(16 * 1024 * 1024, 9));
      } catch (error) {
        if (error.code !== "ENOSPC") throw error;
      }
      rmSync(release);
      await page.waitForFunction((taskId) => {
        const element = document.querySelector(`.transfer-task[data-task-id="${taskId}"]`);
        return element && /is-(failed|done|cancelled)/.test(element.className);
      }, id);
      await page.locator(`.transfer-task[data-task-id="${id}"]`).scrollIntoViewIfNeeded();
      await expectTold("disk-full");

      // Retried once its source folder has gone away, then once its destination has: the retry
      // refuses, naming the folder, in the user's language.
      const task = page.locator(`.transfer-task[data-task-id="${id}"]`);
      const refusal = task.locator(".transfer-error");
      const away = join(scratch, "in", "away");
      renameSync(shoot, away);
      await task.locator(".transfer-task-actions .btn").click();
      await refusal.waitFor();
      await expectTold("file-copy-source-gone");
      renameSync(away, shoot);
      // Detached at once, even should the program still hold the failed copy's folder open.
      execFileSync("umount", ["-l", small]);
      mountedSmall = false;
      rmSync(small, { recursive: true });
      await task.locator(".transfer-task-actions .btn").click();
      await page.waitForFunction(
        ([taskId, folder]) => document.querySelector(`.transfer-task[data-task-id="${taskId}"] .transfer-error`)?.textContent.includes(folder),
        [id, small],
      );
      await expectTold("file-copy-destination-gone");
    });

    it("tells a card copy whose card was no longer mounted when it was to be ejected", async () => {
      const { program, page } = journey;
      const [project] = await invoke("list_projects", {});
      // The card is a folder the program's seam takes for a mounted card: the system's own umount
      // finds nothing mounted there, as after an unmount from the desktop. The copy's batch is no
      // longer held: the file copy before let it go.
      const copied = await startCardCopy(project.id, { autoEject: true });
      await page.goto(`${program.origin}/index.html#/ingest?task=${copied}`);
      await page.getByTestId("copy-result").waitFor();
      const nothingToEject = {
        en: "The card is no longer mounted; there was nothing left to eject.",
        ja: "カードはもうマウントされていないため、取り出す必要はありません。",
      };
      assert.equal((await page.locator(".ingest-done-sub").textContent()).trim(), nothingToEject[lang]);
      await expectTold("card-no-longer-mounted");
    });

    it("tells a network run that failed", async () => {
      const { program, browser, page } = journey;
      const [projectId] = (await invoke("list_projects", {})).map((project) => project.id);
      // The program's own words for a share that stopped answering or failed, a run whose source
      // changed, a name the share cannot keep and an archive verified again, as a run on a real
      // share would list them.
      await page.route("**/ipc/list_network_archive_tasks", (route) =>
        route.fulfill({
          contentType: "application/json",
          body: JSON.stringify(
            [
              "NAS 共享 //nas/media 没有响应，任务在等待它恢复",
              "源文件列表与持久计划不符，请新建归档任务",
              "NAS 源包含非普通文件：DAY01/fifo",
              "NAS 持久计划无效，已停止恢复：“DAY01/A.JPG”与“DAY01/a.jpg”只有大小写不同，NAS 上只能保存其中一个，请改名",
              "文件操作失败:归档路径身份发生变化",
              "NAS 共享 //nas/media 的连接已断开，已写入的文件保留，连接恢复后可继续归档：DAY01/A.JPG（系统错误 107）",
              "NAS 共享 //nas/media 已 30 秒没有完成当前操作，任务在等待它：DAY01/A.JPG",
              "NAS 持久计划无效，已停止恢复：“DAY01/A?.JPG”的名称含有 SMB 共享不能保存的字符“?”，请改名",
              "重新校验已完成，发现并处理了 2 个文件：“DAY01/A.JPG”在共享上缺失，已重新复制并校验；“DAY01/B.JPG”的修改时间与记录不符、内容一致，已恢复记录的时间",
              "重新校验未通过：文件操作失败:目标文件修改时间与计划冲突，原文件已保留：DAY01/A.JPG；expected=1.000000000, actual=2.000000000",
            ].map((message, i) => ({
              id: `n-${i}`,
              projectId,
              state: i === 0 ? "interrupted" : "failed",
              phase: "copying",
              targetDir: "/mnt/share/archive",
              filesDone: 3,
              filesTotal: 9,
              bytesDone: 300,
              bytesTotal: 900,
              message,
              recoveryAction: i === 0 ? "resume" : "newAttempt",
              excludes: [],
            })),
          ),
        }),
      );
      await page.goto(`${program.origin}/index.html#/projects/${projectId}`);
      await page.locator(".pd-nas-attempt").first().waitFor();
      await page.locator(".pd-nas").scrollIntoViewIfNeeded();
      await expectTold("network-run");
      assert.deepEqual(browser.seen.pageErrors, []);
    });

    it("tells a local archive the program was killed under, with how far it got", async () => {
      const { page } = journey;
      // Killed once the first batch of the archive's copy is published and the attempt has stored
      // how far it got: a program of its own, started again on what it left.
      const archive = join(scratch, "archive-disk");
      mkdirSync(archive);
      const archiveFacts = { KELVARIN_TEST_DISK_FACTS_ROOT: addArchiveDisk(writeDiskFacts(join(scratch, "archive-facts")), archive) };
      killed = await startProgram({ extraEnv: { ...archiveFacts, KELVARIN_TEST_POINT: "batch-published:1,archive-progress-stored:1" } });
      await page.goto(killed.launchAddress);
      await page.locator("#main-area h1").first().waitFor();
      const parentDir = join(scratch, "archived-work");
      mkdirSync(parentDir);
      const project = await invoke("create_project", { input: { name: "Night Shoot", shootDate: "2026-03-01", presetId: "builtin-photo", parentDir, lang } });
      const clips = join(project.rootPath, "DAY02");
      mkdirSync(clips);
      // More files than one batch holds.
      for (let i = 0; i < 300; i++) writeFileSync(join(clips, `C${String(i).padStart(3, "0")}.jpg`), Buffer.alloc(2048, i));
      await invoke("start_archive", { req: { projectId: project.id, targetDir: archive } });
      await killed.waitForTestPoint("batch-published 1");
      await killed.waitForTestPoint("archive-progress-stored 1");
      await killed.kill();

      restarted = await startProgram({ root: killed.root, extraEnv: archiveFacts });
      killed = undefined;
      await page.goto(restarted.launchAddress);
      await page.locator("#main-area h1").first().waitFor();
      await page.goto(`${restarted.origin}/index.html#/projects/${project.id}`);
      const rail = page.locator(".pd-archive-rail.is-interrupted");
      await rail.waitFor();
      // The counts the run reached, not "0 / 0 files · 0 B / 0 B": its files and the bytes copied.
      const figures = await rail.locator(".pd-rail-figures").textContent();
      assert.match(figures, /^[\d,]+ \/ 300 \S+ · [1-9][\d.]* \S+ \/ 614\.4 KB/, figures);
      // Not a failure: said plainly, not in the colour of one.
      assert.equal(await rail.locator(".pd-error").count(), 0);
      await rail.scrollIntoViewIfNeeded();
      await expectTold("archive-killed");
    });
  });
}
