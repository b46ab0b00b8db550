import { useEffect, useRef, useState } from "react";
import { listen } from "../../ipc/core";
import { listRemovableVolumes, listTasks, planCopy, startCopy } from "../../ipc/commands/copies";
import type { CopyPreview, CopyRequest, TaskSnapshot, VolumeInfo } from "../../ipc/types";

// The cards the program sees, kept current by its insert and remove events.
export function useCards(): VolumeInfo[] {
  const [cards, setCards] = useState<VolumeInfo[]>([]);
  useEffect(() => {
    let live = true;
    const stops: Promise<() => void>[] = [];
    listRemovableVolumes()
      .then((list) => live && setCards(list))
      .catch(() => undefined);
    stops.push(
      listen<VolumeInfo>("card://inserted", (card) =>
        setCards((all) => [...all.filter((c) => c.mountPoint !== card.mountPoint), card]),
      ),
      listen<VolumeInfo>("card://removed", (card) =>
        setCards((all) => all.filter((c) => c.mountPoint !== card.mountPoint)),
      ),
    );
    return () => {
      live = false;
      stops.forEach((stop) => stop.then((off) => off()).catch(() => undefined));
    };
  }, []);
  return cards;
}

// Every card-copy task of this run, updated by the task events.
export function useTasks(): TaskSnapshot[] {
  const [tasks, setTasks] = useState<TaskSnapshot[]>([]);
  useEffect(() => {
    let live = true;
    const merge = (task: TaskSnapshot) =>
      setTasks((all) => (all.some((t) => t.id === task.id) ? all.map((t) => (t.id === task.id ? task : t)) : [...all, task]));
    const stops = [listen<TaskSnapshot>("task://state", merge), listen<TaskSnapshot>("task://progress", merge)];
    listTasks()
      .then((list) => live && setTasks(list))
      .catch(() => undefined);
    return () => {
      live = false;
      stops.forEach((stop) => stop.then((off) => off()).catch(() => undefined));
    };
  }, []);
  return tasks;
}

const kPlanDelayMs = 350;

// Plans the request 350 ms after it last changed, reusing the scan of the previous preview of the
// same card; answers that arrive after a newer request are dropped.
export function usePlan(request: CopyRequest | null) {
  const [preview, setPreview] = useState<CopyPreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [planning, setPlanning] = useState(false);
  const generation = useRef(0);
  const lastScan = useRef<{ mountPoint: string; scanId: string } | null>(null);
  const key = request ? JSON.stringify(request) : "";

  const plan = async (req: CopyRequest, fresh: boolean) => {
    const mine = ++generation.current;
    setPlanning(true);
    const scanId =
      !fresh && lastScan.current && lastScan.current.mountPoint === req.mountPoint ? lastScan.current.scanId : null;
    try {
      const answer = await planCopy(req, scanId);
      if (mine !== generation.current) return null;
      lastScan.current = { mountPoint: String(req.mountPoint), scanId: String(answer.scanId ?? "") };
      setPreview(answer);
      setError(null);
      return answer;
    } catch (failure) {
      if (mine !== generation.current) return null;
      setPreview(null);
      setError(errorText(failure));
      return null;
    } finally {
      if (mine === generation.current) setPlanning(false);
    }
  };

  useEffect(() => {
    if (!request) {
      generation.current++;
      setPreview(null);
      setError(null);
      return;
    }
    const timer = setTimeout(() => void plan(request, false), kPlanDelayMs);
    return () => clearTimeout(timer);
  }, [key]);

  return { preview, error, planning, replan: (req: CopyRequest) => plan(req, true) };
}

const kCardChanged = "卡内文件在预检后发生了变化";

// Starts the previewed copy; a card whose files changed since the preview is planned again from
// a fresh scan and the user confirms the new plan.
export async function startPlannedCopy(
  request: CopyRequest,
  preview: CopyPreview,
  replan: (req: CopyRequest) => Promise<CopyPreview | null>,
): Promise<{ taskId?: string; error?: string }> {
  try {
    return { taskId: await startCopy(request, preview) };
  } catch (failure) {
    const text = errorText(failure);
    if (text.includes(kCardChanged)) await replan(request);
    return { error: text };
  }
}

export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure && typeof failure === "object" && "message" in failure) return String((failure as { message: unknown }).message);
  return String(failure);
}
