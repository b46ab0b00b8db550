import assert from "node:assert/strict";
import { createServer } from "node:http";
import { connect } from "node:net";
import { before, describe, it } from "node:test";
import { programJourney } from "./support/programJourney.mjs";

// A page served by some other local server must not reach the program's commands, even from the
// browser that holds the program's session cookie.
describe("the bridge", () => {
  let foreign;
  let foreignOrigin;
  // A head deadline far longer than a page takes to load on a busy machine: a connection that sent
  // nothing is still open only while its deadline has not passed.
  const journey = programJourney({
    open: "launch",
    env: () => ({ KELVARIN_TEST_BRIDGE_HEAD_SECONDS: "600" }),
    tearDown: () => new Promise((resolve) => foreign?.close(resolve)),
  });

  before(async () => {
    await journey.page.getByRole("link", { name: "预设" }).waitFor();
    foreign = createServer((_, response) => {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end("<!doctype html><title>elsewhere</title>");
    });
    await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
    foreignOrigin = `http://127.0.0.1:${foreign.address().port}`;
  });

  it("answers the page it launched, which keeps its token out of the address and across a reload", async () => {
    const { browser } = journey;
    const version = await browser.page.evaluate(() => window.__KELVARIN__.invoke("plugin:app|version"));
    assert.equal(version, "0.2.2");
    assert.ok(!browser.page.url().includes("kelvarin-token"), `the token left the address: ${browser.page.url()}`);
    await browser.page.reload();
    await browser.page.getByRole("link", { name: "预设" }).waitFor();
    assert.equal(await browser.page.evaluate(() => window.__KELVARIN__.invoke("plugin:app|version")), "0.2.2");
  });

  it("gives the session cookie alone no token and no call", async () => {
    const { program, browser } = journey;
    const cookies = await browser.context.cookies(program.origin);
    const cookie = cookies.map((c) => `${c.name}=${c.value}`).join("; ");
    const token = await browser.page.evaluate(() => sessionStorage.getItem("kelvarin.bridge-token"));
    const tokenRoute = await fetch(`${program.origin}/bridge/token`, { headers: { Cookie: cookie } });
    assert.ok(!(await tokenRoute.text()).includes(token), "a cookie bought the token");
    const call = await fetch(`${program.origin}/ipc/plugin:app|version`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Cookie: cookie, Origin: program.origin },
      body: "{}",
    });
    assert.equal(call.status, 403);
    const events = await fetch(`${program.origin}/events`, { headers: { Cookie: cookie } });
    assert.equal(events.status, 403);
  });

  it("refuses a request from a page of a foreign origin", async () => {
    const { program, browser } = journey;
    const page = await browser.context.newPage();
    await page.goto(foreignOrigin);
    const outcome = await page.evaluate(async (origin) => {
      try {
        const response = await fetch(`${origin}/ipc/plugin:store|set`, {
          method: "POST",
          credentials: "include",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ path: "settings.json", key: "appLang", value: "fr" }),
        });
        return `answered ${response.status}`;
      } catch {
        return "refused";
      }
    }, program.origin);
    await page.close();
    assert.equal(outcome, "refused");
  });

  it("answers 403 to a foreign origin even with the session cookie and token, and runs nothing", async () => {
    const { program, browser } = journey;
    const cookies = await browser.context.cookies(program.origin);
    const cookie = cookies.map((c) => `${c.name}=${c.value}`).join("; ");
    assert.ok(cookie.includes(`kelvarin_session_${new URL(program.origin).port}=`), "the page holds a session cookie");
    const token = await browser.page.evaluate(() => sessionStorage.getItem("kelvarin.bridge-token"));
    const post = (origin) =>
      fetch(`${program.origin}/ipc/plugin:store|set`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Cookie: cookie, "X-Kelvarin-Token": token, Origin: origin },
        body: JSON.stringify({ path: "settings.json", key: "appLang", value: "fr" }),
      });

    const foreignAnswer = await post(foreignOrigin);
    assert.equal(foreignAnswer.status, 403);
    const stored = await browser.page.evaluate(() =>
      window.__KELVARIN__.invoke("plugin:store|get", { path: "settings.json", key: "appLang" }),
    );
    assert.notEqual(stored.value, "fr");
    assert.equal((await post(program.origin)).status, 200, "the same request from the program's own origin passes");
  });

  // Browsers send every cookie set for 127.0.0.1 to every port of it, whichever local web tool set
  // it: the page works whatever large cookies other tools left there.
  it("answers the page whose browser also sends other local tools' large cookies", async () => {
    const { program, browser } = journey;
    const others = Array.from({ length: 12 }, (_, i) => ({
      name: `othertool${i}`,
      value: "v".repeat(4000),
      url: program.origin,
    }));
    await browser.context.addCookies(others);
    const held = (await browser.context.cookies(program.origin)).map((c) => c.name);
    assert.ok(others.every((c) => held.includes(c.name)), "the browser sends the other tools' cookies here");
    await browser.page.reload();
    await browser.page.getByRole("link", { name: "预设" }).waitFor();
    assert.equal(await browser.page.evaluate(() => window.__KELVARIN__.invoke("plugin:app|version")), "0.2.2");
  });

  // Other processes of the user may open connections to the program and send nothing: the page
  // loads and its calls, on as many connections of its own as the browser opens, are answered
  // while every one of those is still open, so none of them waited for one to reach its deadline.
  it("answers the page while hundreds of other connections of the user send nothing", async () => {
    const { program, browser } = journey;
    const port = Number(new URL(program.origin).port);
    let ended = 0;
    const idle = await Promise.all(
      Array.from({ length: 500 }, () => new Promise((resolve, reject) => {
        const socket = connect({ host: "127.0.0.1", port }, () => resolve(socket));
        socket.on("error", reject);
        socket.on("end", () => ended++);
      })),
    );
    try {
      await browser.page.reload();
      await browser.page.getByRole("link", { name: "预设" }).waitFor();
      const versions = await browser.page.evaluate(() =>
        Promise.all(Array.from({ length: 6 }, () => window.__KELVARIN__.invoke("plugin:app|version"))));
      assert.deepEqual(versions, Array(6).fill("0.2.2"));
      assert.equal(ended, 0, "the page was answered only once connections before it reached their deadline");
    } finally {
      for (const socket of idle) socket.destroy();
    }
  });
});
