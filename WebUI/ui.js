// Halcyne's page: the value store, the control kit, the stage and the page's
// start-up. One module, in sections:
//   1. Bridge
//   2. Parameter facts (the page's copy of the processor's table)
//   3. Value store: values, controls, register, setValue
//   4. Pure helpers: range rule, readout formats, typed-entry parsing, dial geometry
//   5. Hooks for the panels, the EQ graph and the impulse-response block
//   6. Control kit: dials, choices, toggles, section switches, labelled controls
//   7. Re-reading from the processor
//   8. Stage: design size, fitting, zoom menu
//   9. Page assembly (build)
//  10. Start-up
// Everything above section 9 runs without a document, so node's test runner
// can import this module; the page itself starts only in a browser.
import { createBridge, COMBO_CHOICES } from "./juce-bridge.js";

// ===========================================================================
// 1. Bridge: created once, before any control. Null without a plug-in.
// ===========================================================================

export const bridge = createBridge();

// ===========================================================================
// 2. Parameter facts
// ===========================================================================

// Continuous parameters: range, default and skew as the processor defines
// them, the readout's unit and the dial's caption.
const P = (min, max, def, skew, unit, label, extra = {}) =>
  Object.freeze({ min, max, default: def, skew, unit, label, ...extra });

export const PARAMS = Object.freeze({
  trigThreshold: P(-60, 0, -30, 1, "dB", "Threshold"),
  trigDepth: P(0, 100, 100, 1, "%", "Depth"),
  trigAttack: P(0.1, 200, 5, 0.35, "ms", "Attack"),
  trigHold: P(0, 1000, 80, 0.5, "ms", "Hold"),
  trigRelease: P(1, 2000, 300, 0.35, "ms", "Release"),
  trigLookahead: P(0, 20, 0, 1, "ms", "Lookahead"),
  detectHP: P(20, 2000, 20, 0.3, "Hz", "Detect HP"),
  detectLP: P(200, 20000, 20000, 0.3, "Hz", "Detect LP"),
  revLevel: P(0, 100, 70, 1, "%", "Mix"),
  revSize: P(0, 100, 55, 1, "%", "Size"),
  revDecay: P(0.1, 20, 2.5, 0.35, "s", "Decay"),
  revPredelay: P(0, 250, 20, 0.6, "ms", "Pre-delay"),
  revDamping: P(0, 100, 40, 1, "%", "Damping"),
  revModDepth: P(0, 100, 25, 1, "%", "Mod"),
  revLowCut: P(20, 1000, 120, 0.35, "Hz", "Low Cut", { offAtMinimum: true }),
  revHighCut: P(100, 20000, 12000, 0.35, "Hz", "High Cut"),
  revWidth: P(0, 200, 100, 1, "%", "Width"),
  revAir: P(0, 100, 0, 1, "%", "Air"),
  hallDiffusion: P(0, 100, 70, 1, "%", "Diffusion"),
  hallBassMult: P(0.2, 4, 1.5, 0.7, "none", "Bass Mult"),
  hallCrossover: P(40, 2000, 400, 0.4, "Hz", "Crossover"),
  hallEarly: P(0, 100, 25, 1, "%", "Early Refl"),
  irLength: P(5, 100, 100, 1, "%", "IR Length"),
  shimmerAmount: P(0, 100, 0, 1, "%", "Shimmer"),
  shimmerFeedback: P(0, 100, 50, 1, "%", "Shim Fbk"),
  dlyLevel: P(0, 100, 35, 1, "%", "Mix"),
  dlyTime: P(1, 2000, 375, 0.35, "ms", "Time L"),
  dlyFeedback: P(0, 110, 35, 1, "%", "Feedback"),
  dlyLowCut: P(20, 2000, 150, 0.35, "Hz", "Low Cut"),
  dlyHighCut: P(1000, 20000, 8000, 0.35, "Hz", "High Cut"),
  dlyTimeR: P(1, 2000, 250, 0.35, "ms", "Time R"),
  eqLowFreq: P(20, 1000, 120, 0.4, "Hz", "Low Freq"),
  eqLowGain: P(-24, 24, 0, 1, "dB", "Low Gain"),
  eqLowQ: P(0.2, 12, 0.707, 0.35, "none", "Low Q"),
  eqLowMidFreq: P(100, 2000, 400, 0.5, "Hz", "LMid Freq"),
  eqLowMidGain: P(-24, 24, 0, 1, "dB", "LMid Gain"),
  eqLowMidQ: P(0.2, 24, 0.9, 0.3, "none", "LMid Q"),
  eqHiMidFreq: P(500, 8000, 2500, 0.5, "Hz", "HMid Freq"),
  eqHiMidGain: P(-24, 24, 0, 1, "dB", "HMid Gain"),
  eqHiMidQ: P(0.2, 24, 0.9, 0.3, "none", "HMid Q"),
  eqHighFreq: P(500, 20000, 8000, 0.4, "Hz", "High Freq"),
  eqHighGain: P(-24, 24, 0, 1, "dB", "High Gain"),
  eqHighQ: P(0.2, 12, 0.707, 0.35, "none", "High Q"),
  mix: P(0, 100, 50, 1, "%", "Mix"),
  wetLevel: P(-24, 24, 0, 1, "dB", "Wet Level"),
  outGain: P(-24, 24, 0, 1, "dB", "Output"),
});

export const COMBO_DEFAULTS = Object.freeze({
  trigSource: 0, trigMode: 0, gateShape: 0, revEngine: 0, revPreDiv: 4, dlyDivision: 3,
  dlyDivisionR: 4, routing: 0, shimmerInterval: 0, eqLowType: 0, eqLowSlope: 1,
  eqHighType: 0, eqHighSlope: 1,
});

export const TOGGLE_DEFAULTS = Object.freeze({
  trigOn: true, revOn: true, dlyOn: true, shimOn: true, outOn: true, dlySync: true, eqOn: true,
  revPreSync: false, revFreeze: false, dlyPingPong: false, irReverse: false,
  wetSolo: false, detSolo: false,
});

export const COMBO_LABELS = Object.freeze({
  trigSource: "Source", trigMode: "Mode", gateShape: "Shape", revEngine: "Engine",
  revPreDiv: "Pre-delay", dlyDivision: "Division L", dlyDivisionR: "Division R",
  routing: "Routing", shimmerInterval: "Interval", eqLowType: "Low band",
  eqLowSlope: "Slope dB/oct", eqHighType: "High band", eqHighSlope: "Slope dB/oct",
});

export { COMBO_CHOICES };

// Identifiers whose change re-evaluates which controls apply (section 5).
const CONDITIONAL_IDS = new Set([
  "trigMode", "dlySync", "dlyPingPong", "revPreSync", "revEngine", "eqLowType", "eqHighType",
  "trigOn", "revOn", "dlyOn", "outOn",
]);

export function defaultOf(id) {
  if (id in PARAMS) return PARAMS[id].default;
  if (id in COMBO_DEFAULTS) return COMBO_DEFAULTS[id];
  if (id in TOGGLE_DEFAULTS) return TOGGLE_DEFAULTS[id];
  return undefined;
}

// ===========================================================================
// 3. Value store
// ===========================================================================

// What the page believes each parameter is: units for continuous
// parameters, an index for choices, a boolean (or truthy value) for toggles.
export const values = {};

// Identifier -> list of { root, update(value) }; one parameter may be shown
// by several controls (the easy view and a panel).
export const controls = {};

export function fillDefaults() {
  for (const [id, p] of Object.entries(PARAMS)) values[id] = p.default;
  Object.assign(values, COMBO_DEFAULTS, TOGGLE_DEFAULTS);
}
fillDefaults();

export function register(id, control) {
  (controls[id] ??= []).push(control);
}

export function updateControls(id, value) {
  for (const control of controls[id] ?? []) control.update(value);
}

// The one way a gesture changes a value.
export function setValue(id, value, push = true) {
  // A non-finite value written into a filter would poison its output for
  // good, so it stops here.
  if (typeof value === "number" && !Number.isFinite(value)) return;
  values[id] = value;
  updateControls(id, value);
  if (push && bridge) {
    const position = id in PARAMS ? toPosition(PARAMS[id], value) : undefined;
    bridge.pushParam(id, value, position);
  }
  if (id.startsWith("eq")) hooks.queueEQRedraw();
  if (CONDITIONAL_IDS.has(id)) hooks.refreshConditionalStates();
}

// ===========================================================================
// 4. Pure helpers
// ===========================================================================

export const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

// The framework's range rule, clamped: value <-> knob position (0..1).
export function toPosition(p, value) {
  return Math.pow(clamp((value - p.min) / (p.max - p.min), 0, 1), p.skew);
}

export function fromPosition(p, position) {
  return p.min + (p.max - p.min) * Math.pow(clamp(position, 0, 1), 1 / p.skew);
}

export function formatValue(id, value) {
  const p = PARAMS[id];
  const v = Number(value);
  switch (p ? p.unit : "none") {
    case "Hz":
      if (p.offAtMinimum && v <= p.min + 0.001) return "Off";
      if (v >= 1000) return `${(v / 1000).toFixed(v >= 10000 ? 1 : 2)} kHz`;
      return `${v.toFixed(0)} Hz`;
    case "ms":
      return `${v.toFixed(v < 10 ? 1 : 0)} ms`;
    case "s":
      return `${v.toFixed(2)} s`;
    case "%":
      return `${v.toFixed(0)}%`;
    case "dB":
      return `${v >= 0 ? "+" : ""}${v.toFixed(1)} dB`;
    default:
      return v.toFixed(2);
  }
}

const TYPED_NUMBER = /^([+-]?\d+(?:\.\d+)?)\s*(khz|k|hz|db|ms|s|%|x)?$/;

// Typed entry: a number with an optional unit, clamped to the dial's range.
// Returns null for text that cannot be read.
export function parseTyped(id, text) {
  const p = PARAMS[id];
  if (!p) return null;
  const cleaned = String(text).trim().toLowerCase().replace(",", ".");
  if (cleaned === "") return null;
  const match = TYPED_NUMBER.exec(cleaned);
  if (!match) return null;
  let number = Number(match[1]);
  if (!Number.isFinite(number)) return null;
  const unit = match[2] ?? "";
  if (unit === "k" || unit === "khz") number *= 1000;
  else if (unit === "s" && p.unit === "ms") number *= 1000;
  else if (unit === "ms" && p.unit === "s") number /= 1000;
  return clamp(number, p.min, p.max);
}

// Dial drawing: angles in degrees clockwise from twelve o'clock; the arc
// runs from 225 (lower left) through 270 degrees to 495 (lower right).
export const ARC_START = 225;
export const ARC_SWEEP = 270;

export function arcPoint(degrees) {
  const r = ((degrees - 90) * Math.PI) / 180;
  return [(32 + 29 * Math.cos(r)).toFixed(2), (32 + 29 * Math.sin(r)).toFixed(2)];
}

export function arcPath(from, to) {
  const [x0, y0] = arcPoint(from);
  const [x1, y1] = arcPoint(to);
  const large = Math.abs(to - from) > 180 ? 1 : 0;
  return `M ${x0} ${y0} A 29 29 0 ${large} 1 ${x1} ${y1}`;
}

export const TRACK_PATH = arcPath(ARC_START, ARC_START + ARC_SWEEP);

// Value arc and pointer rotation for a dial at `value`; bipolar ranges grow
// their arc out of zero so boost and cut read at a glance.
export function dialGeometry(id, value) {
  const p = PARAMS[id];
  const angle = ARC_START + ARC_SWEEP * toPosition(p, value);
  const origin = p.min < 0 && p.max > 0 ? ARC_START + ARC_SWEEP * toPosition(p, 0) : ARC_START;
  const from = Math.min(origin, angle);
  const to = Math.max(origin, angle);
  return {
    angle,
    arc: to - from < 0.01 ? "" : arcPath(from, to),
    rotation: `${(angle - 360).toFixed(2)}deg`,
  };
}

// ===========================================================================
// 5. Hooks for the panels (conditional states), the EQ graph and the
//    impulse-response block. They do nothing until those parts install
//    their own; setValue and resyncFromPlugin call them.
// ===========================================================================

export const hooks = {
  queueEQRedraw() {},
  redrawEQ() {},
  refreshConditionalStates() {},
  applyIRInfo() {},
};

// ===========================================================================
// 6. Control kit
// ===========================================================================

const SVG_NS = "http://www.w3.org/2000/svg";

// Small element builder: el("div", { class: "x", text: "y" }, child, ...).
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value === undefined || value === null) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key === "dataset") Object.assign(node.dataset, value);
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

function svg(tag, attributes = {}) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  return node;
}

const currentOrDefault = (id) => (id in values ? values[id] : defaultOf(id));
const isOn = (value) => Boolean(value) && value !== "false";
const rootOf = (control) => (control instanceof Element ? control : control.root);

// A capture that fails must not abort the gesture.
function capturePointer(target, pointerId) {
  try { target.setPointerCapture(pointerId); } catch { /* uncaptured drag still works */ }
}
function releasePointer(target, pointerId) {
  try { target.releasePointerCapture(pointerId); } catch { /* already released */ }
}

// Returns the root element; `root.control` is the registered control.
function finishControl(id, root, update, extra = {}) {
  const control = { root, update, ...extra };
  root.control = control;
  register(id, control);
  update(currentOrDefault(id));
  return root;
}

// --- Dial -----------------------------------------------------------------

export function createKnob(id, options = {}) {
  const p = PARAMS[id];
  const big = Boolean(options.big);

  const track = svg("path", { class: "knob-track", d: TRACK_PATH });
  const arc = svg("path", { class: "knob-arc", d: "" });
  const drawing = svg("svg", { viewBox: "0 0 64 64", class: "knob-svg", "aria-hidden": "true" });
  drawing.append(track, arc);
  const pointer = el("div", { class: "knob-pointer" });
  const dial = el("div", { class: "knob-dial" }, drawing, el("div", { class: "knob-face" }), pointer);

  const readout = el("div", { class: "knob-readout", title: "Click to type a value" });
  const input = el("input", { class: "knob-input", type: "text", spellcheck: "false", autocomplete: "off", "aria-label": `${p.label} value` });
  input.hidden = true;
  const valueBox = el("div", { class: "knob-value" }, readout, input);
  const caption = el("div", { class: "knob-label", text: options.label ?? p.label });

  const root = el("div", { class: big ? "knob big" : "knob", dataset: { param: id } }, dial, valueBox, caption);

  const update = (value) => {
    const geometry = dialGeometry(id, Number(value));
    arc.setAttribute("d", geometry.arc);
    root.style.setProperty("--rot", geometry.rotation);
    readout.textContent = formatValue(id, value);
  };

  // Relative drag: a press never makes the value jump.
  let dragging = false;
  let lastY = 0;
  root.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || event.target.closest(".knob-value")) return;
    dragging = true;
    lastY = event.clientY;
    capturePointer(root, event.pointerId);
    root.classList.add("active");
  });
  root.addEventListener("pointermove", (event) => {
    if (!dragging) return;
    const sensitivity = event.shiftKey ? 0.0015 : 0.006;
    const delta = (lastY - event.clientY) * sensitivity;
    lastY = event.clientY;
    const position = clamp(toPosition(p, Number(currentOrDefault(id))) + delta, 0, 1);
    setValue(id, fromPosition(p, position));
  });
  const endDrag = (event) => {
    if (!dragging) return;
    dragging = false;
    releasePointer(root, event.pointerId);
    root.classList.remove("active");
  };
  root.addEventListener("pointerup", endDrag);
  root.addEventListener("pointercancel", endDrag);

  root.addEventListener("dblclick", (event) => {
    if (event.target.closest(".knob-value")) return;
    setValue(id, p.default);
  });

  root.addEventListener("wheel", (event) => {
    event.preventDefault();
    const step = event.shiftKey ? 0.002 : 0.01;
    // With Shift held, the system turns a vertical wheel into a horizontal
    // one (deltaX instead of deltaY); read it the same way round.
    const delta = event.deltaY !== 0 ? event.deltaY : event.deltaX;
    const direction = delta > 0 ? -1 : 1;
    const position = clamp(toPosition(p, Number(currentOrDefault(id))) + direction * step, 0, 1);
    setValue(id, fromPosition(p, position));
  }, { passive: false });

  // Typed entry: the field covers the readout exactly, so the row never jumps.
  let editing = false;
  const endEditing = (commit) => {
    if (!editing) return;
    editing = false;
    if (commit) {
      const parsed = parseTyped(id, input.value);
      if (parsed !== null) setValue(id, parsed);
    }
    root.classList.remove("editing");
    input.hidden = true;
    readout.hidden = false;
    update(currentOrDefault(id));
  };
  readout.addEventListener("click", () => {
    if (editing) return;
    editing = true;
    root.classList.add("editing");
    input.value = String(Math.round(Number(currentOrDefault(id)) * 1000) / 1000);
    readout.hidden = true;
    input.hidden = false;
    input.focus();
    input.select();
  });
  input.addEventListener("keydown", (event) => {
    event.stopPropagation();
    if (event.key === "Enter" || event.key === "Tab") {
      event.preventDefault();
      endEditing(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      endEditing(false);
    }
  });
  for (const type of ["keyup", "keypress"]) input.addEventListener(type, (event) => event.stopPropagation());
  input.addEventListener("blur", () => endEditing(true));

  return finishControl(id, root, update, {
    setLabel: (text) => { caption.textContent = text; },
  });
}

// --- Choice ---------------------------------------------------------------

// Long lists (and the routing) drop down; short ones are segmented buttons.
export function isDropDown(id) {
  const labels = COMBO_CHOICES[id] ?? [];
  return labels.length > 4 || id === "routing";
}

export function createCombo(id) {
  const labels = COMBO_CHOICES[id] ?? [];
  const heading = el("div", { class: "combo-label", text: COMBO_LABELS[id] ?? id });
  const root = el("div", { class: "combo", dataset: { param: id } }, heading);
  let update;

  if (isDropDown(id)) {
    const select = el("select", { class: "select", "aria-label": COMBO_LABELS[id] ?? id });
    labels.forEach((label, index) => select.append(el("option", { value: String(index), text: label })));
    select.addEventListener("change", () => setValue(id, Number(select.value)));
    root.append(select);
    update = (value) => { select.value = String(Math.round(Number(value))); };
  } else {
    const row = el("div", { class: "seg", role: "group", "aria-label": COMBO_LABELS[id] ?? id });
    const buttons = labels.map((label, index) => {
      const button = el("button", { class: "btn seg-btn", type: "button", text: label });
      button.addEventListener("click", () => setValue(id, index));
      row.append(button);
      return button;
    });
    root.append(row);
    update = (value) => {
      const index = Math.round(Number(value));
      buttons.forEach((button, i) => {
        button.classList.toggle("on", i === index);
        button.setAttribute("aria-pressed", String(i === index));
      });
    };
  }

  return finishControl(id, root, update, {
    setLabel: (text) => { heading.textContent = text; },
  });
}

// --- Toggle ---------------------------------------------------------------

export function createToggle(id, text) {
  const root = el("button", { class: "btn toggle", type: "button", text, dataset: { param: id } });
  root.addEventListener("click", () => setValue(id, !isOn(currentOrDefault(id))));
  const update = (value) => {
    root.classList.toggle("on", isOn(value));
    root.setAttribute("aria-pressed", String(isOn(value)));
  };
  return finishControl(id, root, update, {
    setLabel: (label) => { root.textContent = label; },
  });
}

// --- Section switch -------------------------------------------------------

export function createSectionSwitch(id) {
  const root = el("button", {
    class: "section-switch", type: "button", title: "Bypass this section",
    "aria-label": "Bypass this section", dataset: { param: id },
  }, el("span", { class: "section-switch-knob" }));
  root.addEventListener("click", () => setValue(id, !isOn(currentOrDefault(id))));
  const update = (value) => {
    const on = isOn(value);
    root.classList.toggle("on", on);
    root.setAttribute("aria-pressed", String(on));
    root.closest(".panel")?.classList.toggle("bypassed", !on);
  };
  finishControl(id, root, update);
  // The switch is usually created before it is placed in its panel: mark the
  // panel once the builder has put it there.
  queueMicrotask(() => update(currentOrDefault(id)));
  return root;
}

// --- Labelled control -----------------------------------------------------

// A heading like a choice's over any control, so rows line up.
export function labelledControl(text, control) {
  return el("div", { class: "combo labelled" }, el("div", { class: "combo-label", text }), rootOf(control));
}

// --- Switching out and re-captioning --------------------------------------

export function setDimmed(id, dimmed) {
  for (const control of controls[id] ?? []) control.root.classList.toggle("dimmed", Boolean(dimmed));
}

export function relabel(id, text) {
  for (const control of controls[id] ?? []) control.setLabel?.(text);
}

// ===========================================================================
// 7. Re-reading from the processor
// ===========================================================================

export function applyAllParams(all) {
  if (!all || typeof all !== "object") return;
  for (const [id, value] of Object.entries(all)) {
    if (typeof value === "number" && !Number.isFinite(value)) continue;
    values[id] = value;
    updateControls(id, value);
  }
  hooks.redrawEQ();
  hooks.refreshConditionalStates();
}

export function resyncFromPlugin() {
  if (!bridge) return Promise.resolve();
  const params = bridge.getAllParams().then(applyAllParams);
  const ir = bridge.getIRInfo().then((info) => hooks.applyIRInfo(info));
  return Promise.all([params, ir]);
}

// ===========================================================================
// 8. Stage: fixed design size, fitted to the window as a whole
// ===========================================================================

export const design = { width: 1220, height: 1008 };
export const ZOOM_STEPS = Object.freeze([70, 80, 90, 100, 110, 120]);

// Sizes from the native view state replace the defaults only when positive.
export function setDesignSize(width, height) {
  if (Number(width) > 0) design.width = Number(width);
  if (Number(height) > 0) design.height = Number(height);
}

export function stageFit(innerWidth, innerHeight, width = design.width, height = design.height) {
  const scale = Math.min(innerWidth / width, innerHeight / height);
  return {
    scale,
    left: Math.max(0, (innerWidth - width * scale) / 2),
    top: Math.max(0, (innerHeight - height * scale) / 2),
  };
}

export function applyStageScale() {
  const stage = document.getElementById("stage");
  if (!stage) return;
  const fit = stageFit(window.innerWidth, window.innerHeight);
  Object.assign(stage.style, {
    width: `${design.width}px`,
    height: `${design.height}px`,
    transform: `scale(${fit.scale})`,
    transformOrigin: "0 0",
    position: "absolute",
    left: `${fit.left}px`,
    top: `${fit.top}px`,
  });
}

// The zoom menu only asks the editor for a new window size; the resize event
// that follows refits the stage.
let zoomSelect = null;

export function createZoomMenu() {
  zoomSelect = el("select", { class: "select zoom-select", "aria-label": "Zoom" });
  for (const step of ZOOM_STEPS) zoomSelect.append(el("option", { value: String(step), text: `${step}%` }));
  zoomSelect.value = "100";
  zoomSelect.addEventListener("change", () => bridge?.setEditorScale(Number(zoomSelect.value)));
  return el("div", { class: "combo zoom" }, el("div", { class: "combo-label", text: "Zoom" }), zoomSelect);
}

// A window dragged to an in-between size keeps the menu's previous label.
export function showZoomPercent(percent) {
  if (zoomSelect && ZOOM_STEPS.includes(Number(percent))) zoomSelect.value = String(Number(percent));
}

// ===========================================================================
// 9. Page assembly. Provisional arrangement of the kit until the panels land.
// ===========================================================================

function provisionalPanel(title, sectionSwitch, ...rows) {
  const heading = el("div", { class: "panel-head" }, el("h2", { text: title }), sectionSwitch);
  const body = el("div", { class: "panel-body" }, ...rows);
  return el("section", { class: "panel", dataset: { panel: title.toLowerCase().replace(/\s+/g, "-") } }, heading, body);
}

const knobRow = (...ids) => el("div", { class: "knob-row" }, ...ids.map((id) => createKnob(id)));
const comboRow = (...children) => el("div", { class: "combo-row" }, ...children);

export function build() {
  fillDefaults();

  const header = document.getElementById("header-controls");
  header.append(
    createZoomMenu(),
    el("div", { class: "advanced-only" },
      createCombo("revEngine"),
      labelledControl("Monitor", el("div", { class: "seg pair" },
        createToggle("wetSolo", "Wet Solo"), createToggle("detSolo", "Listen")))),
  );

  const grid = document.getElementById("grid");
  grid.append(
    provisionalPanel("Trigger", createSectionSwitch("trigOn"),
      comboRow(createCombo("trigSource"), createCombo("trigMode"), createCombo("gateShape")),
      knobRow("trigThreshold", "trigDepth", "trigAttack", "trigHold"),
      knobRow("trigRelease", "trigLookahead", "detectHP", "detectLP")),
    provisionalPanel("Reverb", createSectionSwitch("revOn"),
      comboRow(createToggle("revFreeze", "Freeze"), createToggle("revPreSync", "Pre-delay Sync"), createCombo("revPreDiv")),
      knobRow("revLevel", "revSize", "revDecay"),
      knobRow("revPredelay", "revDamping", "revModDepth"),
      knobRow("revLowCut", "revHighCut", "revAir", "revWidth"),
      knobRow("hallDiffusion", "hallBassMult", "hallCrossover", "hallEarly")),
    provisionalPanel("Delay", createSectionSwitch("dlyOn"),
      comboRow(createCombo("dlyDivision"), createCombo("dlyDivisionR"), createToggle("dlySync", "Sync"), createToggle("dlyPingPong", "Ping-Pong")),
      knobRow("dlyLevel", "dlyTime", "dlyTimeR"),
      knobRow("dlyFeedback", "dlyLowCut", "dlyHighCut")),
    provisionalPanel("Shimmer", createSectionSwitch("shimOn"),
      comboRow(createCombo("shimmerInterval"), createKnob("shimmerAmount"), createKnob("shimmerFeedback"))),
    provisionalPanel("Output", createSectionSwitch("outOn"),
      comboRow(createKnob("mix"), createKnob("wetLevel"), createKnob("outGain"), createCombo("routing"))),
    provisionalPanel("Wet EQ", createSectionSwitch("eqOn"),
      knobRow("eqLowGain", "eqLowMidGain", "eqHiMidGain", "eqHighGain"),
      comboRow(createCombo("eqLowType"), createCombo("eqLowSlope"), createCombo("eqHighType"), createCombo("eqHighSlope"))),
  );

  applyStageScale();
  window.addEventListener("resize", applyStageScale);
}

// ===========================================================================
// 10. Start-up (browser only)
// ===========================================================================

// Script errors after start, for the end-to-end checks.
export const scriptErrors = [];

function start() {
  window.addEventListener("error", (event) => scriptErrors.push(String(event.message)));
  window.addEventListener("unhandledrejection", (event) => scriptErrors.push(String(event.reason)));
  build();
  document.body.dataset.ready = "true";
  resyncFromPlugin();
}

if (typeof document !== "undefined" && document.getElementById("stage")) start();
