// Project folder names: the same rules the program applies when it creates the folder.

export const kEmptyProjectName = "项目名称不能为空";

export function sanitizeProjectName(text: string): string {
  const cleaned = text
    .replace(/[\\/:*?"<>|]/g, "")
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, "")
    .replace(/^[\s.]+|[\s.]+$/g, "");
  if (cleaned === "") throw kEmptyProjectName;
  return cleaned;
}

export function renderRootTemplate(template: string, date: string, name: string): string {
  return template.split("{日期}").join(date).split("{项目名}").join(name);
}

// Today as a local calendar date, four-digit year, month and day joined by hyphens.
export function todayIsoDate(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}
