import { describe, expect, it } from "vitest";
import { intersects, stackBoxes, type Rect } from "./stackLayout";

const box = (left: number, top: number, width: number, height: number): Rect => ({ left, top, right: left + width, bottom: top + height });

describe("overlay stacking", () => {
  it("leaves boxes that cover nothing where they are", () => {
    expect(stackBoxes([box(0, 20, 100, 50), box(200, 20, 100, 50)], [], "down", 12)).toEqual([0, 0]);
  });

  it("moves a lower banner below a taller upper one by its measured height", () => {
    // The first banner wrapped to three lines (110 px): the second starts 12 px under it.
    const shifts = stackBoxes([box(100, 20, 500, 110), box(150, 20, 400, 60)], [], "down", 12);
    expect(shifts).toEqual([0, 122]);
  });

  it("moves a notice past a primary action it would cover, and past the banners placed before it", () => {
    const newProject = box(1100, 30, 130, 36);
    const shifts = stackBoxes([box(926, 24, 330, 120)], [newProject], "down", 12);
    expect(shifts).toEqual([54]);
    const placed = box(926, 24 + 54, 330, 120);
    expect(intersects(placed, newProject)).toBe(false);
  });

  it("stacks bottom overlays upwards", () => {
    const prompt = box(926, 600, 330, 150);
    const toast = box(926, 680, 330, 70);
    expect(stackBoxes([prompt, toast], [], "up", 12)).toEqual([0, -162]);
  });

  it("touching edges do not count as covering", () => {
    expect(intersects(box(0, 0, 10, 10), box(10, 0, 10, 10))).toBe(false);
  });
});
