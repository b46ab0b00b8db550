import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { programJourney } from "./support/programJourney.mjs";

// The window has no title bar: a press on the sidebar's empty room moves the window, a press on
// its scroll bar only scrolls it.
describe("moving the window by its sidebar", () => {
  const journey = programJourney({ open: "blank", browser: { scrollbars: true } });
  let dragRequests = 0;

  before(async () => {
    const { program, page } = journey;
    // Short enough that the sidebar scrolls.
    await page.setViewportSize({ width: 1280, height: 360 });
    await page.goto(program.launchAddress);
    await page.getByRole("button", { name: "新建项目" }).first().waitFor();
    // Every window move the page asks the program for is counted (the bridge itself is frozen).
    page.on("request", (request) => {
      if (new URL(request.url()).pathname === `/ipc/${encodeURIComponent("plugin:window|start_dragging")}`) dragRequests += 1;
    });
  });

  it("scrolls on a press on its scroll bar and moves the window on a press on its empty room", async () => {
    const { page } = journey;
    const sidebar = page.locator(".sidebar");
    const room = await sidebar.evaluate((element) => ({
      scrollbar: element.offsetWidth - element.clientWidth,
      scrolls: element.scrollHeight > element.clientHeight,
    }));
    assert.ok(room.scrolls && room.scrollbar > 0, `the sidebar scrolls with a visible scroll bar: ${JSON.stringify(room)}`);
    const box = await sidebar.boundingBox();
    // A request once sent has been seen by the time a later call of the page answers.
    const requests = async () => {
      await page.evaluate(() => window.__KELVARIN__.invoke("list_projects", {}).catch(() => null));
      return dragRequests;
    };

    await page.mouse.move(box.x + box.width - Math.ceil(room.scrollbar / 2), box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await requests(), 0, "a press on the scroll bar does not move the window");

    // The sidebar's own padding, left of its links: empty room.
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await requests(), 1, "a press on the sidebar's empty room moves the window");
  });
});
