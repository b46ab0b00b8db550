import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n/translate";
import { presetSampleSlot } from "./sampleSlot";

describe("the preview's sample camera folder", () => {
  it.each([
    ["A机", "A机"],
    ["FX6", "FX6"],
    [undefined, "Cam A"],
    ["", "Cam A"],
  ])("first slot %s shows %s in English", (slot, shown) => {
    expect(presetSampleSlot(slot, translatorFor("en"))).toBe(shown);
  });
});
