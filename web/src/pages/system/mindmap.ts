// The mind map of a note: its outline, layout and drawing (DOM nodes only,
// never markup). Pure apart from the document it draws into.

export interface MindmapBranch {
  title: string;
  leaves: string[];
}

export interface MindmapTree {
  root: string;
  branches: MindmapBranch[];
}

/** The note's outline: "# " root, "## " branches, "### ", "- " and "* " leaves. */
export function mindmapTree(markdown: string, fallbackRoot: string): MindmapTree {
  let root = '';
  const branches: MindmapBranch[] = [];
  const current = () => {
    if (!branches.length) branches.push({ title: 'Key Points', leaves: [] });
    return branches[branches.length - 1];
  };
  for (const raw of markdown.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('```')) continue;
    if (line.startsWith('# ')) {
      if (!root) root = line.slice(2).trim();
    } else if (line.startsWith('## ')) branches.push({ title: line.slice(3).trim(), leaves: [] });
    else if (line.startsWith('### ')) current().leaves.push(line.slice(4).trim());
    else if (line.startsWith('- ') || line.startsWith('* ')) current().leaves.push(line.slice(2).trim());
  }
  if (!branches.length) branches.push({ title: 'Summary', leaves: ['No structured branches yet'] });
  return { root: root || fallbackRoot, branches };
}

/** At most `max` characters, then "…". */
export function cutLabel(label: string, max: number): string {
  const chars = Array.from(label);
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : label;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
  label: string;
}

export interface MindmapLayout {
  width: number;
  height: number;
  root: Box;
  branches: { box: Box; leaves: Box[] }[];
  /** Cubic curves: from (x1, y1) to (x2, y2). */
  curves: { x1: number; y1: number; x2: number; y2: number }[];
}

export const MINDMAP = {
  width: 760,
  top: 24,
  leafPitch: 32,
  gap: 18,
  minHeight: 180,
  root: { x: 16, w: 160, h: 36, cut: 14 },
  branch: { x: 260, w: 172, h: 28, cut: 16 },
  leaf: { x: 490, w: 254, h: 24, cut: 26 },
} as const;

export function mindmapLayout(tree: MindmapTree): MindmapLayout {
  const M = MINDMAP;
  let y = M.top;
  const branches: MindmapLayout['branches'] = [];
  for (const b of tree.branches) {
    const span = Math.max(1, b.leaves.length) * M.leafPitch;
    const centre = y + span / 2;
    const leaves = b.leaves.map((leaf, i) => ({ x: M.leaf.x, y: y + i * M.leafPitch + (M.leafPitch - M.leaf.h) / 2, w: M.leaf.w, h: M.leaf.h, label: cutLabel(leaf, M.leaf.cut) }));
    branches.push({ box: { x: M.branch.x, y: centre - M.branch.h / 2, w: M.branch.w, h: M.branch.h, label: cutLabel(b.title, M.branch.cut) }, leaves });
    y += span + M.gap;
  }
  const height = Math.max(M.minHeight, y + 12);
  const root: Box = { x: M.root.x, y: height / 2 - M.root.h / 2, w: M.root.w, h: M.root.h, label: cutLabel(tree.root, M.root.cut) };
  const curves: MindmapLayout['curves'] = [];
  for (const b of branches) {
    const by = b.box.y + b.box.h / 2;
    curves.push({ x1: M.root.x + M.root.w, y1: height / 2, x2: M.branch.x, y2: by });
    for (const l of b.leaves) curves.push({ x1: M.branch.x + M.branch.w, y1: by, x2: M.leaf.x, y2: l.y + l.h / 2 });
  }
  return { width: M.width, height, root, branches, curves };
}

/** What the drawing needs of a document: element creation in a namespace. */
export interface SvgDocument {
  createElementNS(ns: string, name: string): SvgNode;
}
export interface SvgNode {
  setAttribute(name: string, value: string): void;
  appendChild(child: SvgNode): unknown;
  textContent: string | null;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

/** The layout as SVG nodes; labels go in as text nodes' content, never as markup. */
export function drawMindmap(doc: SvgDocument, layout: MindmapLayout): SvgNode {
  const el = (name: string, attrs: Record<string, string | number>) => {
    const node = doc.createElementNS(SVG_NS, name);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
    return node;
  };
  const svg = el('svg', { xmlns: SVG_NS, width: layout.width, height: layout.height, viewBox: `0 0 ${layout.width} ${layout.height}` });
  for (const c of layout.curves) {
    const mid = (c.x1 + c.x2) / 2;
    svg.appendChild(el('path', { d: `M${c.x1} ${c.y1} C${mid} ${c.y1} ${mid} ${c.y2} ${c.x2} ${c.y2}`, fill: 'none', stroke: '#94a3b8', 'stroke-width': 1.5 }));
  }
  const box = (b: Box, fill: string, color: string, size: number) => {
    svg.appendChild(el('rect', { x: b.x, y: b.y, width: b.w, height: b.h, rx: 8, fill, stroke: '#cbd5e1' }));
    const label = el('text', { x: b.x + 10, y: b.y + b.h / 2, 'dominant-baseline': 'middle', fill: color, 'font-size': size, 'font-family': 'sans-serif' });
    label.textContent = b.label;
    svg.appendChild(label);
  };
  box(layout.root, '#6366f1', '#ffffff', 14);
  for (const b of layout.branches) {
    box(b.box, '#eef2ff', '#1e293b', 13);
    for (const l of b.leaves) box(l, '#ffffff', '#334155', 12);
  }
  return svg;
}
