import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { animationsSettled, seriousViolations } from "./support/axe.mjs";
import { chromiumPath, kHangGuardMs } from "./support/browser.mjs";
import { catalogue } from "./support/catalogue.mjs";
import { programGone, programStartedAnew, versionProbe } from "./support/connection_probe.mjs";
import { cardReader } from "./support/disk_facts.mjs";
import { programJourney } from "./support/programJourney.mjs";

const kSnapshots = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../test/fixtures/task-snapshots.json"), "utf8"),
);

// Every page in every language, in both themes, at the narrowest, the usual and a wide window,
// with every global overlay up at once (a card waiting, copies left unfinished, a migration that
// did not complete, an update on offer, a card copy that failed, a file copy, an archive and a
// network run under way), then with the program gone: no overlay stands over a control or a heading of the
// page or the sidebar, nothing is cut off, the accessibility scan finds nothing serious, and no
// animation hands the browser a keyframe it refuses. One program; the combinations run side by
// side in one browser.
const kLanguages = ["zh-CN", "zh-TW", "en", "ja"];
const kThemes = ["light", "dark"];
const kWidths = [980, 1280, 1920];
// Pages surveyed side by side, no more than the cores the journey may use: each is a browser
// context that loads and scans its pages on the processor, and more of them than cores only make
// every one of them slower.
const kParallel = Number(process.env.KELVARIN_SURVEY_PAGES ?? Math.min(3, availableParallelism()));

describe("survey of every page", () => {
  let browser;
  // The launch address works once: the journey's browser (the launcher) takes it, and the session
  // it opens (the cookie and the page's token) is handed to every other context of the survey's
  // browser.
  const journey = programJourney({
    prefix: "kelvarin-e2e-survey-",
    env: () => ({
      ...seams,
      KELVARIN_TEST_POINT: "batch-published:1",
      KELVARIN_TEST_POINT_RELEASE: release,
    }),
    holds: () => [release],
    tearDown: () => browser?.close(),
  });
  const { scratch } = journey;
  const { card, seams } = cardReader(scratch);
  mkdirSync(join(card, "DCIM"), { recursive: true });
  // A work disk whose path is far longer than any panel is wide.
  const workDir = join(scratch, "work", "a folder whose name is much longer than the storage panel can ever show on one line");
  mkdirSync(workDir, { recursive: true });
  // A file copy held after its first batch for the whole survey, so the transfer pill stays up;
  // it goes on to its end once the release file is gone.
  const shoot = join(scratch, "in", "DAY01");
  const copyOut = join(scratch, "out");
  const release = join(scratch, "release");
  mkdirSync(shoot, { recursive: true });
  mkdirSync(copyOut, { recursive: true });
  for (let i = 0; i < 300; i += 1) writeFileSync(join(shoot, `B${String(i).padStart(3, "0")}.jpg`), Buffer.alloc(1024, i));
  writeFileSync(release, "held");
  let session;
  let routes;

  before(async () => {
    const { program, browser: launcher } = journey;
    const { insertProject, thisMonth, ready } = catalogue(program);
    await ready();
    insertProject({ id: "p-one", name: "Harbour Night — a very long production name that does not fit on its card", createdAt: `${thisMonth}-02T08:00:00Z` });
    insertProject({ id: "p-two", name: "Desert Run", status: "completed", createdAt: `${thisMonth}-03T08:00:00Z` });
    await launcher.page.evaluate(async (dir) => {
      const invoke = window.__KELVARIN__.invoke;
      const stored = await invoke("plugin:store|get", { path: "settings.json", key: "app" });
      await invoke("plugin:store|set", { path: "settings.json", key: "app", value: { ...(stored.value ?? {}), workDir: dir } });
      await invoke("plugin:store|save", { path: "settings.json" });
    }, workDir);
    await launcher.page.evaluate(
      async ([source, destination]) => {
        const invoke = window.__KELVARIN__.invoke;
        const preview = await invoke("plan_file_copy", { req: { sources: [source], destinations: [destination], verify: "quick" } });
        await invoke("start_file_copy", { previewId: preview.previewId });
      },
      [shoot, copyOut],
    );
    await program.waitForTestPoint("batch-published 1");
    session = {
      cookies: await launcher.context.cookies(),
      token: await launcher.page.evaluate(() => sessionStorage.getItem("kelvarin.bridge-token")),
    };
    routes = ["projects", "projects/p-one", "copy", "ingest", "presets", "settings"];
    browser = await chromium.launch({ executablePath: chromiumPath, args: ["--headless", "--no-sandbox", "--disable-gpu"] });
  });

  // A context of the survey's browser in one language and theme, already inside the session,
  // with the situations that bring every overlay answered the same way each time.
  async function openContext(lang, theme, width) {
    const { program } = journey;
    const { thisMonth } = catalogue(program);
    const context = await browser.newContext({ viewport: { width, height: width >= 1920 ? 1080 : 820 }, colorScheme: theme, locale: lang });
    context.setDefaultTimeout(kHangGuardMs);
    await context.addCookies(session.cookies);
    await context.addInitScript(
      ([token, code, mode]) => {
        sessionStorage.setItem("kelvarin.bridge-token", token);
        localStorage.setItem("app-lang", code);
        localStorage.setItem("theme-mode", mode);
      },
      [session.token, lang, theme],
    );
    const answer = (body) => (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify(body) });
    await context.route(
      "**/ipc/interrupted_sessions",
      answer(["A002", "B002"].map((label, i) => ({ id: `s${i}`, projectId: "p-one", cardLabel: label, cameraSlot: "A", startedAt: `${thisMonth}-02T08:00:00Z` }))),
    );
    await context.route("**/ipc/migration_warning", answer("旧数据目录无法打开"));
    // A card copy that failed, listed as the page starts: its toast stays until it is closed.
    await context.route(
      "**/ipc/list_tasks",
      answer([{ ...kSnapshots.done, id: "t-failed", projectId: "p-one", projectName: "Harbour Night", cardLabel: "A002", state: "failed", result: null }]),
    );
    await context.route("**/ipc/check_for_update", answer({ configured: true, available: true, version: "0.3.0", currentVersion: "0.2.2", notes: "" }));
    // An archive of the first project and a copy of it to a network share, both under way.
    const running = { projectId: "p-one", filesDone: 40, filesTotal: 120, bytesDone: 4_000_000, bytesTotal: 12_000_000, currentFile: "A001/DCIM/100CANON/IMG_0040.CR3" };
    await context.route("**/ipc/list_archive_tasks", answer([{ ...running, id: "a-running", state: "copying", targetDir: "/media/archive", message: null }]));
    await context.route(
      "**/ipc/list_network_archive_tasks",
      answer([{ ...running, id: "n-running", state: "running", phase: "copying", targetDir: "/mnt/share/archive", recoveryAction: "none", excludes: [] }]),
    );
    const page = await context.newPage();
    const problems = [];
    page.on("console", (message) => {
      const text = message.text();
      if (message.type() === "warning" && /keyframe/i.test(text)) problems.push(`console warning: ${text}`);
      if (message.type() === "error" && !/^Failed to load resource/.test(text)) problems.push(`console error: ${text}`);
    });
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    return { context, page, problems };
  }

  // Controls and headings of the page and the sidebar against every overlay that stays put over
  // them (card prompt, banners, notices, toasts): first as the page opens, then with each one
  // brought into view as a user would scroll to it. Any part of a control's box under an
  // overlay counts, not only its centre: a field whose end lies under the card prompt is a field
  // the user cannot finish reading. Then what is clipped: a box cut by a container that hides
  // its overflow, and a label whose text is cut.
  // Measured in the frame that finds the overlay layer with no placement still to make and no
  // overlay sliding in: a wait for that and a measure after it would be two steps, and a change
  // between them (a banner arriving) would be measured before it is placed.
  const coveredTargets = (page) =>
    page.waitForFunction(() => {
      // The overlays slide in frame by frame, which no animation list shows: each is at rest once
      // no transform is left on it.
      const placed =
        !document.querySelector(".overlay-layer[data-placing]") &&
        [...document.querySelectorAll(".overlay-layer > *")].every((overlay) =>
          ["none", "matrix(1, 0, 0, 1, 0, 0)"].includes(getComputedStyle(overlay).transform),
        );
      if (!placed) return null;
      const name = (element) =>
        `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}${element.className && typeof element.className === "string" ? `.${element.className.trim().split(/\s+/).join(".")}` : ""} "${(element.getAttribute("aria-label") ?? element.textContent ?? "").trim().slice(0, 40)}"`;
      const fixedAncestor = (element) => {
        for (let at = element; at && at !== document.body; at = at.parentElement)
          if (getComputedStyle(at).position === "fixed") return at;
        return null;
      };
      // A page's own sticky toolbar is left out: the content it scrolls over is brought back by
      // scrolling, as in any long list.
      const stuck = (element) => {
        for (let at = element; at && at !== document.body; at = at.parentElement)
          if (getComputedStyle(at).position === "sticky") return true;
        return false;
      };
      const main = document.querySelector("#main-area");
      const sidebar = document.querySelector(".sidebar");
      if (!main || !sidebar) return ["no main area or sidebar"];
      // The overlays: fixed boxes outside the page that paint something (the invisible strip that
      // moves the window covers nothing a user sees).
      const paints = (element) => {
        const style = getComputedStyle(element);
        return style.backgroundColor !== "rgba(0, 0, 0, 0)" || style.boxShadow !== "none" || parseFloat(style.borderTopWidth) > 0;
      };
      const overlays = [...document.querySelectorAll("body *")].filter(
        (element) =>
          getComputedStyle(element).position === "fixed" &&
          !main.contains(element) &&
          !sidebar.contains(element) &&
          !fixedAncestor(element.parentElement) &&
          paints(element) &&
          element.getBoundingClientRect().width > 0,
      );
      const selector =
        "button, a[href], input:not([type=hidden]), select, textarea, [role=switch], [role=radio], [role=tab], [role=combobox], h1, h2, h3";
      const targets = [...main.querySelectorAll(selector), ...sidebar.querySelectorAll(selector)].filter((element) => {
        const box = element.getBoundingClientRect();
        const style = getComputedStyle(element);
        return box.width > 2 && box.height > 2 && style.visibility !== "hidden" && !fixedAncestor(element) && !stuck(element) && !element.closest("[aria-hidden=true], [inert]");
      });
      // The part of a box the user can see: inside the window and inside the scrolling area that
      // holds it.
      const visiblePart = (element) => {
        const box = element.getBoundingClientRect();
        const area = (main.contains(element) ? main : sidebar).getBoundingClientRect();
        const left = Math.max(box.left, area.left, 0);
        const top = Math.max(box.top, area.top, 0);
        const right = Math.min(box.right, area.right, innerWidth);
        const bottom = Math.min(box.bottom, area.bottom, innerHeight);
        return right - left > 1 && bottom - top > 1 ? { left, top, right, bottom } : null;
      };
      const overlapping = (element) => {
        const seen = visiblePart(element);
        if (!seen) return [];
        return overlays.filter((overlay) => {
          const box = overlay.getBoundingClientRect();
          return Math.min(seen.right, box.right) - Math.max(seen.left, box.left) > 1 && Math.min(seen.bottom, box.bottom) - Math.max(seen.top, box.top) > 1;
        });
      };
      const found = new Set();
      // Every overlay whole inside the window: a banner that runs off cuts its sentence.
      for (const overlay of overlays) {
        const box = overlay.getBoundingClientRect();
        if (box.left < -0.5 || box.top < -0.5 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5)
          found.add(`${name(overlay)} reaches past the window (${Math.round(box.left)}, ${Math.round(box.top)}, ${Math.round(box.right)}, ${Math.round(box.bottom)})`);
      }
      // Nor does one overlay stand over another: a banner that hides a notice hides its words.
      overlays.forEach((overlay, i) => {
        const box = overlay.getBoundingClientRect();
        for (const other of overlays.slice(i + 1)) {
          const next = other.getBoundingClientRect();
          if (Math.min(box.right, next.right) - Math.max(box.left, next.left) > 1 && Math.min(box.bottom, next.bottom) - Math.max(box.top, next.top) > 1)
            found.add(`${name(overlay)} and ${name(other)} overlap`);
        }
      });
      main.scrollTop = 0;
      for (const element of targets)
        for (const overlay of overlapping(element)) found.add(`${name(element)} under ${name(overlay)} as the page opens`);
      for (const element of targets) {
        element.scrollIntoView({ block: "center", inline: "nearest" });
        for (const overlay of overlapping(element)) found.add(`${name(element)} under ${name(overlay)}`);
      }
      main.scrollTop = 0;
      // Nothing reaches past the panel that holds it (a long path, a wide row).
      for (const panel of main.querySelectorAll("section, [class*=panel]")) {
        const edge = panel.getBoundingClientRect().right;
        for (const inner of panel.querySelectorAll("*")) {
          const box = inner.getBoundingClientRect();
          if (box.width > 0 && box.right > edge + 0.5 && !fixedAncestor(inner) && getComputedStyle(inner).position !== "absolute")
            found.add(`${name(inner)} ${Math.round(box.right - edge)} px past ${name(panel)}`);
        }
      }
      // Nothing is cut by a container that hides what overflows it (a badge, a status, a tile);
      // text shortened with an ellipsis says so itself and is left out.
      const clipper = (element) => {
        for (let at = element.parentElement; at && at !== document.body; at = at.parentElement) {
          const style = getComputedStyle(at);
          if (/hidden|clip/.test(style.overflowX + style.overflowY)) return at;
          if (style.position === "fixed") return null;
        }
        return null;
      };
      for (const element of [...sidebar.querySelectorAll("*"), ...main.querySelectorAll("*")]) {
        const box = element.getBoundingClientRect();
        if (box.width <= 2 || box.height <= 2 || fixedAncestor(element) || getComputedStyle(element).visibility === "hidden") continue;
        const holder = clipper(element);
        if (!holder || holder === main) continue;
        const edge = holder.getBoundingClientRect();
        const style = getComputedStyle(holder);
        const cutX = /hidden|clip/.test(style.overflowX) && (box.left < edge.left - 0.5 || box.right > edge.right + 0.5);
        const cutY = /hidden|clip/.test(style.overflowY) && (box.top < edge.top - 0.5 || box.bottom > edge.bottom + 0.5);
        if (cutX || cutY) found.add(`${name(element)} is cut by ${name(holder)}`);
      }
      for (const label of main.querySelectorAll(".figure-label"))
        if (label.scrollWidth > label.clientWidth + 1) found.add(`${name(label)} is cut`);
      return [...found];
    }, null, { polling: "raf" }).then((found) => found.jsonValue());

  // The overlays are placed again after anything about them changed (a card announced, a pill
  // grown): the survey measures once the layer says no placement is still to come and nothing
  // moves, never a layout caught halfway; what is wrong then is wrong.
  const settledCoveredTargets = async (page) => {
    await animationsSettled(page);
    return coveredTargets(page);
  };

  async function surveyOne(lang, theme, width) {
    const { program } = journey;
    const { context, page, problems } = await openContext(lang, theme, width);
    const found = [];
    try {
      for (const route of routes) {
        await page.goto(`${program.origin}/index.html#/${route}`);
        await page.locator("#main-area h1").first().waitFor();
        // The page is surveyed as the user reads it once its commands have answered: a region still
        // being filled says so (aria-busy), and the project's archive and network run are shown.
        await page.locator('#main-area [aria-busy="true"]').first().waitFor({ state: "detached" });
        if (route === "projects/p-one") {
          await page.locator(".pd-archive-rail").waitFor();
          await page.locator(".pd-nas-attempt").first().waitFor();
        }
        // The ingest page sets the card up itself instead of announcing it.
        if (route !== "ingest") await page.locator(".card-prompt").waitFor();
        await page.locator(".update-notice").waitFor();
        await page.locator(".interrupted-banner").waitFor();
        // The file-copy page shows the transfer itself, the ingest page the finished copy.
        if (route !== "copy") await page.locator(".transfer-pill").waitFor();
        if (route !== "ingest") await page.locator(".task-toast").waitFor();
        await animationsSettled(page);
        const where = `${route} ${lang} ${theme} ${width}px`;
        for (const covered of await settledCoveredTargets(page)) found.push(`${where}: ${covered}`);
        for (const violation of await seriousViolations(page)) found.push(`${where}: ${violation}`);
        const dir = process.env.KELVARIN_SCREENSHOTS;
        if (dir) await page.screenshot({ path: join(dir, `survey-${route.replace("/", "-")}-${lang}-${theme}-${width}.png`) });
      }
      // The program stops answering this page, then answers as a program started anew that does
      // not know it: the banner says each, and every copy, archive and network run the page shows
      // as under way is shown as unknown, with nothing offered that would act on it.
      for (const [gone, answerProbe] of [
        ["lost", programGone],
        ["replaced", programStartedAnew],
      ]) {
        await page.unroute(versionProbe);
        await page.route(versionProbe, answerProbe);
        for (const route of ["projects", "copy", "projects/p-one", "settings"]) {
          await page.goto(`${program.origin}/index.html#/${route}`);
          await page.locator("#main-area h1").first().waitFor();
          await page.locator(`.connection-banner[data-state="${gone === "lost" ? "unreachable" : "replaced"}"]`).waitFor();
          if (route === "copy") await page.locator(".transfer-task.is-unknown").first().waitFor();
          // The settings say the program is gone rather than showing themselves empty.
          if (route === "settings") await page.locator("#settings-load-error").waitFor();
          if (route === "projects/p-one") {
            await page.locator(".pd-archive-rail .pd-rail-percent", { hasText: "?" }).waitFor();
            const unknown = await page.locator(".transfer-pill.is-unknown").getAttribute("title");
            await page.locator(".pd-nas-state", { hasText: unknown }).waitFor();
            for (const selector of [".pd-archive-rail", ".pd-nas-attempt"])
              if ((await page.locator(selector).getByRole("button").count()) > 0) found.push(`${route} ${lang} ${width}px ${gone}: a button on ${selector} under way`);
          }
          if (route !== "copy" && !(await page.locator(".transfer-pill.is-unknown").isVisible())) found.push(`${route} ${lang} ${width}px ${gone}: the pill shows the copies as running`);
          await animationsSettled(page);
          const where = `${route} ${lang} ${theme} ${width}px with the program ${gone}`;
          for (const covered of await settledCoveredTargets(page)) found.push(`${where}: ${covered}`);
          const dir = process.env.KELVARIN_SCREENSHOTS;
          if (dir) await page.screenshot({ path: join(dir, `survey-${gone}-${route.replace("/", "-")}-${lang}-${theme}-${width}.png`) });
        }
      }
    } finally {
      await context.close();
    }
    return [...found, ...problems.map((problem) => `${lang} ${theme} ${width}px: ${problem}`)];
  }

  it("finds no overlay over a control or heading, no serious accessibility finding and no refused keyframe", async () => {
    // The card the prompt announces, inserted once for every context.
    await journey.page.locator(".card-prompt").waitFor();
    const combinations = kLanguages.flatMap((lang) => kThemes.flatMap((theme) => kWidths.map((width) => [lang, theme, width])));
    const found = [];
    let next = 0;
    await Promise.all(
      Array.from({ length: kParallel }, async () => {
        while (next < combinations.length) {
          const [lang, theme, width] = combinations[next++];
          found.push(...(await surveyOne(lang, theme, width)));
        }
      }),
    );
    assert.equal(found.length, 0, `${found.length} findings:\n${found.join("\n")}`);
  });
});
