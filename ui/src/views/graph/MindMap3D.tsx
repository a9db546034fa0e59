// The mind map's drawing: the force graph component on three.js, with every sphere in one instanced
// mesh, tag links in one line buffer, labels only where the eye is, a glow on the selection, fog by
// view distance, hover and search dimming, a render loop that sleeps when nothing moves, and a report
// when the drawing context is lost. Loaded on demand with three.js.

import { useEffect, useRef } from "react";
import ForceGraph3D, { type ForceGraph3DInstance } from "3d-force-graph";
import * as THREE from "three";
import SpriteText from "three-spritetext";
import type { DrawnLink, DrawnNode } from "./graphRules";
import { labelText } from "./graphRules";
import {
  BACKGROUND,
  cameraFar,
  fogRange,
  instanceColour,
  LABEL_COLOUR,
  labelled,
  linkDistance,
  linkRgba,
  pixelRatioFor,
  sphereCapacity,
  TAG_LINE_COLOUR,
  tagLineCapacity,
  tagLinesVisible,
  type Emphasis,
} from "./renderRules";

export interface MindMap3DProps {
  width: number;
  height: number;
  data: { nodes: DrawnNode[]; links: DrawnLink[] };
  refitKey: string;
  viewDistance: number;
  hoveredId: string | null;
  selectedId: string | null;
  neighbours: Map<string, Set<string>>;
  highlighted: Set<string> | null;
  centerForce: number;
  repelForce: number;
  linkDistance: number;
  onNodeClick: (node: DrawnNode) => void;
  onNodeHover: (id: string | null) => void;
  onBackgroundClick: () => void;
  onContextLost: () => void;
  onReady: () => void;
}

type Node = DrawnNode & { vx?: number; vy?: number; vz?: number };
type Link = DrawnLink & { source: string | Node; target: string | Node };
type Graph = ForceGraph3DInstance<Node, Link>;

const IDLE_MS = 2500;
const REARM_MS = 300;
const LABEL_SWEEP_MS = 30_000;
const LABEL_KEEP_MS = 60_000;
const REFIT_MS = 1500;
const FOG_AFTER_FIT_MS = 950;

interface NodeRecord {
  group: THREE.Group;
  pick: THREE.Mesh;
  label: SpriteText | null;
  hiddenAt: number;
}

const endOf = (end: string | Node): Node | null => (typeof end === "object" && end !== null ? end : null);
const endId = (end: string | Node): string => (typeof end === "string" ? end : end.id);

/** Writes the links' ends into the buffer, one segment a link, in the links' order. */
function placeSegments(lines: THREE.LineSegments, links: Link[]): void {
  const pos = lines.geometry.getAttribute("position") as THREE.BufferAttribute;
  const arr = pos.array as Float32Array;
  let k = 0;
  for (const l of links) {
    for (const end of [endOf(l.source), endOf(l.target)]) {
      arr[k++] = end?.x ?? 0;
      arr[k++] = end?.y ?? 0;
      arr[k++] = end?.z ?? 0;
    }
  }
  lines.geometry.setDrawRange(0, k / 3);
  pos.needsUpdate = true;
}

function glowTexture(): THREE.CanvasTexture {
  const canvas = document.createElement("canvas");
  canvas.width = 128;
  canvas.height = 128;
  const g = canvas.getContext("2d");
  if (g) {
    const grad = g.createRadialGradient(64, 64, 0, 64, 64, 64);
    grad.addColorStop(0, "rgba(255,255,255,0.85)");
    grad.addColorStop(0.35, "rgba(255,255,255,0.28)");
    grad.addColorStop(1, "rgba(255,255,255,0)");
    g.fillStyle = grad;
    g.fillRect(0, 0, 128, 128);
  }
  return new THREE.CanvasTexture(canvas);
}

/** Pulls every node toward the centre along x, y and z, like d3's positioning forces. */
function pullToCentre(strength: () => number) {
  let nodes: Node[] = [];
  const force = (alpha: number) => {
    const s = strength();
    for (const n of nodes) {
      n.vx = (n.vx ?? 0) + (0 - (n.x ?? 0)) * s * alpha;
      n.vy = (n.vy ?? 0) + (0 - (n.y ?? 0)) * s * alpha;
      n.vz = (n.vz ?? 0) + (0 - (n.z ?? 0)) * s * alpha;
    }
  };
  force.initialize = (list: Node[]) => {
    nodes = list;
  };
  return force;
}

/** The imperative view behind the component: everything three.js holds, and the timers. */
class GraphView {
  readonly fg: Graph;
  private props: MindMap3DProps;
  private records = new Map<string, NodeRecord>();
  private readonly pickGeometry = new THREE.SphereGeometry(1, 8, 6);
  private readonly pickMaterial = new THREE.MeshBasicMaterial({ visible: false });
  private readonly sphereGeometry = new THREE.SphereGeometry(1, 16, 12);
  private readonly sphereMaterial = new THREE.MeshLambertMaterial({ color: 0xffffff });
  private spheres: THREE.InstancedMesh | null = null;
  private tagLines: THREE.LineSegments | null = null;
  private tagLinks: Link[] = [];
  // Every other link in one line buffer with a colour per end, drawn in one call.
  private linkLines: THREE.LineSegments | null = null;
  private drawnLinks: Link[] = [];
  private readonly glow: THREE.Sprite;
  private readonly glowTex: THREE.CanvasTexture;
  private graphRadius = 0;
  private running = false;
  private ticked = false;
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  private lastRearm = 0;
  private sweepTimer: ReturnType<typeof setInterval>;
  private refitTimer: ReturnType<typeof setTimeout> | null = null;
  private fogTimer: ReturnType<typeof setTimeout> | null = null;
  private refitPending = false;
  private lastRefitKey: string | null = null;
  private dataSet: { nodes: DrawnNode[]; links: DrawnLink[] } | null = null;
  private lostReported = false;
  private closed = false;
  private readonly matrix = new THREE.Matrix4();
  private readonly colour = new THREE.Color();
  private readonly cleanups: Array<() => void> = [];

  constructor(
    private readonly host: HTMLElement,
    props: MindMap3DProps,
  ) {
    this.props = props;
    const fg = new ForceGraph3D(host, {
      controlType: "orbit",
      rendererConfig: { powerPreference: "high-performance", antialias: true },
    }) as unknown as Graph;
    this.fg = fg;
    fg.backgroundColor(BACKGROUND)
      .showNavInfo(false)
      .nodeLabel(() => "")
      .linkLabel(() => "")
      .enableNodeDrag(true)
      .d3VelocityDecay(0.3)
      .warmupTicks(0)
      .width(props.width)
      .height(props.height)
      .nodeThreeObject((n: Node) => this.nodeObject(n))
      .nodeThreeObjectExtend(false)
      // The component draws no link itself (a line object and a draw call per link): the view
      // draws them all in one buffer, placed on every tick.
      .linkVisibility(false)
      .onNodeClick((n: Node) => this.props.onNodeClick(n))
      .onNodeHover((n: Node | null) => this.props.onNodeHover(n ? n.id : null))
      .onBackgroundClick(() => this.props.onBackgroundClick())
      .onEngineTick(() => {
        this.ticked = true;
        this.running = true;
        this.placeSpheres();
        this.placeLinks();
        this.placeTagLines();
      })
      .onEngineStop(() => {
        this.running = false;
        this.measureRadius();
        this.placeSpheres();
        this.placeLinks();
        this.placeTagLines();
        if (this.refitPending) this.refit();
        this.updateFog();
      });

    const controls = fg.controls() as { mouseButtons?: Record<string, number>; addEventListener?: (t: string, f: () => void) => void; removeEventListener?: (t: string, f: () => void) => void };
    if (controls.mouseButtons) {
      controls.mouseButtons = { LEFT: THREE.MOUSE.PAN, MIDDLE: THREE.MOUSE.DOLLY, RIGHT: THREE.MOUSE.ROTATE };
    }
    const onControls = () => {
      this.activity();
      this.updateFog();
    };
    controls.addEventListener?.("change", onControls);
    this.cleanups.push(() => controls.removeEventListener?.("change", onControls));

    const composer = fg.postProcessingComposer() as unknown as { passes: Array<Record<string, unknown>>; removePass?: (p: unknown) => void } | undefined;
    if (composer?.passes) {
      for (const pass of [...composer.passes]) {
        if ("threshold" in pass && "strength" in pass && "radius" in pass) composer.removePass?.(pass);
      }
    }

    const canvas = fg.renderer().domElement;
    const onLost = (e: Event) => {
      e.preventDefault();
      if (this.lostReported || this.closed) return;
      this.lostReported = true;
      this.props.onContextLost();
    };
    canvas.addEventListener("webglcontextlost", onLost, false);
    this.cleanups.push(() => canvas.removeEventListener("webglcontextlost", onLost, false));

    const onInput = () => this.activity();
    for (const type of ["pointermove", "pointerdown", "wheel"]) {
      host.addEventListener(type, onInput, { passive: true });
      this.cleanups.push(() => host.removeEventListener(type, onInput));
    }
    const onVisibility = () => {
      if (document.visibilityState === "hidden") this.pause();
      else this.activity();
    };
    document.addEventListener("visibilitychange", onVisibility);
    this.cleanups.push(() => document.removeEventListener("visibilitychange", onVisibility));

    this.glowTex = glowTexture();
    this.glow = new THREE.Sprite(
      new THREE.SpriteMaterial({ map: this.glowTex, blending: THREE.AdditiveBlending, opacity: 0.4, transparent: true, depthWrite: false }),
    );
    this.glow.raycast = () => {};

    this.sweepTimer = setInterval(() => this.sweepLabels(), LABEL_SWEEP_MS);
    this.applyForces();
    this.applyPixelRatio(0);
    this.activity();
  }

  // ---- nodes -------------------------------------------------------------------------------------

  private nodeObject(n: Node): THREE.Object3D {
    let rec = this.records.get(n.id);
    if (!rec) {
      const group = new THREE.Group();
      const pick = new THREE.Mesh(this.pickGeometry, this.pickMaterial);
      group.add(pick);
      rec = { group, pick, label: null, hiddenAt: 0 };
      this.records.set(n.id, rec);
    }
    const s = Math.max(n.radius, 2);
    rec.pick.scale.set(s, s, s);
    return rec.group;
  }

  private ensureSpheres(count: number): THREE.InstancedMesh {
    if (this.spheres && this.spheres.instanceMatrix.count >= count) return this.spheres;
    const scene = this.fg.scene();
    if (this.spheres) {
      scene.remove(this.spheres);
      this.spheres.dispose();
    }
    const mesh = new THREE.InstancedMesh(this.sphereGeometry, this.sphereMaterial, sphereCapacity(count));
    mesh.frustumCulled = false;
    mesh.raycast = () => {};
    mesh.count = 0;
    mesh.instanceColor = new THREE.InstancedBufferAttribute(new Float32Array(mesh.instanceMatrix.count * 3), 3);
    scene.add(mesh);
    this.spheres = mesh;
    return mesh;
  }

  private placeSpheres(): void {
    const nodes = this.dataSet?.nodes ?? [];
    const mesh = this.ensureSpheres(nodes.length);
    for (let i = 0; i < nodes.length; i++) {
      const n = nodes[i];
      const r = n.radius;
      this.matrix.makeScale(r, r, r);
      this.matrix.setPosition(n.x ?? 0, n.y ?? 0, n.z ?? 0);
      mesh.setMatrixAt(i, this.matrix);
    }
    mesh.count = nodes.length;
    mesh.instanceMatrix.needsUpdate = true;
  }

  private emphasis(): Emphasis {
    const p = this.props;
    return { hovered: p.hoveredId, selected: p.selectedId, neighbours: p.neighbours, highlighted: p.highlighted };
  }

  private paintSpheres(): void {
    const nodes = this.dataSet?.nodes ?? [];
    const mesh = this.ensureSpheres(nodes.length);
    const e = this.emphasis();
    for (let i = 0; i < nodes.length; i++) {
      const [r, g, b] = instanceColour(nodes[i], e);
      this.colour.setRGB(r, g, b, THREE.SRGBColorSpace);
      mesh.setColorAt(i, this.colour);
    }
    if (mesh.instanceColor) mesh.instanceColor.needsUpdate = true;
  }

  // ---- links -------------------------------------------------------------------------------------

  private ensureLinkLines(count: number): THREE.LineSegments {
    this.linkLines = this.lineBuffer(this.linkLines, count, (room) => {
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(room * 3), 3));
      geometry.setAttribute("color", new THREE.BufferAttribute(new Float32Array(room * 4), 4));
      return new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ vertexColors: true, transparent: true, depthWrite: false }));
    });
    return this.linkLines;
  }

  /** The held line buffer when it has room for `count` segments, else a new one in its place. */
  private lineBuffer(held: THREE.LineSegments | null, count: number, make: (room: number) => THREE.LineSegments): THREE.LineSegments {
    const capacity = held ? (held.geometry.getAttribute("position") as THREE.BufferAttribute).count : 0;
    if (held && capacity >= 2 * count) return held;
    const scene = this.fg.scene();
    if (held) {
      scene.remove(held);
      held.geometry.dispose();
      (held.material as THREE.Material).dispose();
    }
    const lines = make(tagLineCapacity(count));
    lines.frustumCulled = false;
    lines.raycast = () => {};
    scene.add(lines);
    return lines;
  }

  private placeLinks(): void {
    placeSegments(this.ensureLinkLines(this.drawnLinks.length), this.drawnLinks);
  }

  private paintLinks(): void {
    const lines = this.ensureLinkLines(this.drawnLinks.length);
    const col = lines.geometry.getAttribute("color") as THREE.BufferAttribute;
    const arr = col.array as Float32Array;
    const e = this.emphasis();
    let k = 0;
    for (const l of this.drawnLinks) {
      const [r, g, b, alpha] = linkRgba({ source: endId(l.source), target: endId(l.target), kind: l.kind, strength: l.strength }, e);
      this.colour.setRGB(r / 255, g / 255, b / 255, THREE.SRGBColorSpace);
      for (let end = 0; end < 2; end++) {
        arr[k++] = this.colour.r;
        arr[k++] = this.colour.g;
        arr[k++] = this.colour.b;
        arr[k++] = alpha;
      }
    }
    col.needsUpdate = true;
  }

  // ---- tag lines ---------------------------------------------------------------------------------

  private ensureTagLines(count: number): THREE.LineSegments {
    this.tagLines = this.lineBuffer(this.tagLines, count, (room) => {
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(room * 3), 3));
      return new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: TAG_LINE_COLOUR, transparent: true, opacity: 0.008, depthWrite: false }));
    });
    return this.tagLines;
  }

  private placeTagLines(): void {
    placeSegments(this.ensureTagLines(this.tagLinks.length), this.tagLinks);
    this.updateTagVisibility();
  }

  private cameraDistance(): number {
    return this.fg.camera().position.length();
  }

  private updateTagVisibility(): void {
    if (this.tagLines) this.tagLines.visible = this.tagLinks.length > 0 && tagLinesVisible(this.cameraDistance(), this.graphRadius);
  }

  // ---- labels and glow ---------------------------------------------------------------------------

  private paintLabels(): void {
    const e = this.emphasis();
    const now = Date.now();
    const byId = new Map((this.dataSet?.nodes ?? []).map((n) => [n.id, n]));
    for (const [id, rec] of this.records) {
      const n = byId.get(id);
      const want = n !== undefined && labelled(id, e);
      if (want) {
        if (!rec.label) {
          const sprite = new SpriteText(labelText(n.label), 3.2, LABEL_COLOUR);
          sprite.material.depthWrite = false;
          sprite.raycast = () => {};
          rec.group.add(sprite);
          rec.label = sprite;
        } else if (rec.label.text !== labelText(n.label)) {
          rec.label.text = labelText(n.label);
        }
        rec.label.position.set(0, -(n.radius + 3.5), 0);
        rec.label.visible = true;
      } else if (rec.label && rec.label.visible) {
        rec.label.visible = false;
        rec.hiddenAt = now;
      }
    }
  }

  private freeLabel(rec: NodeRecord): void {
    if (!rec.label) return;
    rec.group.remove(rec.label);
    rec.label.material.map?.dispose();
    rec.label.material.dispose();
    rec.label = null;
  }

  private sweepLabels(): void {
    const now = Date.now();
    for (const rec of this.records.values()) {
      if (rec.label && !rec.label.visible && now - rec.hiddenAt > LABEL_KEEP_MS) this.freeLabel(rec);
    }
  }

  private paintGlow(): void {
    const id = this.props.selectedId;
    const n = id ? this.dataSet?.nodes.find((x) => x.id === id) : undefined;
    const rec = id ? this.records.get(id) : undefined;
    this.glow.removeFromParent();
    if (!n || !rec) return;
    this.glow.material.color.set(n.colorBright);
    const s = 2.7 * n.radius;
    this.glow.scale.set(s, s, s);
    rec.group.add(this.glow);
  }

  // ---- view --------------------------------------------------------------------------------------

  private measureRadius(): void {
    let r = 0;
    for (const n of this.dataSet?.nodes ?? []) r = Math.max(r, Math.hypot(n.x ?? 0, n.y ?? 0, n.z ?? 0));
    this.graphRadius = r;
  }

  private updateFog(): void {
    if (this.closed) return;
    const scene = this.fg.scene();
    const camera = this.fg.camera() as THREE.PerspectiveCamera;
    const far = cameraFar(this.graphRadius);
    if (camera.far < far) {
      camera.far = far;
      camera.updateProjectionMatrix();
    }
    const fog = fogRange(this.cameraDistance(), this.graphRadius, this.props.viewDistance);
    scene.fog = fog ? new THREE.Fog(BACKGROUND, fog.near, fog.far) : null;
    this.updateTagVisibility();
  }

  private refit(): void {
    this.refitPending = false;
    if (this.refitTimer) clearTimeout(this.refitTimer);
    this.refitTimer = null;
    this.measureRadius();
    this.fg.zoomToFit(700, 80);
    this.activity();
    if (this.fogTimer) clearTimeout(this.fogTimer);
    this.fogTimer = setTimeout(() => {
      this.measureRadius();
      this.updateFog();
    }, FOG_AFTER_FIT_MS);
  }

  private applyPixelRatio(nodes: number): void {
    const ratio = pixelRatioFor(window.devicePixelRatio, nodes);
    this.fg.renderer().setPixelRatio(ratio);
    const composer = this.fg.postProcessingComposer() as unknown as { setPixelRatio?: (r: number) => void } | undefined;
    composer?.setPixelRatio?.(ratio);
  }

  private applyForces(): void {
    const p = this.props;
    const charge = this.fg.d3Force("charge") as unknown as { strength?: (s: number) => void } | undefined;
    charge?.strength?.(-p.repelForce);
    const link = this.fg.d3Force("link") as unknown as { distance?: (f: (l: Link) => number) => void } | undefined;
    link?.distance?.((l: Link) => linkDistance(l.kind, this.props.linkDistance));
    this.fg.d3Force("center", null);
    if (!this.fg.d3Force("pull")) this.fg.d3Force("pull", pullToCentre(() => this.props.centerForce) as never);
  }

  // ---- activity and the render loop ----------------------------------------------------------------

  activity(): void {
    if (this.closed) return;
    if (document.visibilityState !== "hidden") this.fg.resumeAnimation();
    const now = Date.now();
    if (this.idleTimer === null || now - this.lastRearm >= REARM_MS) {
      this.lastRearm = now;
      if (this.idleTimer) clearTimeout(this.idleTimer);
      this.idleTimer = setTimeout(() => this.onIdle(), IDLE_MS);
    }
  }

  private onIdle(): void {
    this.idleTimer = null;
    if (this.running) {
      this.idleTimer = setTimeout(() => this.onIdle(), IDLE_MS);
      return;
    }
    this.pause();
  }

  private pause(): void {
    this.fg.pauseAnimation();
  }

  // ---- props -------------------------------------------------------------------------------------

  update(next: MindMap3DProps): void {
    const prev = this.props;
    this.props = next;
    if (this.closed) return;
    if (next.width !== prev.width || next.height !== prev.height) {
      this.fg.width(next.width).height(next.height);
      this.activity();
    }
    const forcesChanged =
      next.centerForce !== prev.centerForce || next.repelForce !== prev.repelForce || next.linkDistance !== prev.linkDistance;
    if (next.data !== this.dataSet) this.setData(next.data, next.refitKey);
    else if (next.refitKey !== this.lastRefitKey) this.scheduleRefit(next.refitKey);
    if (forcesChanged) {
      this.applyForces();
      if (this.ticked) this.fg.d3ReheatSimulation();
      this.activity();
    }
    if (
      next.hoveredId !== prev.hoveredId ||
      next.selectedId !== prev.selectedId ||
      next.neighbours !== prev.neighbours ||
      next.highlighted !== prev.highlighted
    ) {
      this.paintSpheres();
      this.paintLabels();
      this.paintGlow();
      this.paintLinks();
      this.activity();
    }
    if (next.viewDistance !== prev.viewDistance) {
      this.updateFog();
      this.activity();
    }
  }

  private setData(data: { nodes: DrawnNode[]; links: DrawnLink[] }, refitKey: string): void {
    const first = this.dataSet === null;
    this.dataSet = data;
    // A remounted view draws from scratch: drop what an earlier view cached on the records.
    for (const n of data.nodes) delete (n as Record<string, unknown>).__threeObj;
    for (const l of data.links) {
      const r = l as Record<string, unknown>;
      delete r.__lineObj;
      delete r.__curve;
      delete r.__arrowObj;
      delete r.__photonsObj;
    }
    const live = new Set(data.nodes.map((n) => n.id));
    for (const [id, rec] of this.records) {
      if (live.has(id)) continue;
      this.freeLabel(rec);
      if (this.glow.parent === rec.group) this.glow.removeFromParent();
      this.records.delete(id);
    }
    this.applyPixelRatio(data.nodes.length);
    this.ensureSpheres(data.nodes.length);
    this.fg.graphData({ nodes: data.nodes as Node[], links: data.links as Link[] });
    // The component resolved the link ends to node objects.
    const links = this.fg.graphData().links as Link[];
    this.tagLinks = links.filter((l) => l.kind === "tag");
    this.drawnLinks = links.filter((l) => l.kind !== "tag");
    this.running = true;
    this.placeSpheres();
    this.paintSpheres();
    this.placeLinks();
    this.paintLinks();
    this.placeTagLines();
    this.paintLabels();
    this.paintGlow();
    this.activity();
    if (first || refitKey !== this.lastRefitKey) this.scheduleRefit(refitKey);
  }

  private scheduleRefit(key: string): void {
    this.lastRefitKey = key;
    this.refitPending = true;
    if (this.refitTimer) clearTimeout(this.refitTimer);
    this.refitTimer = setTimeout(() => this.refit(), REFIT_MS);
  }

  close(): void {
    this.closed = true;
    for (const t of [this.idleTimer, this.refitTimer, this.fogTimer]) if (t) clearTimeout(t);
    clearInterval(this.sweepTimer);
    for (const c of this.cleanups.splice(0)) c();
    for (const rec of this.records.values()) this.freeLabel(rec);
    this.records.clear();
    this.glow.removeFromParent();
    this.glow.material.dispose();
    this.glowTex.dispose();
    if (this.spheres) {
      this.spheres.removeFromParent();
      this.spheres.dispose();
    }
    for (const lines of [this.tagLines, this.linkLines]) {
      if (!lines) continue;
      lines.removeFromParent();
      lines.geometry.dispose();
      (lines.material as THREE.Material).dispose();
    }
    this.sphereGeometry.dispose();
    this.sphereMaterial.dispose();
    this.pickGeometry.dispose();
    this.pickMaterial.dispose();
    this.fg._destructor();
    this.fg.renderer().dispose();
    this.host.replaceChildren();
  }
}

export default function MindMap3D(props: MindMap3DProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<GraphView | null>(null);

  useEffect(() => {
    if (!host.current) return;
    const v = new GraphView(host.current, props);
    view.current = v;
    v.update(props);
    props.onReady();
    return () => {
      view.current = null;
      v.close();
    };
    // The view is made once; later props go through update().
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    view.current?.update(props);
  });

  return <div ref={host} className="mind-map-3d" data-testid="mind-map-3d" />;
}
