import { describe, expect, it } from "vitest";
import { programSentenceTexts } from "../src/i18n/dictionary/programSentences";
import { formatError } from "../src/app/formatError";
import { knownProgramName, programFormWordings } from "../src/i18n/programTexts";
import { translatorFor } from "../src/i18n/translate";
import { type BackEndLiteral, backEndLiterals } from "./backEndTexts";
import { kInternalFiles, kInternalTexts, kNotMessageFiles } from "./internalBackEndTexts";

// Every sentence of the back end a user can meet is told in English and Japanese (and so in
// traditional Chinese, whose column sits beside them): read from the C++ sources, each message
// text must have a form on the page, unless it is a record check the user essentially never
// meets, listed with its kind in internalBackEndTexts.ts.

const kSrc = new URL("../../src", import.meta.url).pathname;
const literals = backEndLiterals(kSrc);
const en = translatorFor("en");
const ja = translatorFor("ja");

// Statements whose Chinese is not a sentence for a page: log lines, and texts the back end
// searches for or compares with.
const kLogLine = /\blog(?:ger)?\b|_logger\b|\blog_\w+\(|->(?:warn|info|error|debug|trace)\(|log_target|spdlog|\blog::/;
const kSearchKey = /(?:find|starts_with|ends_with|contains|rfind)\s*\(\s*$|[=!]=\s*$/;

// A text the back end writes whole, its fmt fields filled with sample values: a count, nothing, a
// verification's name, a folder's name (a field stands for any of them).
const kFillers = ["1", "", "完整校验", "项目目录", "已取消"];
function samples(text: string): string[] {
  const plain = text.replace(/\\"/g, '"').replace(/\\n/g, "\n");
  const parts = plain.split(/\{[^{}]*\}/);
  let out = [parts[0]];
  for (const part of parts.slice(1)) out = out.flatMap((head) => kFillers.map((filler) => head + filler + part));
  return out;
}
// A piece of a sentence (a name, a step, a reason the back end puts together with others, with
// `+` or from a table): known when some whole it can be part of is told, or a form holds it.
const wholes = (text: string) => [text, `${text}：1`, `${text}；1`, `${text}:1`, `1${text}`, `${text}1`, `1${text}1`, `文件操作失败:${text}：1`];
// A share's name the program puts in after a sentence's first words ("NAS 共享 //nas/media 拒绝…")
// is a part of the form, not of the piece the sources hold.
const formWordings = [
  ...Object.values(programSentenceTexts).map(([wording]) => wording),
  ...programFormWordings()
    .map((source) => source.replace(/\\(.)/g, "$1"))
    .flatMap((wording) => [wording, wording.replace(/ \(\.\+\?\) /g, "")]),
];
const isPiece = (literal: BackEndLiteral) =>
  /(?:[+,=:?]|\breturn)\s*$/.test(literal.before) || /^\s*\+/.test(literal.after) || (literal.text.length <= 12 && !/[，。；]/.test(literal.text));
const pieceKnown = (literal: BackEndLiteral) => {
  const bare = literal.text.replace(/\{[^{}]*\}/g, "").trim();
  return isPiece(literal) && bare.length > 0 && formWordings.some((wording) => wording.includes(bare));
};
// Told whole as a page tells a failed command or a task's message: in English with no Chinese
// left in it (a sample holds none of the user's), and in Japanese by a form of its own.
const kChinese = /[\u3400-\u9fff]/;
const wholeKnown = (text: string) => !kChinese.test(formatError(text, en)) && formatError(text, ja) !== text;

function meetsUser(literal: BackEndLiteral): boolean {
  if (kNotMessageFiles.some(({ file }) => literal.file === file)) return false;
  if (kInternalFiles.some(({ file }) => literal.file === file)) return false;
  return !kLogLine.test(literal.before) && !kSearchKey.test(literal.before);
}

// A sentence the back end fills with parts no sample stands for (a role, a disk's name, a finding
// of its own): known when a form holds its fixed words, in their order, and they say something.
const templateKnown = (literal: BackEndLiteral) => {
  const fixed = literal.text.split(/\{[^{}]*\}/).filter((piece) => piece.length > 0);
  if (!/\{[^{}]*\}/.test(literal.text) || !fixed.some((piece) => piece.length >= 6 && kChinese.test(piece))) return false;
  return formWordings.some((wording) => {
    let from = 0;
    for (const piece of fixed) {
      const at = wording.indexOf(piece, from);
      if (at < 0) return false;
      from = at + piece.length;
    }
    return true;
  });
};

function told(literal: BackEndLiteral): boolean {
  // A name the back end puts into its sentences (a folder, a file, a piece of work).
  if (knownProgramName(literal.text)) return true;
  return samples(literal.text).some((text) => wholes(text).some(wholeKnown)) || pieceKnown(literal) || templateKnown(literal);
}

const kInternal = new Set(kInternalTexts.flatMap(({ texts }) => texts));

describe("the back end's sentences", () => {
  it("are told in the user's language wherever a user can meet them", () => {
    const untold = literals.filter((literal) => meetsUser(literal) && !kInternal.has(literal.text) && !told(literal));
    expect(untold.map(({ file, line, text }) => `${file}:${line} ${text}`)).toEqual([]);
  });

  it("list as internal only what the sources still say and no page tells", () => {
    const inSources = new Set(literals.map(({ text }) => text));
    const stale = [...kInternal].filter((text) => !inSources.has(text));
    expect(stale, "listed but no longer in the sources").toEqual([]);
    const files = new Set(literals.map(({ file }) => file));
    const goneFiles = [...kNotMessageFiles, ...kInternalFiles].filter(({ file }) => !files.has(file));
    expect(goneFiles, "files listed that hold no Chinese any more").toEqual([]);
    const toldAnyway = literals.filter((literal) => kInternal.has(literal.text) && samples(literal.text).some(wholeKnown));
    expect(toldAnyway.map(({ text }) => text), "listed as internal but told").toEqual([]);
  });

  // Characters of simplified Chinese that neither traditional Chinese nor Japanese writes.
  const kSimplifiedOnly = /[变们这个时为没经贝盘检测录务库项样让认说过动进实复储备处标该间发现开关从给对么请还统计选择删设须载传输损坏错误读节档验证码级创败终]/;

  it("keep every placeholder of a sentence in each of its forms, each form in its own script", () => {
    for (const [key, [zhCN, zhTW, english, japanese]] of Object.entries(programSentenceTexts)) {
      const names = (text: string) => (text.match(/\{[a-z]+\}/g) ?? []).sort().join(" ");
      for (const form of [zhTW, english, japanese]) expect(names(form), key).toBe(names(zhCN));
      expect(english, key).not.toMatch(/[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/);
      expect(zhTW, key).not.toMatch(kSimplifiedOnly);
      expect(japanese, key).not.toMatch(kSimplifiedOnly);
    }
  });
});
