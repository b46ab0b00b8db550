// Runs the axe-core accessibility scan (from npm) in the page and answers its serious and
// critical violations, one line each: rule, impact, and the elements it names.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// Entrance animations fade text in: a scan taken mid-fade measures colours the page never rests on.
// Waits for the page's running animations that end (a spinner never does) to finish, at most 30 s,
// and two frames more.
export async function animationsSettled(page) {
  await page.evaluate(async () => {
    const deadline = Date.now() + 30_000;
    for (;;) {
      const running = document
        .getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
      if (running.length === 0 || Date.now() > deadline) break;
      await Promise.race([Promise.all(running.map((a) => a.finished.catch(() => {}))), new Promise((r) => setTimeout(r, 500))]);
    }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

// Scans once the animations are settled; a page that still reports violations is scanned once more
// a second later, so only what stays wrong is answered.
export async function seriousViolations(page, options = {}) {
  await animationsSettled(page);
  const first = await scan(page, options);
  if (first.length === 0) return first;
  await page.waitForTimeout(1000);
  await animationsSettled(page);
  return scan(page, options);
}

async function scan(page, { exclude = [] } = {}) {
  if (!(await page.evaluate(() => typeof window.axe !== "undefined"))) await page.evaluate(axeSource);
  const violations = await page.evaluate(
    async (excluded) => {
      const result = await window.axe.run(
        { exclude: excluded.map((selector) => [selector]) },
        { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] }, resultTypes: ["violations"] },
      );
      return result.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        nodes: v.nodes.map((n) => `${n.target.join(" ")}${n.any[0]?.message ? ` — ${n.any[0].message}` : ""}`),
      }));
    },
    exclude,
  );
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 6).join("; ")}`);
}
