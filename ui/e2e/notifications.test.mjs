import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { eventually } from "./support/browser.mjs";
import { catalogue } from "./support/catalogue.mjs";
import { startNotificationDesktop } from "./support/notification_desktop.mjs";
import { programJourney } from "./support/programJourney.mjs";

// A finished copy's notification, shown by a real notification server on the program's session
// bus, is clicked, and the page opens that copy's report.
describe("a click on a finished copy's notification", () => {
  let desktop;
  const journey = programJourney({
    prefix: "kelvarin-e2e-desktop-",
    setUp: async () => {
      desktop = await startNotificationDesktop(journey.scratch);
    },
    env: () => ({ DBUS_SESSION_BUS_ADDRESS: desktop.address }),
    tearDown: () => desktop?.stop(),
    open: "launch",
  });
  const { sql } = journey;
  before(async () => {
    const { insertProject, ready } = catalogue(journey.program);
    await ready();
    insertProject({ id: "p-harbour", name: "Harbour Lights", createdAt: "2026-03-01T08:00:00Z" });
  });

  it("opens the reports dialog on that copy, once", async () => {
    const { browser, page } = journey;
    // The card copy as it ends: its session with its report, and its event in the outbox.
    const report = {
      schemaVersion: 1,
      revision: 1,
      key: "cardCopy:b007",
      taskType: "cardCopy",
      attemptId: "b007",
      projectId: "p-harbour",
      projectName: "Harbour Lights",
      sourceLabel: "B007 · CAM B",
      state: "done",
      createdAt: "2026-03-01T21:40:00+08:00",
      sourceFiles: 12,
      sourceBytes: 4096000,
      verifyMode: "full",
      destinations: [{ label: "Work", path: "/media/dit/RAID/B007", state: "done", verification: "passed", copiedFiles: 12 }],
      failures: [],
      mhlPaths: [],
      warnings: [],
    };
    sql(
      `INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status, report_json)
       VALUES ('b007', 'p-harbour', 'card-b007', 'B007', 'CAM B', '2026-03-01T21:40:00+08:00', 'full', 'done',
               '${JSON.stringify(report)}')`,
    );
    const now = Math.floor(Date.now() / 1000);
    sql(
      `INSERT INTO local_notification_outbox (event_key, kind, task_id, event_state, created_epoch, next_attempt_epoch)
       VALUES ('cardCopy:b007:1:done:macOS', 'cardCopy', 'b007', 'done', ${now}, ${now})`,
    );
    await eventually(desktop.displayed, (n) => n === 1, { what: "the notification on the desktop" });
    await eventually(
      () => sql("SELECT status FROM local_notification_outbox WHERE event_key = 'cardCopy:b007:1:done:macOS'"),
      (status) => status === "accepted",
      { what: "the notification accepted by the server" },
    );

    desktop.click();
    const dialog = page.getByRole("dialog", { name: "拷卡报告" });
    await dialog.waitFor();
    assert.match(page.url(), /#\/ingest/);
    const row = dialog.locator("li.reports-row").filter({ hasText: "b007" });
    await row.waitFor();
    await browser.screenshot("notification-click-report");
    assert.ok(await row.getByRole("checkbox").isChecked(), "the clicked copy is the one chosen");

    // The click was handed to the page once and acknowledged: nothing is pending any more.
    await eventually(
      () => page.evaluate(() => window.__KELVARIN__.invoke("take_notification_activations")),
      (pending) => Array.isArray(pending) && pending.length === 0,
      { what: "the click acknowledged" },
    );
  });
});
