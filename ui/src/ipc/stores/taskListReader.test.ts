import { describe, expect, it } from "vitest";
import recorded from "../../../test/fixtures/task-snapshots.json";
import type { TaskSnapshot, TaskState } from "../types";
import { taskListReader } from "./taskListReader";

const real = recorded as unknown as Record<"queued", TaskSnapshot>;
const task = (id: string, state: TaskState): TaskSnapshot => ({ ...real.queued, id, state });
const order = (tasks: TaskSnapshot[]) => tasks.map((t) => `${t.id}:${t.state}`);

// A reader whose listings the test answers by hand, so events can come while one is on its way.
function scripted() {
  const published: string[][] = [];
  const answers: Array<(tasks: TaskSnapshot[]) => void> = [];
  const reader = taskListReader({
    list: () => new Promise((resolve) => answers.push(resolve)),
    publish: (tasks) => published.push(order(tasks)),
  });
  return { reader, published, answers };
}

describe("taskListReader", () => {
  it("keeps a task whose first event came while an older list was on its way", async () => {
    const { reader, published, answers } = scripted();
    const reading = reader.read();
    // The copy just started: its one event before it is held comes before the list, which the
    // program made before the copy existed.
    reader.noteEvent(task("new", "copying"));
    answers[0]([task("old", "done")]);
    await reading;
    expect(published).toEqual([["old:done", "new:copying"]]);
  });

  it("lets a newer event win over the list and forgets events once the read is over", async () => {
    const { reader, published, answers } = scripted();
    const first = reader.read();
    const second = reader.read();
    reader.noteEvent(task("a", "verifying"));
    answers[0]([task("a", "copying")]);
    await first;
    reader.noteEvent(task("a", "done"));
    answers[1]([task("a", "copying")]);
    await second;
    // The second read saw both events; after both, an event is the store's alone to merge.
    reader.noteEvent(task("b", "queued"));
    const third = reader.read();
    answers[2]([]);
    await third;
    expect(published).toEqual([["a:verifying"], ["a:done"], []]);
  });

  it("publishes nothing when the list cannot be read", async () => {
    const published: string[][] = [];
    const reader = taskListReader({ list: () => Promise.reject(new TypeError("Failed to fetch")), publish: (t) => published.push(order(t)) });
    await expect(reader.read()).rejects.toThrow("Failed to fetch");
    expect(published).toEqual([]);
  });
});
