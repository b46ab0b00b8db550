// A real SMB share for a journey: Samba's smbd serves a temporary folder as the guest share
// "archive" on 127.0.0.1, and a FUSE SMB client mounts it, so the program meets the share the way
// a user's NAS appears on Linux: smbnetfs, or with `{ client: "gvfs" }` GVfs (what a desktop's file
// manager mounts: a private D-Bus session bus with gvfsd and its FUSE mount gvfsd-fuse, the share
// mounted with `gio mount`). smbnetfs knows no port but 445, so the share needs root and a free
// port; `startSambaShare` answers `{ unavailable: reason }` otherwise. Test processes take turns at
// the port (the suites' own shares take the same lock file): a share holds its turn for its whole
// life. `stop()` unmounts, ends every daemon and gives the turn up; a process exit that skips it
// still ends them.
import { spawn, spawnSync } from "node:child_process";
import { accessSync, constants, existsSync, mkdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { kHangGuardMs } from "./browser.mjs";

const kSmbd = "/usr/sbin/smbd";
// The lock file of the turn at port 445, the one the suites' shares take.
const kPortTurnLock = "/tmp/kelvarin-test-samba-445.lock";
const kSmbnetfs = "/usr/bin/smbnetfs";
const kGvfsTools = ["/usr/bin/dbus-daemon", "/usr/libexec/gvfsd", "/usr/libexec/gvfsd-fuse", "/usr/bin/gio", "/usr/bin/gdbus"];

function portAnswers() {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port: 445 });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// Waits for this process's turn at port 445 (no longer than the hang guard): a child `flock` holds
// the lock file until its input closes, when the share gives the turn up or this process ends.
// Without a turn, a share of another test process that started meanwhile answers on the port in
// place of this one's, and the journey archives to a share that is not its own. Answers the
// turn's release, or undefined when the lock cannot be taken.
async function takePortTurn() {
  const wait = String(kHangGuardMs / 1000);
  const holder = spawn("flock", ["-w", wait, kPortTurnLock, "sh", "-c", "echo held && exec cat"], { stdio: ["pipe", "pipe", "ignore"] });
  const held = await new Promise((resolve) => {
    holder.stdout.once("data", () => resolve(true));
    holder.once("error", () => resolve(false));
    holder.once("exit", () => resolve(false));
  });
  if (!held) return undefined;
  // The holder never keeps the test process alive: its input closes when the process ends.
  holder.unref();
  holder.stdout.unref();
  holder.stdin.unref();
  return () => holder.stdin.end();
}

async function waitFor(ready, timeoutMs = kHangGuardMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await ready()) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

function missingTool(client) {
  const tools = [[kSmbd, constants.X_OK], [kSmbnetfs, constants.X_OK], ["/dev/fuse", constants.R_OK | constants.W_OK]];
  if (client === "gvfs") tools.push(...kGvfsTools.map((tool) => [tool, constants.X_OK]));
  for (const [path, mode] of tools) {
    try {
      accessSync(path, mode);
    } catch {
      return path;
    }
  }
  return undefined;
}

export async function startSambaShare(workDir, { client: clientKind = "smbnetfs" } = {}) {
  if (process.getuid() !== 0) return { unavailable: "a Samba share on port 445 needs root" };
  const missing = missingTool(clientKind);
  if (missing) return { unavailable: `${missing} is missing (scripts/setup installs samba, smbnetfs, GVfs and fuse3)` };
  const giveTurnUp = await takePortTurn();
  if (!giveTurnUp) return { unavailable: `cannot take the turn at port 445 (${kPortTurnLock})` };
  if (await portAnswers()) {
    giveTurnUp();
    return { unavailable: "port 445 on 127.0.0.1 is already taken" };
  }

  const run = join(workDir, "samba-run");
  const home = join(workDir, "samba-home");
  const served = join(workDir, "samba-served");
  const mountPoint = join(workDir, "samba-mount");
  for (const dir of [run, join(home, ".smb"), served, mountPoint]) mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(run, "smb.conf"),
    [
      "[global]",
      "  workgroup = KELVARIN",
      "  server role = standalone server",
      "  interfaces = 127.0.0.1",
      "  bind interfaces only = yes",
      "  smb ports = 445",
      "  disable netbios = yes",
      "  server min protocol = SMB2",
      `  pid directory = ${run}`,
      `  lock directory = ${run}`,
      `  state directory = ${run}`,
      `  cache directory = ${run}`,
      `  private dir = ${run}`,
      `  log file = ${join(run, "log.%m")}`,
      "  map to guest = Bad User",
      "  guest account = root",
      "[archive]",
      `  path = ${served}`,
      "  guest ok = yes",
      "  read only = no",
      "  force user = root",
      "",
    ].join("\n"),
  );
  writeFileSync(join(home, ".smb/smbnetfs.conf"), "show_$_shares false\nsmb_query_browsers false\n");
  writeFileSync(join(home, ".smb/smb.conf"), "[global]\n  client min protocol = SMB2\n");

  // Each daemon leads a process group of its own (smbd signals its whole group when it ends), so
  // stopping the group ends every child it forked.
  const groups = [];
  const launch = (argv, extraEnv = {}) => {
    const child = spawn(argv[0], argv.slice(1), { env: { ...process.env, HOME: home, ...extraEnv }, detached: true, stdio: "ignore" });
    // The daemons never keep the test process alive: when it ends, its exit hook ends them.
    child.unref();
    groups.push(child);
    return child;
  };
  const clientPath =
    clientKind === "gvfs" ? join(mountPoint, "smb-share:server=127.0.0.1,share=archive") : join(mountPoint, "127.0.0.1", "archive");
  const running = (children) => children.filter((child) => child.exitCode === null && child.signalCode === null);
  const signalGroups = (children, signal) => {
    for (const child of running(children)) {
      try {
        process.kill(-child.pid, signal);
      } catch {
        // the group ended on its own
      }
    }
  };
  const signalAll = (signal) => signalGroups(groups, signal);
  // SIGTERM, and SIGKILL for a group still running 5 s later: a process stuck on its mount does
  // not hold the journey.
  const endGroups = async (children) => {
    const ending = running(children);
    const ended = ending.map((child) => new Promise((r) => child.once("exit", r)));
    signalGroups(ending, "SIGTERM");
    const late = setTimeout(() => signalGroups(ending, "SIGKILL"), 5000);
    await Promise.all(ended);
    clearTimeout(late);
  };
  let stopped = false;
  const unmount = () => spawnSync("fusermount3", ["-u", "-z", mountPoint], { stdio: "ignore" });
  const onExit = () => {
    unmount();
    signalAll("SIGKILL");
  };
  process.once("exit", onExit);
  const share = {
    clientPath,
    mountPoint,
    served,
    async stop() {
      if (stopped) return;
      stopped = true;
      process.removeListener("exit", onExit);
      unmount();
      await endGroups(groups);
      giveTurnUp();
    },
  };

  // A loaded machine may take long to start each daemon: a wait ends when what it waits for is there
  // or when the daemon that would bring it has ended.
  const smbd = launch([kSmbd, "--foreground", "--no-process-group", `--configfile=${join(run, "smb.conf")}`]);
  if (!(await waitFor(async () => running([smbd]).length === 0 || (await portAnswers()))) || running([smbd]).length === 0) {
    await share.stop();
    return { unavailable: "smbd did not start listening on 127.0.0.1:445" };
  }
  const shown = () => existsSync(clientPath) && statSync(clientPath).isDirectory();
  const shareShown = async () => (await waitFor(() => shown() || running(client).length === 0)) && shown();
  // The client's processes: smbnetfs, or GVfs's bus, gvfsd and gvfsd-fuse (gvfsd's share backend
  // ends with the bus it serves).
  const startClient = async () => {
    if (clientKind !== "gvfs") return [launch([kSmbnetfs, "-f", mountPoint])];
    const socket = join(home, "session-bus");
    rmSync(socket, { force: true });
    const address = `unix:path=${socket}`;
    // No service activation: a gvfsd the bus started on the first call would race this one.
    const config = join(home, "session-bus.conf");
    writeFileSync(
      config,
      `<busconfig><type>session</type><listen>${address}</listen><policy context="default">` +
        `<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n`,
    );
    const env = { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: home };
    const children = [launch(["/usr/bin/dbus-daemon", `--config-file=${config}`, "--nofork"])];
    await waitFor(() => existsSync(socket));
    children.push(launch(["/usr/libexec/gvfsd", "--no-fuse"], env));
    const named = () =>
      spawnSync("/usr/bin/gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", "org.gtk.vfs.Daemon"],
      { env: { ...process.env, HOME: home, ...env }, stdio: "ignore" }).status === 0;
    await waitFor(named);
    children.push(launch(["/usr/libexec/gvfsd-fuse", "-f", mountPoint], env));
    // The guest share asks for no password.
    spawnSync("/usr/bin/gio", ["mount", "-a", "smb://127.0.0.1/archive"],
      { env: { ...process.env, HOME: home, ...env }, stdio: "ignore", timeout: kHangGuardMs });
    return children;
  };
  let client = await startClient();
  if (!(await shareShown())) {
    await share.stop();
    return { unavailable: `${clientKind} did not show the share` };
  }
  // The client started again, as after a reboot, a dropped network or a sleep: it numbers every
  // entry anew. Answers whether it shows the share again.
  share.restartClient = async () => {
    unmount();
    await endGroups(client);
    client = await startClient();
    return shareShown();
  };
  share.mountLine = clientKind === "gvfs" ? gvfsMountLine(mountPoint) : smbnetfsMountLine(mountPoint);
  return share;
}

// The mount table line that presents the smbnetfs mount in a fake disk-facts tree, beside the
// lines the program reads for the local disks.
function smbnetfsMountLine(mountPoint) {
  return `104 100 0:99 / ${mountPoint} rw,nosuid,nodev,relatime - fuse.smbnetfs smbnetfs rw,user_id=0,group_id=0\n`;
}

// The same for GVfs's FUSE mount.
export function gvfsMountLine(mountPoint) {
  return `104 100 0:99 / ${mountPoint} rw,nosuid,nodev,relatime - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=0,group_id=0\n`;
}
