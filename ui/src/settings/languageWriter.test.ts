import { describe, expect, it } from "vitest";
import { createLanguageWriter } from "./languageWriter";

function fakeStore(failures: number) {
  const log: string[] = [];
  const waits: number[] = [];
  let left = failures;
  const calls = {
    load: async () => {
      log.push("load");
      if (left > 0) {
        left--;
        throw new Error("store busy");
      }
    },
    set: async (lang: string) => void log.push(`set ${lang}`),
    save: async () => void log.push("save"),
  };
  const sleep = async (ms: number) => void waits.push(ms);
  return { calls, sleep, log, waits };
}

describe("appLang writer", () => {
  it("succeeds at the third attempt after waiting 1 s and 2 s", async () => {
    const f = fakeStore(2);
    await createLanguageWriter(f.calls, f.sleep)("en");
    expect(f.waits).toEqual([1000, 2000]);
    expect(f.log.filter((l) => l.startsWith("set"))).toEqual(["set en"]);
  });

  it("drops a request after three failures without failing the caller", async () => {
    const f = fakeStore(3);
    await expect(createLanguageWriter(f.calls, f.sleep)("ja")).resolves.toBeUndefined();
    expect(f.log).toEqual(["load", "load", "load"]);
  });

  it("writes requests one after another, the last one last", async () => {
    const f = fakeStore(1);
    const write = createLanguageWriter(f.calls, f.sleep);
    void write("en");
    await write("ja");
    expect(f.log.filter((l) => l.startsWith("set"))).toEqual(["set en", "set ja"]);
  });
});
