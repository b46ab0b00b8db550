import { useCallback, useEffect, useRef, useState } from "react";
import { listPresets } from "../../ipc/commands/presets";
import { listProjects } from "../../ipc/commands/projects";
import type { Preset, Project } from "../../ipc/types";
import { loadSettings, type AppSettings } from "../../settings/settings";

export type SetupSource = "projects" | "presets" | "settings";

export type IngestSetup =
  | { state: "loading" }
  | { state: "failed"; source: SetupSource; error: unknown }
  | { state: "ready"; projects: Project[]; presets: Preset[]; settings: AppSettings };

const tagged = <T,>(source: SetupSource, load: () => Promise<T>) =>
  load().catch((error: unknown) => {
    throw { source, error };
  });

// The active projects, the presets and the settings, read together: the page plans nothing
// until it knows all three. `reload` reads them again (after a failure).
export function useIngestSetup(): { setup: IngestSetup; reload: () => void } {
  const [setup, setSetup] = useState<IngestSetup>({ state: "loading" });
  const generation = useRef(0);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    setSetup({ state: "loading" });
    Promise.all([tagged("projects", listProjects), tagged("presets", listPresets), tagged("settings", loadSettings)]).then(
      ([projects, presets, settings]) => {
        if (mine !== generation.current) return;
        setSetup({ state: "ready", projects: projects.filter((p) => (p.status ?? "active") === "active"), presets, settings });
      },
      (failure: { source: SetupSource; error: unknown }) => {
        if (mine === generation.current) setSetup({ state: "failed", source: failure.source, error: failure.error });
      },
    );
  }, []);

  useEffect(() => {
    reload();
    return () => {
      generation.current++;
    };
  }, [reload]);

  return { setup, reload };
}
