// One row of four texts per key, in the order of the languages below; keeping the four side by
// side makes a missing or drifting translation visible where it is written.
export type TextRow = readonly [zhCN: string, zhTW: string, en: string, ja: string];
export type TextRows = Record<string, TextRow>;
