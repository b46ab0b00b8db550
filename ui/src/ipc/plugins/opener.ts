import { invoke } from "../core";

// The only web pages the interface opens. The program's opener allows the same addresses and
// refuses every other one; checking here as well keeps a bad link from reaching it at all.
export const kWebsiteHost = "kelvarin.app";
export const kWebsiteUrl = `https://${kWebsiteHost}/`;
export const kGuidesUrl = `https://${kWebsiteHost}/guides/`;
export const kNasGuideUrl = `https://${kWebsiteHost}/guides/connect-nas/`;
export const kCloudSyncGuideUrl = `https://${kWebsiteHost}/guides/cloud-sync-folder/`;
const kHelpUrls = [kWebsiteUrl, kGuidesUrl, kNasGuideUrl, kCloudSyncGuideUrl];

export const kFeedbackHost = "github.com";
export const kFeedbackPath = "/kelvarin/kelvarin/issues/new";

export const kFeedbackRefused = "反馈地址不受信任";
export const kHelpRefused = "不受信任的帮助地址";

export const revealInFileManager = (path: string) =>
  invoke<null>("plugin:opener|reveal_item_in_dir", { path });

export function buildFeedbackUrl({ title, body }: { title: string; body: string }): string {
  const url = new URL(`https://${kFeedbackHost}${kFeedbackPath}`);
  url.searchParams.set("title", title);
  url.searchParams.set("body", body);
  return url.toString();
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function isTrustedFeedbackUrl(text: string): boolean {
  const url = parseUrl(text);
  if (!url) return false;
  if (url.protocol !== "https:" || url.host !== kFeedbackHost || url.port !== "") return false;
  if (url.username !== "" || url.password !== "") return false;
  if (url.pathname !== kFeedbackPath || url.hash !== "" || text.includes("#")) return false;
  for (const key of url.searchParams.keys()) {
    if (key !== "title" && key !== "body") return false;
  }
  return true;
}

export function isTrustedHelpUrl(text: string): boolean {
  return kHelpUrls.includes(text);
}

export async function openFeedbackUrl(url: string): Promise<void> {
  if (!isTrustedFeedbackUrl(url)) throw kFeedbackRefused;
  await invoke<null>("plugin:opener|open_url", { url });
}

export async function openHelpUrl(url: string): Promise<void> {
  if (!isTrustedHelpUrl(url)) throw kHelpRefused;
  await invoke<null>("plugin:opener|open_url", { url });
}

export function platformName(text: string): "Linux" | "macOS" | "Windows" | "Other" {
  const lower = text.toLowerCase();
  if (lower.includes("linux")) return "Linux";
  if (lower.includes("mac")) return "macOS";
  if (lower.includes("win")) return "Windows";
  return "Other";
}
