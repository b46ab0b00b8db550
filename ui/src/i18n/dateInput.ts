import { localeOf } from "./languages";

// A calendar date typed in the interface language's own order ("2026/12/14" in Chinese and
// Japanese, "12/14/2026" in English): the browser's date field would follow the browser's
// language instead. Values are ISO year-month-day texts, as the program stores shoot dates.

type Part = "year" | "month" | "day";

function partsOrder(lang: string): Part[] {
  const parts = new Intl.DateTimeFormat(localeOf(lang), { year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(
    new Date(2026, 11, 14),
  );
  return parts.map((part) => part.type).filter((type): type is Part => type === "year" || type === "month" || type === "day");
}

// The ISO date as the field shows it; a text that is no date is shown as it is.
export function formatDateInput(iso: string, lang: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!match) return iso;
  const values: Record<Part, string> = { year: match[1], month: match[2], day: match[3] };
  return partsOrder(lang)
    .map((part) => values[part])
    .join("/");
}

// A Chinese or Japanese input method types digits and punctuation full width ("２０２６／１２／１７"):
// each is read as the ASCII character it stands for, whatever the interface language.
function foldFullWidth(text: string): string {
  return text.replace(/[\uFF01-\uFF5E]/g, (char) => String.fromCharCode(char.charCodeAt(0) - 0xfee0));
}

// The ISO date the user typed, or null while the text is not a whole, real date. Any non-digit
// separates the parts ("2026-12-14", "2026.12.14" and "2026年12月14日" are read alike). A text that
// starts with the four-digit year is read year, month, day in every language: no language writes
// the day or the month after a leading year, and the folder names show dates so.
export function parseDateInput(text: string, lang: string): string | null {
  const numbers = foldFullWidth(text).match(/\d+/g);
  if (!numbers || numbers.length !== 3) return null;
  const order: Part[] = numbers[0].length === 4 ? ["year", "month", "day"] : partsOrder(lang);
  const values = {} as Record<Part, number>;
  order.forEach((part, index) => (values[part] = Number(numbers[index])));
  const { year, month, day } = values;
  if (String(year).length !== 4) return null;
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return `${year}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
}
