import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

// The sentences the back end writes in its own language, read from its C++ sources: every string
// literal holding Chinese, outside comments, with the statement around it. What the page must
// tell is decided from that statement (see backEndTexts.test.ts).

export type BackEndLiteral = {
  file: string; // relative to src/
  line: number;
  text: string; // as written in the source, escapes left as they are
  before: string; // the statement's text before the literal
  after: string; // the statement's text after it
};

const kChinese = /[\u3400-\u9fff]/;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(cpp|hpp)$/.test(entry.name) ? [path] : [];
  });
}

const isHex = (c: string | undefined) => c !== undefined && /[0-9a-fA-F]/.test(c);

// The statement a literal sits in: back to the last `;`, `{` or `}` outside literals, forward to
// the next one (a call spread over lines is read whole).
function statementBounds(code: string, start: number, end: number): [number, number] {
  let from = start;
  while (from > 0 && !";{}".includes(code[from - 1])) from--;
  let to = end;
  while (to < code.length && !";{}".includes(code[to])) to++;
  return [from, to];
}

export function backEndLiterals(srcRoot: string): BackEndLiteral[] {
  const found: BackEndLiteral[] = [];
  for (const path of sourceFiles(srcRoot)) {
    const source = readFileSync(path, "utf8");
    // The same text with comments and literals blanked out, so statement bounds are found in code.
    let code = "";
    const literals: { at: number; end: number; text: string; line: number }[] = [];
    let line = 1;
    let i = 0;
    const blank = (text: string) => text.replace(/[^\n]/g, " ");
    while (i < source.length) {
      const c = source[i];
      if (source.startsWith("//", i)) {
        const j = source.indexOf("\n", i);
        const stop = j < 0 ? source.length : j;
        code += blank(source.slice(i, stop));
        i = stop;
      } else if (source.startsWith("/*", i)) {
        const stop = source.indexOf("*/", i) + 2;
        const part = source.slice(i, stop);
        code += blank(part);
        line += part.split("\n").length - 1;
        i = stop;
      } else if (source.startsWith('R"(', i)) {
        const stop = source.indexOf(')"', i) + 2;
        const part = source.slice(i, stop);
        code += blank(part);
        line += part.split("\n").length - 1;
        i = stop;
      } else if (c === "'" && !(isHex(source[i - 1]) && isHex(source[i + 1]))) {
        let j = i + 1;
        while (source[j] !== "'") j += source[j] === "\\" ? 2 : 1;
        code += blank(source.slice(i, j + 1));
        i = j + 1;
      } else if (c === '"') {
        let j = i + 1;
        while (source[j] !== '"') j += source[j] === "\\" ? 2 : 1;
        const text = source.slice(i + 1, j);
        // Literals side by side are one text (a sentence written over two lines).
        const last = literals[literals.length - 1];
        if (last && /^\s*$/.test(source.slice(last.end, i))) {
          last.text += text;
          last.end = j + 1;
        } else literals.push({ at: i, end: j + 1, text, line });
        code += `"${" ".repeat(j - i - 1)}"`;
        i = j + 1;
      } else {
        if (c === "\n") line++;
        code += c;
        i++;
      }
    }
    for (const literal of literals.filter(({ text }) => kChinese.test(text))) {
      const [from, to] = statementBounds(code, literal.at, literal.end);
      found.push({
        file: relative(srcRoot, path),
        line: literal.line,
        text: literal.text,
        before: source.slice(from, literal.at).replace(/\s+/g, " ").trim(),
        after: source.slice(literal.end, to).replace(/\s+/g, " ").trim(),
      });
    }
  }
  return found;
}
