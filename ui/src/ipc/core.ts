// The one road from the page to the program: the bridge object that the program's bootstrap
// script (/bridge.js) defines on `window` before any module of ours runs.

export interface KelvarinChannel {
  id: string;
  toJSON(): string;
}

export interface KelvarinBridge {
  platform: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  channel(onMessage: (message: unknown) => void): KelvarinChannel;
  watchStream?(watcher: (state: "open" | "error") => void): () => void;
}

declare global {
  interface Window {
    __KELVARIN__?: KelvarinBridge;
  }
}

export function desktopBridge(): KelvarinBridge | null {
  if (typeof window === "undefined") return null;
  return window.__KELVARIN__ ?? null;
}

// The page outside the program (an ordinary browser tab) has no bridge; every call then fails
// with one clear sentence instead of pretending to work.
export function isDesktopShell(): boolean {
  return desktopBridge() !== null;
}

export function outsideShellMessage(what: string): string {
  return `当前页面不在凯林程序中运行，无法执行 ${what}`;
}

function requireBridge(what: string): KelvarinBridge {
  const bridge = desktopBridge();
  if (!bridge) throw outsideShellMessage(what);
  return bridge;
}

// Arguments whose value is undefined are left out, so an optional argument is never sent as null
// by accident.
export function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = requireBridge(command);
  return (await bridge.invoke(command, withoutUndefined(args))) as T;
}

// Resolves once the program has confirmed the subscription, with the function that ends it.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const bridge = requireBridge(event);
  return bridge.listen(event, (payload) => handler(payload as T));
}

export function channel<T>(onMessage: (message: T) => void): KelvarinChannel {
  const bridge = requireBridge("channel");
  return bridge.channel((message) => onMessage(message as T));
}
