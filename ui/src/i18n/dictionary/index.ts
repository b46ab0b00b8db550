import type { Lang } from "../languages";
import type { TextRows } from "./rows";
import { dashboardTexts } from "./dashboard";
import { detailTexts } from "./detail";
import { ingestTexts } from "./ingest";
import { nasRunTexts } from "./nasRun";
import { presetsTexts } from "./presets";
import { programReasonTexts } from "./programReasons";
import { programSentenceTexts } from "./programSentences";
import { reportTexts } from "./report";
import { resultTexts } from "./result";
import { settingsTexts } from "./settings";
import { sharedTexts } from "./shared";
import { transferTexts } from "./transfer";

export type Dictionary = Record<string, string>;

const kColumns: Lang[] = ["zh-CN", "zh-TW", "en", "ja"];
const kTables: TextRows[] = [
  sharedTexts,
  dashboardTexts,
  detailTexts,
  presetsTexts,
  ingestTexts,
  transferTexts,
  programReasonTexts,
  programSentenceTexts,
  nasRunTexts,
  reportTexts,
  resultTexts,
  settingsTexts,
];

function build(): Record<Lang, Dictionary> {
  const out = Object.fromEntries(kColumns.map((lang) => [lang, {} as Dictionary])) as Record<Lang, Dictionary>;
  for (const table of kTables) {
    for (const [key, row] of Object.entries(table)) {
      kColumns.forEach((lang, column) => {
        out[lang][key] = row[column];
      });
    }
  }
  return out;
}

export const dictionaries: Record<Lang, Dictionary> = build();
