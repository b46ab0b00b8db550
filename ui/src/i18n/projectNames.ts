// The names of the projects the page has listed, by id. The program's sentences name a project by
// its id ("…与项目 <id> 的…"), which the user cannot map to a project: the page shows the name the
// user gave it wherever it knows the project.
const kNames = new Map<string, string>();

export function rememberProjectNames(projects: readonly { id: string; name: string }[]): void {
  for (const { id, name } of projects) kNames.set(id, name);
}

const kProjectId = /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/g;

// `text` with each id of a project the page knows replaced by the project's name.
export const withProjectNames = (text: string): string =>
  kNames.size === 0 ? text : text.replace(kProjectId, (id) => kNames.get(id) ?? id);
