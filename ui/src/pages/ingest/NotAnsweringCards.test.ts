import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { kLanguages } from "../../i18n/languages";
import { translatorFor } from "../../i18n/translate";
import { cameraCards, readyCards } from "../../ipc/stores/taskMerge";
import type { VolumeInfo } from "../../ipc/types";
import { NotAnsweringCards } from "./NotAnsweringCards";

const render = (volumes: VolumeInfo[], lang: string) =>
  renderToStaticMarkup(createElement(NotAnsweringCards, { volumes, t: translatorFor(lang) }));

const volume = (mountPoint: string, label: string, more: Partial<VolumeInfo> = {}): VolumeInfo => ({
  mountPoint,
  label,
  totalBytes: 0,
  freeBytes: 0,
  isCameraCard: false,
  cardHint: "unknown",
  notAnswering: false,
  ...more,
});

// As the program lists a card it could not read in time, beside one it could.
const stuck = volume("/media/wrangler/A002", "A002", { notAnswering: true });
const ready = volume("/media/wrangler/A001", "A001", { totalBytes: 64e9, isCameraCard: true, cardHint: "sony" });

describe("a card that does not answer", () => {
  it("is shown by name and place in every language", () => {
    const expected = {
      "zh-CN": "A002 没有响应",
      "zh-TW": "A002 沒有回應",
      en: "A002 is not answering",
      ja: "A002 が応答しません",
    } as const;
    for (const { code } of kLanguages) {
      const html = render([ready, stuck], code);
      expect(html, code).toContain(expected[code]);
      expect(html, code).toContain("/media/wrangler/A002");
      expect(html, code).not.toContain("A001");
      expect(html, code).not.toMatch(/ingest\./); // every text is in the dictionary
    }
  });

  it("shows nothing while every card answers", () => {
    expect(render([ready], "en")).toBe("");
  });

  it("is never offered for a copy, even when it was a camera card before", () => {
    const wasCamera = { ...stuck, isCameraCard: true };
    expect(cameraCards([wasCamera, ready])).toEqual([ready]);
    expect(readyCards([wasCamera, ready], [], {})).toEqual([ready]);
  });
});
