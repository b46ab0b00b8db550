import assert from "node:assert/strict";
import { appendFileSync, closeSync, mkdirSync, openSync, readFileSync, statSync, writeFileSync, ftruncateSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, it } from "node:test";
import { eventually, fillField } from "./support/browser.mjs";
import { writeDiskFacts } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";
import { activeProject, createProjectFromDashboard } from "./support/projects.mjs";
import { startSambaShare } from "./support/samba_share.mjs";

// Archiving a project to a NAS share from its page, killing the program in the middle of the
// run (and, on the real share, starting its client again meanwhile), starting the program again
// and resuming from the NAS panel until the archive is verified. The
// journey runs over a real Samba share mounted through the FUSE clients smbnetfs and GVfs (when
// this machine can serve one: root and a free port 445; CI can), and over a folder that the test
// seams present as a kernel CIFS mount.
function nasJourney({ title, shotPrefix, prepareShare }) {
  describe(title, () => {
    let share;
    let env;
    const journey = programJourney({
      prefix: "kelvarin-e2e-nas-",
      async setUp() {
        share = await prepareShare(journey.scratch, facts);
        env = { KELVARIN_TEST_DISK_FACTS_ROOT: facts, ...share.env };
        return share.unavailable;
      },
      // The first run holds once 4 MiB are copied: inside the large file whichever comes first.
      env: () => ({ ...env, KELVARIN_TEST_NAS_HOLD_AFTER_BYTES: String(4 << 20) }),
      tearDown: () => share?.stop?.(),
      acceptDialogs: true,
    });
    const { scratch, sql } = journey;
    const work = join(scratch, "work");
    mkdirSync(work);
    const facts = writeDiskFacts(join(scratch, "facts"));

    it("archives to the share, is killed mid-run, and resumes to a verified archive", async (t) => {
      if (journey.unavailable) {
        t.skip(journey.unavailable);
        return;
      }
      const { browser, page } = journey;
      await createProjectFromDashboard(page, { name: "山谷婚礼", folder: work });
      const { id, rootPath } = await activeProject(journey.program);
      const notes = "07_项目文档/notes.txt";
      const large = "01_视频素材/A001/clip-1.mov";
      mkdirSync(join(rootPath, "01_视频素材/A001"), { recursive: true });
      writeFileSync(join(rootPath, notes), "场记 ".repeat(1000));
      // The run holds inside it (KELVARIN_TEST_NAS_HOLD_AFTER_BYTES), where the test kills it.
      const fd = openSync(join(rootPath, large), "w");
      ftruncateSync(fd, 32 * 1024 * 1024);
      closeSync(fd);

      await page.getByRole("heading", { name: "山谷婚礼", exact: true }).click();
      await page.waitForURL(new RegExp(`#/projects/${id}$`));
      await page.getByRole("button", { name: "完成并归档" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "选择" }).click();
      await fillField(dialog.getByLabel("归档的文件夹路径"), share.path);
      await dialog.getByRole("button", { name: "使用此文件夹" }).click();
      await dialog.getByRole("button", { name: "开始归档" }).click();
      await dialog.waitFor({ state: "hidden" });

      const panel = page.locator(".pd-nas");
      await panel.waitFor();
      await eventually(() => sql("SELECT state FROM network_archive_tasks"), (state) => state === "running", {
        what: "the running NAS attempt",
      });
      await journey.program.waitForTestPoint("nas-hold");
      await panel.getByText("正在拷贝").waitFor();
      await browser.screenshot(`${shotPrefix}-running`);
      await journey.program.kill();
      if (share.restartClient) {
        // The share's client starts again while the program is down (the laptop slept, the
        // network dropped): it numbers the folders anew, and folders it meets before the archive's
        // move the archive's numbers away from those the run recorded.
        for (let i = 0; i < 5; i++) mkdirSync(join(share.served, `../spacer-${i}`));
        assert.ok(await share.restartClient(), "the client did not show the share again");
        for (let i = 0; i < 5; i++) statSync(join(share.path, `../spacer-${i}`));
      }

      await journey.restart(env);
      await page.goto(journey.program.launchAddress);
      assert.equal(sql("SELECT state FROM network_archive_tasks"), "interrupted");
      // The row says why: the program stopped under the run.
      assert.equal(sql("SELECT error FROM network_archive_tasks"), "程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档");
      await page.getByRole("heading", { name: "山谷婚礼", exact: true }).click();
      await page.waitForURL(new RegExp(`#/projects/${id}$`));
      const resume = page.locator(".pd-nas").getByRole("button", { name: "继续归档" });
      await resume.waitFor();
      await browser.screenshot(`${shotPrefix}-interrupted`);
      await resume.click();
      await eventually(() => sql("SELECT state FROM network_archive_tasks"), (state) => state === "verified", {
        what: "the verified NAS archive",
      });
      await page.locator(".pd-nas").getByRole("button", { name: "重新校验" }).waitFor();
      await browser.screenshot(`${shotPrefix}-verified`);
      await page.getByRole("link", { name: "设置" }).click();
      await page.getByRole("radio", { name: "English" }).click();
      await page.evaluate((project) => (location.hash = `#/projects/${project}`), id);
      await page.locator(".pd-nas").getByRole("button", { name: "Verify Again" }).waitFor();
      await browser.screenshot(`${shotPrefix}-verified-en`);

      const archiveRoot = sql("SELECT target_path FROM network_archive_tasks");
      assert.equal(readFileSync(join(archiveRoot, notes), "utf8"), readFileSync(join(rootPath, notes), "utf8"));
      if (share.served) {
        // What the server holds, not only what the client shows.
        const onServer = join(share.served, relative(share.path, archiveRoot));
        assert.equal(readFileSync(join(onServer, notes), "utf8"), readFileSync(join(rootPath, notes), "utf8"));
      }
      assert.equal(sql("SELECT run_sequence FROM network_archive_tasks"), "2");
      assert.equal(sql("SELECT state FROM network_archive_runs"), "interrupted");

      // A project file edited after the archive: verifying again cannot check the share against
      // it, says so naming the file, and the archive stays verified with its receipt.
      const receipt = sql("SELECT receipt_json FROM network_archive_tasks");
      writeFileSync(join(rootPath, notes), "改过的场记");
      await page.locator(".pd-nas").getByRole("button", { name: "Verify Again" }).click();
      await eventually(
        () => sql("SELECT state || '|' || COALESCE(error, '') FROM network_archive_tasks"),
        (row) => row.startsWith("verified|") && row !== "verified|",
        { what: "the verifying again that stopped on the project's side" },
      );
      assert.equal(sql("SELECT receipt_json FROM network_archive_tasks"), receipt);
      const told = page.locator(".pd-nas").getByText("is no longer as it was archived, so the archive on the share could not be checked against it");
      await told.waitFor();
      assert.match(await told.textContent(), new RegExp(`File: ${notes}$`));
      await browser.screenshot(`${shotPrefix}-recheck-project-changed-en`);
      await page.getByRole("link", { name: "Settings" }).click();
      await page.getByRole("radio", { name: "日本語" }).click();
      await page.evaluate((project) => (location.hash = `#/projects/${project}`), id);
      await page.locator(".pd-nas").getByText("共有上のアーカイブと照合できませんでした").waitFor();
      await browser.screenshot(`${shotPrefix}-recheck-project-changed-ja`);
    });
  });
}

// An "Archive" folder on a real Samba share, reached through the FUSE client `options.client`
// names. The local disk comes from the fake disk facts (this machine's own has no UUID); their
// mount table must list the client's real mount too, as the system's does.
function sambaArchiveShare(options) {
  return async (scratch, facts) => {
    const samba = await startSambaShare(join(scratch, "samba"), options);
    if (samba.unavailable) return samba;
    const path = join(samba.clientPath, "Archive");
    mkdirSync(path);
    appendFileSync(join(facts, "proc/self/mountinfo"), samba.mountLine);
    return {
      path,
      served: join(samba.served, "Archive"),
      env: {},
      stop: () => samba.stop(),
      restartClient: () => samba.restartClient(),
    };
  };
}

nasJourney({
  title: "NAS archive on a real Samba share survives a crash and resumes from the project page",
  shotPrefix: "nas-samba",
  prepareShare: sambaArchiveShare(),
});

// GVfs, what a desktop's file manager mounts, opens a file for writing only when it creates or
// appends to it: the resumed run goes on after the killed run's start of the large file by appending.
nasJourney({
  title: "NAS archive on a real Samba share through GVfs survives a crash and resumes from the project page",
  shotPrefix: "nas-gvfs",
  prepareShare: sambaArchiveShare({ client: "gvfs" }),
});

nasJourney({
  title: "NAS archive on a seam share survives a crash and resumes from the project page",
  shotPrefix: "nas",
  async prepareShare(scratch, facts) {
    // A folder the fake mount table names a CIFS share and the file-system type seam calls "cifs".
    const path = join(scratch, "share");
    mkdirSync(path);
    appendFileSync(join(facts, "proc/self/mountinfo"), `103 100 0:60 / ${path} rw,relatime - cifs //nas/media rw\n`);
    return { path, env: { KELVARIN_TEST_FILESYSTEM_TYPES: `cifs=${path}` } };
  },
});
