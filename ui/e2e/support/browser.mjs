// Debian's Chromium driven by playwright-core; no browser is ever downloaded.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const chromiumPath = process.env.KELVARIN_CHROMIUM ?? "/usr/bin/chromium";

// How long a journey waits for a state before it counts it as never coming. It is no time the
// program or the page must meet: on a two-core machine at load 40–70 the first page of a browser
// context took over a minute to show its heading (the browser queues the page's code and commands
// on its six connections, and its processes wait for the cores), so every step waits for its
// state however long that takes, and this only ends a journey that hangs.
export const kHangGuardMs = 10 * 60_000;

const kArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Collects what the page reports, so a journey can assert that nothing went wrong on the way.
function watch(page) {
  const seen = { consoleErrors: [], pageErrors: [], refusedCommands: [] };
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    const url = message.location()?.url ?? "";
    // A command the program refuses comes back as a 4xx answer that the page handles; the browser
    // still logs the refused request. Those are recorded apart from real errors.
    if (/^Failed to load resource/.test(message.text()) && new URL(url, "http://x").pathname.startsWith("/ipc/")) {
      seen.refusedCommands.push(url);
      return;
    }
    seen.consoleErrors.push(`${message.text()} (${url})`);
  });
  page.on("pageerror", (error) => seen.pageErrors.push(error.message));
  return seen;
}

// `scrollbars`: the page's scroll bars take room and presses, as in the program's window (headless
// Chromium hides them unless told otherwise).
export async function openBrowser({ colorScheme = "light", scrollbars = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "kelvarin-chromium-"));
  mkdirSync(profile, { recursive: true });
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    args: kArgs,
    ignoreDefaultArgs: scrollbars ? ["--hide-scrollbars"] : [],
    viewport: { width: 1280, height: 820 },
    colorScheme,
    locale: "zh-CN",
  });
  // Every content-security-policy violation of any page is kept where the journey can read it.
  await context.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  context.setDefaultTimeout(kHangGuardMs);
  const page = context.pages()[0] ?? (await context.newPage());
  const seen = watch(page);
  return {
    context,
    page,
    seen,
    async screenshot(name) {
      const dir = process.env.KELVARIN_SCREENSHOTS;
      if (dir) await page.screenshot({ path: join(dir, `${name}.png`) });
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Polls until `read` answers something `accept` likes; file writes and event-driven renders
// settle on their own time, so a journey waits for the state instead of for a duration.
export async function eventually(read, accept, { timeoutMs = kHangGuardMs, intervalMs = 100, what = "the expected state" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await read();
    if (accept(last)) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last value: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

// Presses a switch or a radio until it reads `checked`. A control whose row grows as the page
// learns more (a plan's figures arriving) moves under the pointer: a press that lands as it moves
// misses, and a journey that pressed once would go on with the control as it was.
export async function pressUntilChecked(control, checked = true) {
  const wanted = String(checked);
  await eventually(
    async () => {
      if ((await control.getAttribute("aria-checked")) !== wanted) await control.click();
      return control.getAttribute("aria-checked");
    },
    (state) => state === wanted,
    { what: `a control that reads checked=${wanted}` },
  );
}

// The element that has the keyboard focus, by tag and by the name a screen reader would give it
// ({ tag: "BODY", name: "body" } when the focus fell to the page body).
export function focusedElement(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return { tag: "BODY", name: "body" };
    return { tag: element.tagName, name: element.getAttribute("aria-label") ?? element.textContent?.trim() ?? element.tagName };
  });
}

// Waits, as a person does before typing, until the caret is in `field`.
export async function waitForCaret(field) {
  await eventually(() => field.evaluate((element) => element === document.activeElement), Boolean, { what: "the caret in the field" });
}

// Types `text` into `field` as a person does: clicks into it and types once the caret is there,
// so that keys never go where the caret was a moment before; then the field shows the text (or
// `shows`, for a field that writes what is typed in its own form), or the journey fails here, not
// later at what the text was meant to bring.
export async function fillField(field, text, { shows = text } = {}) {
  await field.click();
  await waitForCaret(field);
  await field.fill(text);
  assert.equal(await field.inputValue(), shows, "the field shows what was typed into it");
}
