// The shoot-day boundary: minutes after midnight before which a file counts to the previous day
// (a night shoot that runs past midnight stays one shoot day).

export const kDefaultBoundary = 240;

export function normalizeBoundary(value: unknown): number {
  return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 1439
    ? (value as number)
    : kDefaultBoundary;
}

const two = (n: number) => String(n).padStart(2, "0");

export function boundaryToClock(minutes: unknown): string {
  const m = normalizeBoundary(minutes);
  return `${two(Math.floor(m / 60))}:${two(m % 60)}`;
}

export function clockToBoundary(text: string): number | null {
  const match = /^(\d{2}):(\d{2})$/.exec(text);
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return null;
  return hours * 60 + minutes;
}

export function clockTo12h(text: string): string {
  const minutes = clockToBoundary(text) ?? kDefaultBoundary;
  const hours = Math.floor(minutes / 60);
  const suffix = hours < 12 ? "AM" : "PM";
  const shown = hours % 12 === 0 ? 12 : hours % 12;
  return `${two(shown)}:${two(minutes % 60)} ${suffix}`;
}

export function parse12h(text: string): string | null {
  const match = /^(\d{1,2}):(\d{2})\s*(am|pm)$/i.exec(text.trim());
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours < 1 || hours > 12 || minutes > 59) return null;
  const pm = match[3].toLowerCase() === "pm";
  const hours24 = (hours % 12) + (pm ? 12 : 0);
  return `${two(hours24)}:${two(minutes)}`;
}
