import type { IngestSpec, MediaKind, PresetNode } from "../../ipc/types";

// Pure edits of a preset's folder tree. A node is addressed by its path of indices; every edit
// answers a new tree and leaves the one it was given untouched.

export type NodePath = number[];

export const pathKey = (path: NodePath) => path.join(".");
export const parsePathKey = (key: string): NodePath => (key === "" ? [] : key.split(".").map(Number));

export function nodeAt(tree: PresetNode[], path: NodePath): PresetNode | undefined {
  let list: PresetNode[] | undefined = tree;
  let node: PresetNode | undefined;
  for (const index of path) {
    node = list?.[index];
    list = node?.children;
  }
  return node;
}

// Replaces the list that holds the node at `path` (its siblings) by `edit(list, index)`.
function editSiblings(
  tree: PresetNode[],
  path: NodePath,
  edit: (list: PresetNode[], index: number) => PresetNode[],
): PresetNode[] {
  if (path.length === 0) return tree;
  const [head, ...rest] = path;
  if (rest.length === 0) return edit([...tree], head);
  return tree.map((node, i) =>
    i === head ? { ...node, children: editSiblings(node.children ?? [], rest, edit) } : node,
  );
}

export function updateNode(tree: PresetNode[], path: NodePath, update: (node: PresetNode) => PresetNode) {
  return editSiblings(tree, path, (list, i) => {
    if (list[i]) list[i] = update(list[i]);
    return list;
  });
}

export function removeNode(tree: PresetNode[], path: NodePath): PresetNode[] {
  return editSiblings(tree, path, (list, i) => {
    list.splice(i, 1);
    return list;
  });
}

// Swaps with the neighbour; nothing happens at either end.
export function moveNode(tree: PresetNode[], path: NodePath, by: -1 | 1): PresetNode[] {
  return editSiblings(tree, path, (list, i) => {
    const j = i + by;
    if (j < 0 || j >= list.length) return list;
    [list[i], list[j]] = [list[j], list[i]];
    return list;
  });
}

export function appendChild(tree: PresetNode[], path: NodePath, name: string): PresetNode[] {
  return updateNode(tree, path, (node) => ({ ...node, children: [...(node.children ?? []), { name }] }));
}

export function renameNode(tree: PresetNode[], path: NodePath, name: string): PresetNode[] {
  return updateNode(tree, path, (node) => {
    const { names: _dropped, ...rest } = node;
    return { ...rest, name };
  });
}

const kCycle: (MediaKind | null)[] = ["video", "photo", "audio", null];

// The ingest badge cycles its first medium video → photo → audio → none; "none" removes the rule.
export function cycleIngest(node: PresetNode): PresetNode {
  const first = node.ingest?.media[0] ?? null;
  const next = kCycle[(kCycle.indexOf(first) + 1) % kCycle.length];
  const { ingest, ...rest } = node;
  if (next === null) return rest;
  const spec: IngestSpec = { media: [next] };
  if (ingest?.rollSubfolder !== undefined) spec.rollSubfolder = ingest.rollSubfolder;
  return { ...rest, ingest: spec };
}

export const addIngest = (node: PresetNode): PresetNode => ({ ...node, ingest: { media: ["video"] } });

export function usesRolls(tree: PresetNode[]): boolean {
  return tree.some((node) => node.ingest?.rollSubfolder === true || usesRolls(node.children ?? []));
}

const kReportNames = ["拷卡报告", "拷卡報告", "REPORTS", "レポート"];

function findReports(tree: PresetNode[], match: (node: PresetNode) => boolean): PresetNode | undefined {
  for (const node of tree) {
    if (node.placeholder) continue;
    if (match(node)) return node;
    const below = findReports(node.children ?? [], match);
    if (below) return below;
  }
  return undefined;
}

const numbered = (number: number, name: string) =>
  `${String(number).padStart(2, "0")}_${name.replace(/^\d+_/, "")}`;

// Numbers the top-level folders 01_, 02_, … so they sort in the order the preset gives them;
// camera placeholders keep their place and take no number. The reports folder is recognised by
// its role, else by its usual name, and receives the role so copy reports find it.
export function renumberTopLevel(tree: PresetNode[]): PresetNode[] {
  const reports =
    findReports(tree, (node) => node.role === "reports") ?? findReports(tree, (node) => kReportNames.includes(node.name));
  let number = 0;
  let changed = false;
  const next = tree.map((node) => {
    if (node.placeholder) return node;
    number += 1;
    let out = node;
    const name = numbered(number, node.name);
    if (name !== node.name) out = { ...out, name };
    if (node.names) {
      const names = Object.fromEntries(Object.entries(node.names).map(([lang, text]) => [lang, numbered(number, text)]));
      if (Object.entries(names).some(([lang, text]) => node.names![lang] !== text)) out = { ...out, names };
    }
    if (node === reports && node.role !== "reports") out = { ...out, role: "reports" };
    if (out !== node) changed = true;
    return out;
  });
  return changed ? next : tree;
}
