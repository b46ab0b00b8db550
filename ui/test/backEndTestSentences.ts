import { type BackEndLiteral, backEndLiterals } from "./backEndTexts";

// The sentences the back end's own tests expect, whole, as the program writes them: a sentence put
// together from several parts (a kind of error and its detail, a finding and the way on, a name
// filled in) reads here as the user meets it, where the check of the sources sees each part alone.

export type ExpectedSentence = { file: string; line: number; text: string };

const kChinese = /[\u3400-\u9fff]/;

// A literal as C++ reads it.
const unescaped = (text: string) =>
  text.replace(/\\(["\\nt])/g, (_, c: string) => (c === "n" ? "\n" : c === "t" ? "\t" : c));

// A literal that is only part of what a test compares: searched for, joined to other text (in the
// statement, or later: it starts or ends inside a sentence), a part of a path, a fmt pattern, or a
// line of SQL.
function isFragment(literal: BackEndLiteral, text: string): boolean {
  return (
    /^[”」（），；：、]/.test(text) ||
    /[“「（，：:、]$/.test(text) ||
    /^\s*(?:INSERT|SELECT|UPDATE|DELETE|WITH|CREATE)\b/.test(text) ||
    /(?:find|HasSubstr|contains|starts_with|ends_with|rfind|format|substr)\s*\(\s*$|[+/]\s*$/.test(literal.before) ||
    /^\s*[+/]/.test(literal.after) ||
    /\bexec\s*\(|\bSQL\s*\(/.test(literal.before) ||
    /\{[^{}]*\}/.test(text)
  );
}

// The pieces of Chinese the back end writes in its messages: a text of a test is one of its
// sentences when most of its Chinese is made of them. What is left is the test's own data (a
// project's or a disk's name, a path) that the sentence names.
function messagePieces(sources: BackEndLiteral[]): string[] {
  const pieces = sources.flatMap(({ text }) => unescaped(text).split(/\{[^{}]*\}/));
  return [...new Set(pieces)].filter((piece) => (piece.match(/[\u3400-\u9fff]/g) ?? []).length >= 2);
}

const kSentenceShare = 0.8;
const kLeastChinese = 4;

function isSentence(text: string, pieces: string[]): boolean {
  const covered = new Array<boolean>(text.length).fill(false);
  for (const piece of pieces) {
    for (let at = text.indexOf(piece); at >= 0; at = text.indexOf(piece, at + 1)) covered.fill(true, at, at + piece.length);
  }
  let chinese = 0;
  let ours = 0;
  for (let i = 0; i < text.length; i++) {
    if (!kChinese.test(text[i])) continue;
    chinese++;
    if (covered[i]) ours++;
  }
  return ours >= kLeastChinese && ours >= chinese * kSentenceShare;
}

// `sources` are the back end's message literals (the files whose Chinese is not a message for a page
// left out); `testFiles` the test files whose expectations are not such messages either.
export function backEndTestSentences(testsRoot: string, sources: BackEndLiteral[], testFiles: (file: string) => boolean): ExpectedSentence[] {
  const pieces = messagePieces(sources);
  const seen = new Set<string>();
  const found: ExpectedSentence[] = [];
  for (const literal of backEndLiterals(testsRoot)) {
    if (!testFiles(literal.file)) continue;
    const text = unescaped(literal.text);
    if (seen.has(text) || isFragment(literal, text) || !isSentence(text, pieces)) continue;
    seen.add(text);
    found.push({ file: literal.file, line: literal.line, text });
  }
  return found;
}
