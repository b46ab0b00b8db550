// The file-copy page's journeys: files dropped on the window, and the program with a page on it.
import { before } from "node:test";
import { programJourney } from "./programJourney.mjs";

// Files dropped on the window, through the program's test seam that stands for the native drop.
export const dropOn = (page, paths) =>
  page.evaluate(
    async (payload) => {
      const token = sessionStorage.getItem("kelvarin.bridge-token");
      const answer = await fetch("/test/emit", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Kelvarin-Token": token },
        body: JSON.stringify({ event: "kelvarin://drag-drop", payload }),
      });
      if (!answer.ok) throw new Error(`/test/emit: ${answer.status}`);
    },
    { type: "drop", paths, position: { x: 700, y: 300 } },
  );

// The program and a page on its file-copy page for the calling `describe` (see programJourney).
export function fileCopyJourney(options) {
  const journey = programJourney({ ...options, open: "launch" });
  before(async () => {
    await journey.page.getByRole("link", { name: "文件拷贝" }).click();
    await journey.page.getByRole("heading", { name: "文件拷贝", level: 1 }).waitFor();
  });
  return journey;
}

