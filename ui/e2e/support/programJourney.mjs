// The program and a browser page on it for the journeys of one `describe`, so that a journey file
// holds its own steps and not the start-up and clean-up every journey needs.
import { mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { openBrowser } from "./browser.mjs";
import { querySql } from "./catalogue.mjs";
import { openLaunchAddress, startProgram } from "./program.mjs";

// Registers, in the calling `describe`, a `before` that starts the program headless and opens a
// browser on it, and an `after` that stops both, even when a journey failed, and then removes the
// scratch folder.
// - `prefix`: the scratch folder `journey.scratch` is made at once, so the journey can lay out its
//   cards and disks there before anything starts.
// - `env()`: the test seams of the run, asked for when the program starts (after `setUp`, which
//   may have made what they name); `prepare` lays out its files before it starts.
// - `setUp()`: runs before the program starts; an answer is a reason this machine cannot run the
//   journey (no share it can serve, say): then nothing starts and `journey.unavailable` holds it.
// - `holds()`: the files whose presence holds the program's work (a test point's release file, a
//   job hold); they go first, so that the program ends that work before it is stopped.
// - `tearDown()`: runs once the browser and the program are stopped, before the scratch folder
//   goes (a share or a FUSE daemon that lives in it).
// - `open`: "dashboard" waits until the dashboard has loaded; "launch" only opens the launch
//   address (until the interface has taken its first route), for a journey that waits for a page
//   of its own; "blank" leaves the page empty for a journey whose first steps come before any
//   page of the program.
// - `acceptDialogs`: the page's confirmations are accepted, as a user asked to confirm would.
// - `browser`: options for `openBrowser`.
export function programJourney({ prefix, env = () => ({}), prepare, setUp, holds = () => [], tearDown, open = "dashboard", acceptDialogs = false, browser: browserOptions } = {}) {
  const journey = {
    scratch: prefix && realpathSync(mkdtempSync(join(tmpdir(), prefix))),
    unavailable: undefined,
    program: undefined,
    browser: undefined,
    page: undefined,
    sql: (statement) => querySql(journey.program, statement),

    // The program with `extraEnv` (on the directories of a run before when `root` is given) and a
    // new browser on it, opened as `open` says.
    async launch(extraEnv, { root, open: opening = open } = {}) {
      // The directories of a run before already hold what `prepare` lays out.
      journey.program = await startProgram({ extraEnv, root, prepare: root ? undefined : prepare });
      journey.browser = await openBrowser(browserOptions);
      journey.page = journey.browser.page;
      if (acceptDialogs) journey.page.on("dialog", (dialog) => dialog.accept());
      if (opening === "blank") return;
      await openLaunchAddress(journey.page, journey.program);
      // The dashboard has loaded once its "新建项目" button shows.
      if (opening === "dashboard") await journey.page.getByRole("button", { name: "新建项目" }).first().waitFor();
    },

    // The program again on the directories of the run before, once that one was killed, with
    // `extraEnv`; the page stays where it is, on the program that is gone.
    async restart(extraEnv) {
      journey.program = await startProgram({ extraEnv, root: journey.program.root });
    },

    // Closes the browser and stops the program; each is stopped even when the other would not be.
    async stop() {
      const { browser, program } = journey;
      journey.browser = journey.page = journey.program = undefined;
      await settleAll([() => browser?.close(), () => program?.stop()]);
    },
  };

  before(async () => {
    journey.unavailable = await setUp?.();
    if (journey.unavailable) return;
    await journey.launch(env());
  });

  after(() =>
    settleAll([
      () => holds().forEach((path) => rmSync(path, { force: true })),
      () => journey.stop(),
      () => tearDown?.(),
      () => journey.scratch && rmSync(journey.scratch, { recursive: true, force: true }),
    ]),
  );

  return journey;
}

// Runs every step in turn, whether or not one before it failed, and then fails with the first failure.
async function settleAll(steps) {
  const failures = [];
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length > 0) throw failures[0];
}
