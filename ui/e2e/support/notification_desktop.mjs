// A desktop's notification service for a journey: a private session bus, an X display of its own
// (Xvfb) and dunst, a real freedesktop notification server, which shows the program's
// notifications and is clicked through its own control command, as a user's click would be.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { eventually, kHangGuardMs } from "./browser.mjs";

// Reads the first line a child writes on `stream`.
function firstLine(stream, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not answer: ${text}`)), kHangGuardMs);
    stream.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
  });
}

export async function startNotificationDesktop(root) {
  const dir = join(root, "desktop");
  mkdirSync(dir, { recursive: true });
  const children = [];
  const stop = async () => {
    for (const child of children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
    }
  };
  try {
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1", `--address=unix:path=${join(dir, "bus")}`], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    children.push(bus);
    const address = await firstLine(bus.stdout, "dbus-daemon");

    const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    children.push(xvfb);
    const display = `:${await firstLine(xvfb.stdout, "Xvfb")}`;

    // Notifications stay until they are clicked, so the click never races a timeout.
    const config = join(dir, "dunstrc");
    writeFileSync(config, "[global]\nidle_threshold = 0\n[urgency_low]\ntimeout = 0\n[urgency_normal]\ntimeout = 0\n[urgency_critical]\ntimeout = 0\n");
    const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address, HOME: dir, XDG_CONFIG_HOME: dir };
    const dunst = spawn("dunst", ["-config", config], { env, stdio: ["ignore", "ignore", "inherit"] });
    children.push(dunst);
    const busEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
    await eventually(
      () =>
        execFileSync(
          "dbus-send",
          ["--session", "--print-reply=literal", "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"],
          { env: busEnv, encoding: "utf8" },
        ).trim(),
      (owned) => owned.endsWith("true"),
      { what: "dunst on the session bus" },
    );
    const dunstctl = (...args) => execFileSync("dunstctl", args, { env: busEnv, encoding: "utf8" }).trim();
    return {
      address,
      // How many notifications the server shows now.
      displayed: () => Number(dunstctl("count", "displayed")),
      // Clicks the newest notification shown: the server sends its "default" action.
      click: () => dunstctl("action", "0"),
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}
