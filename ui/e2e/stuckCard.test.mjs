import { spawn, spawnSync } from "node:child_process";
import { accessSync, constants, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { kHangGuardMs } from "./support/browser.mjs";
import { cardReader } from "./support/disk_facts.mjs";
import { programPath } from "./support/program.mjs";
import { programJourney } from "./support/programJourney.mjs";

// The test build's FUSE file system whose daemon the journey stops (SIGSTOP), so that every
// request to the mount waits, as a card reader that hangs does.
const stoppableFs = join(dirname(programPath), "tests/kelvarin_test_stoppable_fs");

function fuseUsable() {
  try {
    accessSync("/dev/fuse", constants.R_OK | constants.W_OK);
    return existsSync(stoppableFs);
  } catch {
    return false;
  }
}

const mounted = (mountPoint) => readFileSync("/proc/self/mountinfo", "utf8").includes(` ${mountPoint} `);

// A card reader that stops answering: the ingest page still opens, names that card as not
// answering, and drops the note once the card answers again.
describe("a card that does not answer on the ingest page", { skip: !fuseUsable() && "no usable FUSE here" }, () => {
  let daemon;
  const journey = programJourney({
    prefix: "kelvarin-e2e-stuck-card-",
    env: () => seams,
    // The card hangs before the program starts.
    async setUp() {
      // A session of its own, as the C++ tests' daemons: stopped in the runner's process group, it would
      // end on the hang-up the kernel sends that group when the shell that started the run ends first.
      daemon = spawn(stoppableFs, [card], { stdio: "ignore", detached: true });
      // A loaded machine can take seconds to start the daemon: the limit only ends a wait that failed,
      // and a daemon that exits ends it at once.
      let exited = false;
      daemon.once("exit", () => (exited = true));
      const limit = Date.now() + kHangGuardMs;
      while (!exited && !mounted(card) && Date.now() < limit) await new Promise((r) => setTimeout(r, 25));
      if (!mounted(card)) throw new Error(`the FUSE card did not mount at ${card}`);
      daemon.kill("SIGSTOP");
    },
    tearDown() {
      if (!daemon) return;
      daemon.kill("SIGCONT");
      spawnSync("fusermount3", ["-u", "-z", card]);
      daemon.kill("SIGTERM");
    },
  });
  const { card, seams } = cardReader(journey.scratch);
  mkdirSync(card);

  it("names the card as not answering and offers nothing until it answers", async () => {
    const { program, browser, page } = journey;
    await page.goto(program.launchAddress.replace(/launch\?.*$/, "index.html#/ingest"));
    const note = page.getByRole("status").filter({ hasText: "A001 没有响应" });
    await note.waitFor();
    await page.getByText(card, { exact: true }).waitFor();
    // Nothing to copy from: the page still waits for a card.
    await page.getByRole("heading", { name: "等待插入存储卡" }).waitFor();
    await browser.screenshot("ingest-card-not-answering");

    daemon.kill("SIGCONT");
    // The program asks the card again on its own (with growing pauses while it hung).
    await note.waitFor({ state: "detached" });
  });
});
