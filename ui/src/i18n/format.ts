import { localeOf } from "./languages";
import type { Translate } from "./translate";

// Dates of shoots and projects are calendar dates: the first ten characters are read as a local
// year-month-day so that no time zone can move a shoot to the day before.
export function formatDate(value: Date | string, lang: string): string {
  let date: Date;
  if (value instanceof Date) {
    date = value;
  } else {
    const text = String(value);
    const [y, m, d] = text.slice(0, 10).split("-");
    const year = Number(y);
    const month = m === undefined || m === "" ? 1 : Number(m);
    const day = d === undefined || d === "" ? 1 : Number(d);
    date = /^\d+$/.test(y ?? "") ? new Date(year, month - 1, day) : new Date(NaN);
    if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) {
      date = new Date(NaN);
    }
  }
  if (Number.isNaN(date.getTime())) return String(value);
  return new Intl.DateTimeFormat(localeOf(lang), { dateStyle: "long" }).format(date);
}

// A moment (a copy's start): the day and the time of day, in the user's language and time zone.
export function formatDateTime(value: string, lang: string): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return new Intl.DateTimeFormat(localeOf(lang), { dateStyle: "medium", timeStyle: "short" }).format(date);
}

// Decimal units, as storage vendors and operating systems on the Mac count them.
export function formatBytes(bytes: number): string {
  const n = Number(bytes) || 0;
  if (n >= 1e12) return `${(n / 1e12).toFixed(2)} TB`;
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)} GB`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(1)} MB`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(1)} KB`;
  return `${n} B`;
}

// "1 h 5 min", "3 min 20 s", "12 s" in the interface language.
export function formatDuration(t: Translate, seconds: number): string {
  const secs = Math.max(0, Math.round(seconds));
  if (secs >= 3600) {
    const h = Math.floor(secs / 3600);
    return t("ingest.hms", { h, m: Math.round((secs - h * 3600) / 60) });
  }
  if (secs >= 60) return t("ingest.ms", { m: Math.floor(secs / 60), s: secs % 60 });
  return t("ingest.s", { s: secs });
}
