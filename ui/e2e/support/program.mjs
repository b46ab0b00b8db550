// Starts the real program headless with its own temporary HOME and XDG directories, and reads
// the launch address it prints. Every test file starts one and stops it when it is done.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { mkdir, chmod } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { kHangGuardMs } from "./browser.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const programPath = resolve(process.env.KELVARIN_BIN ?? join(here, "../../../build-test/kelvarin"));

const kIdentifier = "com.kelvarin.desktop";

// `prepare({ root, dataHome })`, when given, lays files out before the program starts (an earlier
// build's data beside the program's own, for instance). `extraEnv` adds test seams for this run;
// `root` starts the program again on the directories of an earlier run (after its `kill()`), so a
// journey can prove what survives a hard stop.
export async function startProgram({ prepare, extraEnv = {}, root: reusedRoot } = {}) {
  if (!existsSync(programPath)) throw new Error(`no program at ${programPath}: build it or set KELVARIN_BIN`);
  const root = reusedRoot ?? mkdtempSync(join(tmpdir(), "kelvarin-e2e-"));
  const env = {
    ...process.env,
    ...extraEnv,
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_STATE_HOME: join(root, "state"),
    XDG_RUNTIME_DIR: join(root, "run"),
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  for (const dir of ["home", "data", "config", "cache", "state", "run"]) await mkdir(join(root, dir), { recursive: true });
  await chmod(join(root, "run"), 0o700);
  if (prepare) await prepare({ root, dataHome: env.XDG_DATA_HOME });

  // A session of its own: once paused (SIGSTOP) it would make the runner's process group one with a
  // stopped member, which the kernel hangs up (SIGHUP) when the shell that started the run ends first.
  const child = spawn(programPath, ["--headless"], { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let output = "";
  const launchAddress = await new Promise((resolvePromise, reject) => {
    // A program that never says where it listens is stopped here: no journey holds it to stop it.
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`no launch address within ${kHangGuardMs} ms:\n${output}`));
    }, kHangGuardMs);
    const onData = (chunk) => {
      output += chunk;
      const match = /(http:\/\/127\.0\.0\.1:\d+\/launch\?secret=[0-9a-f]+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolvePromise(match[1]);
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the program ended with ${code} before it printed its address:\n${output}`));
    });
  });
  child.stdout.on("data", (chunk) => (output += chunk));

  // Resolves once the program has printed `text`; fails when it ends first or after `timeoutMs`.
  const waitForOutput = (text, { timeoutMs = kHangGuardMs, what = JSON.stringify(text) } = {}) =>
    new Promise((resolvePromise, reject) => {
      const finish = (error) => {
        clearTimeout(timer);
        child.stdout.off("data", check);
        child.off("exit", ended);
        if (error) reject(error);
        else resolvePromise();
      };
      const check = () => output.includes(text) && (finish(), true);
      const ended = () => finish(new Error(`the program ended before it printed ${what}:\n${output}`));
      const timer = setTimeout(() => finish(new Error(`timed out waiting for ${what}:\n${output}`)), timeoutMs);
      child.stdout.on("data", check);
      child.once("exit", ended);
      if (!check() && (child.exitCode !== null || child.signalCode !== null)) ended();
    });

  const dataDir = join(env.XDG_DATA_HOME, kIdentifier);
  const origin = new URL(launchAddress).origin;
  return {
    root,
    launchAddress,
    origin,
    dataDir,
    output: () => output,
    readJson(name) {
      const path = join(dataDir, name);
      return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : undefined;
    },
    // SIGSTOP and SIGCONT: the program stops answering without closing anything, as a process
    // stuck in the kernel would, and then goes on.
    pause: () => child.kill("SIGSTOP"),
    resume: () => child.kill("SIGCONT"),
    // SIGINT, as Ctrl-C in the program's terminal sends it.
    interrupt: () => child.kill("SIGINT"),
    waitForOutput,
    // Resolves with the exit code once the program ended (null when a signal ended it).
    ended: () =>
      child.exitCode !== null || child.signalCode !== null ? Promise.resolve(child.exitCode) : new Promise((r) => child.once("exit", (code) => r(code))),
    // Runs the program a second time on the same directories, as a user does while it runs: that
    // start hands over to the running one and ends. Resolves with what it printed.
    startAgain: () =>
      new Promise((resolvePromise, reject) => {
        execFile(programPath, ["--headless"], { env, timeout: kHangGuardMs }, (error, stdout, stderr) =>
          error ? reject(new Error(`the second start failed: ${error.message}\n${stdout}${stderr}`)) : resolvePromise(stdout),
        );
      }),
    // Resolves once the program holds at the test point `point` (KELVARIN_TEST_POINT, or
    // "crash-point …" of KELVARIN_TEST_CRASH_POINT), where the journey then kills it.
    waitForTestPoint(point) {
      return waitForOutput(`kelvarin-test-point: ${point}`, { what: `the test point ${point}` });
    },
    // SIGKILL, as a crash or power loss would stop it; the directories stay for a restart.
    async kill() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGKILL");
        await ended;
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGCONT");
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        await ended;
        clearTimeout(timer);
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Opens the program's launch address and waits until the interface has taken its first route.
// The launch leaves the address without a route and the interface, once started, sends that to
// the dashboard: a route a step sets before then is undone, as a loaded machine shows.
export async function openLaunchAddress(page, program) {
  await page.goto(program.launchAddress);
  await page.waitForFunction(() => /^#\/./.test(location.hash));
}
