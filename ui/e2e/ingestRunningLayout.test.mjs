import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { animationsSettled } from "./support/axe.mjs";
import { cardCopyJourney } from "./support/cardCopy.mjs";

// A copy names each destination by its role, its disk, its folder's label and the folder it lies
// in, while it runs and once it ended. In a small window that folder must still be read (on a line
// of its own where the row has no room for it beside the names), with the whole path in the title
// a pointer on it shows; and no part of the name may be cut to a sliver.
const kLanguages = ["zh-CN", "zh-TW", "en", "ja"];
const kWindows = [
  { width: 1024, height: 700 },
  { width: 1100, height: 760 },
  { width: 1280, height: 820 },
  { width: 1440, height: 900 },
];
// Narrower than any word of a name: what is left of a part cut to a sliver.
const kSliverPx = 24;

describe("a copy's destinations in a small window", () => {
  // More files than one batch holds: the copy is held, running, once its first batch is published.
  const journey = cardCopyJourney({ prefix: "kelvarin-e2e-dest-layout-", photos: 300, photoBytes: 2048, backup: true, hold: "batch-published:1" });

  // The destinations' rows of `view` in every language and window, against the copy's `dests`.
  const measure = async (view, dests) => {
    const { page, browser } = journey;
    for (const lang of kLanguages) {
      await page.evaluate((code) => sessionStorage.setItem("e2e-lang", code), lang);
      await page.reload();
      await page.locator(`html[lang="${lang}"]`).waitFor();
      for (const size of kWindows) {
        const where = `${view} in ${lang} at ${size.width}×${size.height}`;
        await page.setViewportSize(size);
        const rows = page.locator(view);
        await rows.nth(dests.length - 1).waitFor();
        await animationsSettled(page);
        await browser.screenshot(`ingest-dests-${view.split(" ")[0].slice(1)}-${lang}-${size.width}x${size.height}`);
        const shown = await rows.evaluateAll(
          (items, sliver) =>
            items.map((item) => {
              const path = item.querySelector(".ingest-dest-path");
              return {
                title: path.closest("[title]")?.title ?? "",
                // Read whole: nothing of it is cut off at its end.
                whole: path.scrollWidth <= path.clientWidth,
                width: Math.round(path.getBoundingClientRect().width),
                slivers: [...item.querySelectorAll(".ingest-dest-name > *")].filter((part) => part.getBoundingClientRect().width < sliver).map((part) => part.textContent),
              };
            }),
          kSliverPx,
        );
        assert.equal(shown.length, dests.length, where);
        shown.forEach((row, i) => {
          assert.equal(row.title, dests[i].path, `${where}: the whole path of destination ${i} in its title`);
          assert.ok(row.whole, `${where}: the folder of destination ${i} is read whole (${row.width} px)`);
          assert.deepEqual(row.slivers, [], `${where}: no part of destination ${i}'s name is cut to a sliver`);
        });
      }
    }
  };

  it("shows each destination's folder readable, with its whole path in a title, while it runs and once it ended", async () => {
    const { page, browser } = journey;
    // The journey's page opens in English each time it loads: the language of a round comes after.
    await browser.context.addInitScript(() => {
      const lang = sessionStorage.getItem("e2e-lang");
      if (lang) localStorage.setItem("app-lang", lang);
    });
    const { id } = await journey.start();
    const dests = (await journey.invoke("list_tasks", {})).find((task) => task.id === id).dests;
    assert.equal(dests.length, 2, "a work copy and a backup");
    await measure(".ingest-dest-list li", dests);
    journey.release();
    await page.getByTestId("copy-result").waitFor();
    await measure(".ingest-done-dests li", dests);
  });
});
