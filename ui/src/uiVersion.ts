// The interface variant: only an exact "v2" or "v3" selects another frame; this build always
// resolves to the classic one.
export function resolveUiVersion(value?: string | null): "v2" | "v3" | "classic" {
  return value === "v2" || value === "v3" ? value : "classic";
}
