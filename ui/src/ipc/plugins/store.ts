import { invoke } from "../core";

// The program's key-value store: one file in the data directory per name, held in memory by the
// program and shared with the back end, written to disk on save.
export const storeLoad = (path: string, defaults?: Record<string, unknown>) =>
  invoke<null>("plugin:store|load", { path, defaults });

export async function storeGet<T = unknown>(path: string, key: string): Promise<T | undefined> {
  const answer = await invoke<{ exists: boolean; value: T }>("plugin:store|get", { path, key });
  return answer.exists ? answer.value : undefined;
}

export const storeSet = (path: string, key: string, value: unknown) =>
  invoke<null>("plugin:store|set", { path, key, value });
export const storeSave = (path: string) => invoke<null>("plugin:store|save", { path });
