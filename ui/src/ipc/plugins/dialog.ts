import { invoke } from "../core";

export async function chooseDirectory(): Promise<string | null> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", {
    directory: true,
    multiple: false,
  });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer ?? null;
}

// A folder typed where the program has no folder dialog; the program holds it to the rules of a
// picked one and answers the path as it will be kept.
export const checkTypedFolder = (path: string) => invoke<string>("plugin:dialog|check_folder", { path });

// The folder where a save typed in place of the dialog starts: the user's download folder, else home.
export const saveFolder = () => invoke<string>("plugin:dialog|save_folder");

export async function chooseSources(folders: boolean): Promise<string[]> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", {
    directory: folders,
    multiple: true,
  });
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export const chooseSavePath = (options: {
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}) => invoke<string | null>("plugin:dialog|save", options);
