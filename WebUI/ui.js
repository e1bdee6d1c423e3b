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
//   9. EQ graph: response math (pure)
//  10. Panels, presets, uploads and the scope: pure rules
//  11. Page state beyond the parameters
//  12. Pre-drawn inner shadows, and the scope
//  13. Header bar: preset bar, A/B, view switch with the gear
//  14. Panels and the easy view
//  15. Conditional rules and the two views
//  16. EQ graph: drawing and node gestures
//  17. Notices, the update notice and the settings panel
//  18. Dropping a file anywhere: overlay and chunked upload
//  19. Keyboard hand-back
//  20. Page assembly (build), start-up reading and meters
//  21. Start-up
// Nothing touches a document until build() runs, so node's test runner can
// import this module; the page itself starts only in a browser.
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

// A number as people type it ("5", "-12.0", ".5", "5.") and a unit in the
// readouts' own spelling or a common one ("1.5 sec", "12 kHz", "-3 dB").
const TYPED_NUMBER = /^([+-]?(?:\d+(?:\.\d*)?|\.\d+))\s*([a-z%]*)$/;

const TYPED_UNITS = {
  "": "", x: "",
  k: "k", khz: "k", hz: "",
  db: "",
  "%": "", pct: "", percent: "",
  ms: "ms", msec: "ms", msecs: "ms", millisecond: "ms", milliseconds: "ms",
  s: "s", sec: "s", secs: "s", second: "s", seconds: "s",
};

// Typed entry: a number with an optional unit, clamped to the dial's range;
// "off" on a dial that shows Off at its minimum. Returns null for text that
// cannot be read.
export function parseTyped(id, text) {
  const p = PARAMS[id];
  if (!p) return null;
  const cleaned = String(text).trim().toLowerCase().replace(",", ".").replace(/\u2212/g, "-");
  if (cleaned === "") return null;
  if (cleaned === "off") return p.offAtMinimum ? p.min : null;
  const match = TYPED_NUMBER.exec(cleaned);
  if (!match || !(match[2] in TYPED_UNITS)) return null;
  let number = Number(match[1]);
  if (!Number.isFinite(number)) return null;
  const unit = TYPED_UNITS[match[2]];
  if (unit === "k") number *= 1000;
  else if (unit === "s" && p.unit === "ms") number *= 1000;
  else if (unit === "ms" && p.unit === "s") number /= 1000;
  return clamp(number, p.min, p.max);
}

// Wheel travel in notches of a mouse wheel, positive for up (raising).
// A notch arrives as 40 to 120 pixels depending on the system and web view
// (3 lines where the view counts lines), a trackpad as a stream of small
// pixel deltas. Anything from 40 to 100 pixels is one notch, so a notch is
// one step everywhere; smaller deltas move in proportion (40 pixels of
// trackpad travel make one notch), larger ones (a fast spin folded into one
// event) count as that many notches of 100 pixels.
export const WHEEL_NOTCH_MIN_PX = 40;
export const WHEEL_NOTCH_MAX_PX = 100;
const WHEEL_PX_PER = { 0: 1, 1: 100 / 3, 2: 100 };

export function wheelNotches(event) {
  // With Shift held, some systems turn a vertical wheel into a horizontal
  // one (deltaX instead of deltaY); read it the same way round.
  const delta = Number(event.deltaY) !== 0 ? Number(event.deltaY) : Number(event.deltaX) || 0;
  const pixels = Math.abs(delta) * (WHEEL_PX_PER[event.deltaMode] ?? 1);
  if (!Number.isFinite(pixels) || pixels === 0) return 0;
  const notches = pixels < WHEEL_NOTCH_MIN_PX ? pixels / WHEEL_NOTCH_MIN_PX
    : pixels <= WHEEL_NOTCH_MAX_PX ? 1 : pixels / WHEEL_NOTCH_MAX_PX;
  return delta > 0 ? -notches : notches;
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

// A control that does not apply ignores input (its parts take no pointer; the
// root still takes hovering so that its title says why).
// (A bypassed panel's body takes no pointer at all; keys check both.)
const isSwitchedOut = (root) => Boolean(root.closest(".dimmed"));
const ignoresKeys = (root) => Boolean(root.closest(".dimmed, .bypassed > .panel-body"));

// Hover titles that spell out abbreviated captions.
export const CAPTION_TITLES = Object.freeze({
  detectHP: "Detector high-pass: the trigger ignores lows below this",
  detectLP: "Detector low-pass: the trigger ignores highs above this",
  revModDepth: "Modulation depth of the reverb's delays",
  revAir: "Air: a high shelf on the wet signal",
  hallBassMult: "Bass multiplier: decay of the lows against the mids",
  hallCrossover: "Crossover between the bass multiplier's lows and the mids",
  hallEarly: "Early reflections",
  irLength: "Impulse response length",
  shimmerFeedback: "Shimmer feedback",
  dlyTimeR: "Time of the right channel (Ping-Pong)",
  dlyDivisionR: "Division of the right channel (Ping-Pong)",
  trigLookahead: "Lookahead: the dry signal waits so the trigger reacts first",
});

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
  const caption0 = options.label ?? p.label;
  const dial = el("div", {
    class: "knob-dial", role: "slider", tabindex: "0", "aria-label": caption0,
    "aria-valuemin": String(p.min), "aria-valuemax": String(p.max),
  }, drawing, el("div", { class: "knob-face" }), pointer);

  const readout = el("div", { class: "knob-readout", title: "Click to type a value" });
  const input = el("input", { class: "knob-input", type: "text", spellcheck: "false", autocomplete: "off", "aria-label": `${p.label} value` });
  input.hidden = true;
  const valueBox = el("div", { class: "knob-value" }, readout, input);
  const caption = el("div", { class: "knob-label", text: options.label ?? p.label });

  const root = el("div", { class: big ? "knob big" : "knob", dataset: { param: id }, title: CAPTION_TITLES[id] }, dial, valueBox, caption);

  const update = (value) => {
    const geometry = dialGeometry(id, Number(value));
    arc.setAttribute("d", geometry.arc);
    root.style.setProperty("--rot", geometry.rotation);
    readout.textContent = formatValue(id, value);
    dial.setAttribute("aria-valuenow", String(Number(value)));
    dial.setAttribute("aria-valuetext", readout.textContent);
  };

  // Keys on a focused dial: arrows step as the wheel does (Shift for fine),
  // Page Up/Down ten steps, Home and End the ends of the range.
  dial.addEventListener("keydown", (event) => {
    if (ignoresKeys(root)) return;
    const step = event.shiftKey ? 0.002 : 0.01;
    const position = toPosition(p, Number(currentOrDefault(id)));
    const moves = { ArrowUp: step, ArrowRight: step, ArrowDown: -step, ArrowLeft: -step, PageUp: 10 * step, PageDown: -10 * step };
    let value;
    if (event.key in moves) value = fromPosition(p, clamp(position + moves[event.key], 0, 1));
    else if (event.key === "Home") value = p.min;
    else if (event.key === "End") value = p.max;
    else return;
    event.preventDefault();
    event.stopPropagation();
    setValue(id, value);
  });

  // Relative drag: a press never makes the value jump.
  let dragging = false;
  let lastY = 0;
  root.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || event.target.closest(".knob-value") || isSwitchedOut(root)) return;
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
    if (event.target.closest(".knob-value") || isSwitchedOut(root)) return;
    setValue(id, p.default);
  });

  root.addEventListener("wheel", (event) => {
    event.preventDefault();
    if (isSwitchedOut(root)) return;
    const step = event.shiftKey ? 0.002 : 0.01;
    const notches = wheelNotches(event);
    if (notches === 0) return;
    const position = clamp(toPosition(p, Number(currentOrDefault(id))) + notches * step, 0, 1);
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
    setLabel: (text) => {
      caption.textContent = text;
      dial.setAttribute("aria-label", text);
    },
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
  const root = el("div", { class: "combo", dataset: { param: id }, title: CAPTION_TITLES[id] }, heading);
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
  root.addEventListener("click", () => { if (!isSwitchedOut(root)) setValue(id, !isOn(currentOrDefault(id))); });
  const update = (value) => {
    root.classList.toggle("on", isOn(value));
    root.setAttribute("aria-pressed", String(isOn(value)));
  };
  return finishControl(id, root, update, {
    setLabel: (label) => { root.textContent = label; },
  });
}

// --- Section switch -------------------------------------------------------

export function createSectionSwitch(id, options = {}) {
  const name = options.label ?? "Bypass this section";
  const root = el("button", {
    class: "section-switch", type: "button", title: name,
    "aria-label": name, dataset: { param: id },
  }, el("span", { class: "section-switch-knob" }));
  root.addEventListener("click", () => { if (!isSwitchedOut(root)) setValue(id, !isOn(currentOrDefault(id))); });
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

// `reason`, when given, becomes the control's hover title while it is
// switched out; otherwise the title explains the caption (or is absent).
export function setDimmed(id, dimmed, reason = "") {
  for (const control of controls[id] ?? []) {
    const root = control.root;
    root.classList.toggle("dimmed", Boolean(dimmed));
    if (dimmed) root.setAttribute("aria-disabled", "true");
    else root.removeAttribute("aria-disabled");
    control.baseTitle ??= root.getAttribute("title") ?? "";
    const title = (dimmed && reason) || control.baseTitle;
    if (title) root.title = title;
    else root.removeAttribute("title");
  }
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

// The stage and the layer above it (notices and settings, which must cover
// the drop overlay) are fitted alike, so the layer lies exactly on the stage.
export function applyStageScale() {
  const stage = document.getElementById("stage");
  if (!stage) return;
  const fit = stageFit(window.innerWidth, window.innerHeight);
  // Enlarged, the page's pictures come at full size (the style sheet's
  // half-size copies would blur).
  document.documentElement.classList.toggle("zoomed-in", fit.scale > 1);
  for (const layer of [stage, document.getElementById("stage-top")]) {
    if (!layer) continue;
    Object.assign(layer.style, {
      width: `${design.width}px`,
      height: `${design.height}px`,
      transform: `scale(${fit.scale})`,
      transformOrigin: "0 0",
      position: "absolute",
      left: `${fit.left}px`,
      top: `${fit.top}px`,
    });
  }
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
// 9. EQ graph: response math (pure)
//
// The curve is worked out from the same stages and the same second-order
// formulas that the processor's wet equaliser runs, so the drawing shows
// what is heard. Exported so that tests can hold it against the processor.
// ===========================================================================

export const EQ_BANDS = Object.freeze([
  { key: "low", outer: true, filter: "lowShelf", pass: "highPass", text: "L", passText: "HP",
    freq: "eqLowFreq", gain: "eqLowGain", q: "eqLowQ", type: "eqLowType", slope: "eqLowSlope" },
  { key: "lowMid", outer: false, filter: "peak", pass: null, text: "LM", passText: null,
    freq: "eqLowMidFreq", gain: "eqLowMidGain", q: "eqLowMidQ", type: null, slope: null },
  { key: "hiMid", outer: false, filter: "peak", pass: null, text: "HM", passText: null,
    freq: "eqHiMidFreq", gain: "eqHiMidGain", q: "eqHiMidQ", type: null, slope: null },
  { key: "high", outer: true, filter: "highShelf", pass: "lowPass", text: "H", passText: "LP",
    freq: "eqHighFreq", gain: "eqHighGain", q: "eqHighQ", type: "eqHighType", slope: "eqHighSlope" },
]);

// Q of each cascaded second-order stage of a Butterworth filter, by stages.
export const BUTTERWORTH_Q = Object.freeze([
  [],
  [0.70711],
  [0.54120, 1.30656],
  [0.51764, 0.70711, 1.93185],
  [0.50980, 0.60134, 0.89998, 2.56292],
]);
export const REFERENCE_Q = 0.70711;

export const VIEW_W = 1000;
export const VIEW_H = 300;
export const F_MIN = 20;
export const F_MAX = 20000;
export const DB_RANGE = 24;
export const PLOT_MARGIN = 14;

export const eqX = (f) => (Math.log(f / F_MIN) / Math.log(F_MAX / F_MIN)) * VIEW_W;
export const eqY = (db) => VIEW_H / 2 - (db / DB_RANGE) * (VIEW_H / 2 - PLOT_MARGIN);

export const isPassBand = (band, vals) => band.outer && Math.round(Number(vals[band.type])) === 1;

// One second-order stage as [b0, b1, b2, a0, a1, a2]. The corner stays below
// 0.45 of the sample rate, where the processor keeps it, so a 20 kHz corner
// at 44.1 kHz is drawn where it is heard.
export function stageCoefficients(type, frequency, gainDb, q, fs) {
  const f = Math.min(Math.max(frequency, 2), 0.45 * fs);
  if (type === "highPass" || type === "lowPass") {
    const t = Math.tan((Math.PI * f) / fs);
    const n = type === "highPass" ? t : 1 / t;
    const n2 = n * n;
    const c1 = 1 / (1 + n / q + n2);
    return type === "highPass"
      ? [c1, -2 * c1, c1, 1, 2 * c1 * (n2 - 1), c1 * (1 - n / q + n2)]
      : [c1, 2 * c1, c1, 1, 2 * c1 * (1 - n2), c1 * (1 - n / q + n2)];
  }
  const A = Math.pow(10, gainDb / 40);
  const w = (2 * Math.PI * f) / fs;
  const cw = Math.cos(w);
  if (type === "peak") {
    const alpha = Math.sin(w) / (2 * q);
    return [1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A];
  }
  const beta = (Math.sin(w) * Math.sqrt(A)) / q;
  if (type === "lowShelf") {
    return [
      A * (A + 1 - (A - 1) * cw + beta), 2 * A * (A - 1 - (A + 1) * cw), A * (A + 1 - (A - 1) * cw - beta),
      A + 1 + (A - 1) * cw + beta, -2 * (A - 1 + (A + 1) * cw), A + 1 + (A - 1) * cw - beta,
    ];
  }
  return [
    A * (A + 1 + (A - 1) * cw + beta), -2 * A * (A - 1 + (A + 1) * cw), A * (A + 1 + (A - 1) * cw - beta),
    A + 1 - (A - 1) * cw + beta, 2 * (A - 1 - (A + 1) * cw), A + 1 - (A - 1) * cw - beta,
  ];
}

// The stages of one band: one shelf or peak, or 1 to 4 Butterworth stages
// whose last (most resonant) one takes the band's Q.
export function bandStages(band, vals) {
  const f = Number(vals[band.freq]);
  const q = Number(vals[band.q]);
  if (!isPassBand(band, vals))
    return [{ type: band.filter, f, gain: Number(vals[band.gain]), q: Math.max(0.1, q) }];
  const count = Math.min(4, Math.max(1, Math.trunc(Number(vals[band.slope])) + 1));
  return BUTTERWORTH_Q[count].map((stageQ, i) => {
    const shaped = i === count - 1 ? (stageQ * Math.max(0.05, q)) / REFERENCE_Q : stageQ;
    return { type: band.pass, f, gain: 0, q: clamp(shaped, 0.05, 40) };
  });
}

export function eqStages(vals, fs) {
  return EQ_BANDS.flatMap((band) => bandStages(band, vals))
    .map((s) => stageCoefficients(s.type, s.f, s.gain, s.q, fs));
}

export function stageMagnitudeDb(c, w) {
  const cos1 = Math.cos(w), sin1 = Math.sin(w), cos2 = Math.cos(2 * w), sin2 = Math.sin(2 * w);
  const den = Math.hypot(c[3] + c[4] * cos1 + c[5] * cos2, c[4] * sin1 + c[5] * sin2);
  if (den < 1e-12) return 0;
  const num = Math.hypot(c[0] + c[1] * cos1 + c[2] * cos2, c[1] * sin1 + c[2] * sin2);
  return 20 * Math.log10(Math.max(num / den, 1e-6));
}

export function stagesResponseDb(stages, f, fs) {
  const w = (2 * Math.PI * f) / fs;
  let total = 0;
  for (const c of stages) total += stageMagnitudeDb(c, w);
  return total;
}

// The whole equaliser's gain in dB at a frequency.
export const eqResponseDb = (vals, f, fs) => stagesResponseDb(eqStages(vals, fs), f, fs);

// The curve and fill paths and the node positions for a set of values.
export function eqPicture(vals, fs) {
  const stages = eqStages(vals, fs);
  const points = [];
  for (let i = 0; i <= 260; i++) {
    const f = F_MIN * Math.pow(F_MAX / F_MIN, i / 260);
    const db = clamp(stagesResponseDb(stages, f, fs), -DB_RANGE, DB_RANGE);
    points.push(`${((i / 260) * VIEW_W).toFixed(1)} ${eqY(db).toFixed(1)}`);
  }
  const curve = "M" + points.join(" L");
  const zero = eqY(0).toFixed(1);
  const fill = `${curve} L${VIEW_W} ${zero} L0 ${zero} Z`;
  const nodes = EQ_BANDS.map((band) => {
    const pass = isPassBand(band, vals);
    const f = clamp(Number(vals[band.freq]), F_MIN, F_MAX);
    const level = pass ? stagesResponseDb(stages, f, fs) : Number(vals[band.gain]);
    return {
      pass,
      text: pass ? band.passText : band.text,
      x: Number(eqX(f).toFixed(1)),
      y: Number(eqY(clamp(level, -DB_RANGE, DB_RANGE)).toFixed(1)),
    };
  });
  return { curve, fill, nodes };
}

// A relative node drag of (dxPixels, dyPixels) over a plot box of the given
// size; returns the band's new values, or null for a box that measures 0
// (a hidden panel), where a division would give non-finite values.
export function dragBandValues(band, vals, dxPixels, dyPixels, boxWidth, boxHeight, fine) {
  if (!(boxWidth > 0) || !(boxHeight > 0)) return null;
  const scale = fine ? 0.25 : 1;
  const dx = ((dxPixels * scale) / boxWidth) * VIEW_W;
  const dy = ((dyPixels * scale) / boxHeight) * VIEW_H;
  const fp = PARAMS[band.freq];
  const octaves = (dx / VIEW_W) * Math.log2(F_MAX / F_MIN);
  const out = { [band.freq]: clamp(Number(vals[band.freq]) * Math.pow(2, octaves), fp.min, fp.max) };
  if (isPassBand(band, vals)) {
    const qp = PARAMS[band.q];
    out[band.q] = fromPosition(qp, clamp(toPosition(qp, Number(vals[band.q])) - (dy / VIEW_H) * 1.8, 0, 1));
  } else {
    const gp = PARAMS[band.gain];
    out[band.gain] = clamp(Number(vals[band.gain]) - (dy / (VIEW_H / 2 - PLOT_MARGIN)) * DB_RANGE, gp.min, gp.max);
  }
  return out;
}

// The readout line for a band.
export function describeBand(band, vals) {
  const q = `Q ${Number(vals[band.q]).toFixed(2)}`;
  const freq = formatValue(band.freq, vals[band.freq]);
  if (isPassBand(band, vals)) {
    const slope = COMBO_CHOICES[band.slope][Math.round(Number(vals[band.slope]))] ?? "";
    return [band.key === "low" ? "High Pass" : "Low Pass", freq, `${slope} dB/oct`, q].join("   ");
  }
  return [PARAMS[band.freq].label.replace(/ Freq$/, ""), freq, formatValue(band.gain, vals[band.gain]), q].join("   ");
}

// ===========================================================================
// 10. Panels, presets, uploads and the scope: pure rules
// ===========================================================================

// Reverb dial rows by engine: each engine shows only the dials it reads.
export const REVERB_LAYOUTS = Object.freeze({
  0: [["revLevel", "revSize", "revDecay"], ["revPredelay", "revDamping", "revModDepth"],
      ["revLowCut", "revHighCut", "revAir", "revWidth"], ["hallDiffusion", "hallBassMult", "hallCrossover", "hallEarly"]],
  1: [["revLevel", "revSize", "revDecay"], ["revPredelay", "revDamping", "revModDepth"],
      ["revLowCut", "revHighCut", "revAir", "revWidth"]],
  2: [["revLevel", "revSize", "irLength"], ["revPredelay", "revLowCut", "revHighCut"], ["revAir", "revWidth"]],
});

export const layoutEngineOf = (engine) => {
  const index = Math.round(Number(engine));
  return index in REVERB_LAYOUTS ? index : 0;
};

// Which controls apply and how they are captioned, for a set of values.
// `state` holds the page's own facts: hasIR and easyMode.
export function conditionalStates(vals, state = {}) {
  const on = (id) => isOn(vals[id]);
  const engine = layoutEngineOf(vals.revEngine);
  const sync = on("dlySync");
  const pingPong = on("dlyPingPong");
  const dimmed = {
    gateShape: Math.round(Number(vals.trigMode)) !== 1,
    dlyTime: sync,
    dlyDivision: !sync,
    dlyTimeR: sync || !pingPong,
    dlyDivisionR: !sync || !pingPong,
    revPredelay: on("revPreSync"),
    revPreDiv: !on("revPreSync"),
    revFreeze: engine === 2,
    shimOn: !on("revOn"),
    shimmerAmount: !on("revOn"),
    shimmerFeedback: !on("revOn"),
    shimmerInterval: !on("revOn"),
    revLevel: !on("revOn"),
    dlyLevel: !on("dlyOn"),
    trigDepth: !on("trigOn"),
    wetLevel: !on("outOn"),
    eqLowSlope: Math.round(Number(vals.eqLowType)) !== 1,
    eqHighSlope: Math.round(Number(vals.eqHighType)) !== 1,
  };
  const labels = { dlyDivision: pingPong ? "Division L" : "Division", dlyTime: pingPong ? "Time L" : "Time" };
  return {
    dimmed,
    labels,
    reasons: switchedOutReasons(vals, labels),
    engine,
    shimmerBypassed: !on("revOn") || !on("shimOn"),
    irBlockShown: engine === 2,
    engineWarning: engine === 2 && !state.hasIR && !state.easyMode,
  };
}

// Why each control is switched out, for its hover title.
export function switchedOutReasons(vals, labels) {
  const on = (id) => isOn(vals[id]);
  const sync = on("dlySync");
  const reverbOff = "off while the reverb is switched off (the shimmer runs inside it)";
  return {
    gateShape: "Shape: applies in Gate mode only",
    dlyTime: `${labels.dlyTime}: off while Sync is on`,
    dlyDivision: `${labels.dlyDivision}: off while Sync is off`,
    dlyTimeR: sync ? "Time R: off while Sync is on" : "Time R: only with Ping-Pong on",
    dlyDivisionR: !sync ? "Division R: off while Sync is off" : "Division R: only with Ping-Pong on",
    revPredelay: "Pre-delay: off while Pre-delay Sync is on",
    revPreDiv: "Pre-delay division: only with Pre-delay Sync on",
    revFreeze: "Freeze: the convolution engine has no feedback to hold",
    shimOn: `Shimmer: ${reverbOff}`,
    shimmerAmount: `Shimmer: ${reverbOff}`,
    shimmerFeedback: `Shim Fbk: ${reverbOff}`,
    shimmerInterval: `Interval: ${reverbOff}`,
    revLevel: "Reverb mix: off while the reverb is switched off",
    dlyLevel: "Delay mix: off while the delay is switched off",
    trigDepth: "Depth: off while the trigger is switched off",
    wetLevel: "Wet Level: off while the output section is switched off",
    eqLowSlope: "Slope: only when the low band is a high-pass filter",
    eqHighSlope: "Slope: only when the high band is a low-pass filter",
  };
}

// Preset stepping: the listing's order; a current name that is not listed
// counts as position -1.
export function stepPresetName(current, presets, direction) {
  const n = presets.length;
  if (n === 0) return null;
  const i = presets.findIndex((p) => p.name === current);
  return presets[(((i + direction + n) % n) + n) % n].name;
}

// The list's rows: a heading whenever the group changes, then the entry.
export function presetListRows(presets) {
  if (presets.length === 0) return [{ heading: "no presets found" }];
  const rows = [];
  let group = null;
  for (const p of presets) {
    const g = p.factory ? String(p.category ?? "") : "your presets";
    if (g !== group) {
      rows.push({ heading: g.toLowerCase() });
      group = g;
    }
    rows.push({ entry: p });
  }
  return rows;
}

// The name the save field offers: nothing for Init, a user preset's own name,
// and for a factory preset (whose name the processor never saves over) the
// first free "<name> copy", "<name> copy 2", ... within the 64 characters a
// preset name may have.
export const PRESET_NAME_MAX = 64;

export function offeredSaveName(current, presets) {
  const name = String(current ?? "");
  if (name === "" || name === "Init") return "";
  const entry = presets.find((p) => p.name === name);
  if (!entry || !entry.factory) return name;
  const taken = new Set(presets.map((p) => p.name));
  for (let n = 1; ; n++) {
    const suffix = n === 1 ? " copy" : ` copy ${n}`;
    const candidate = name.slice(0, PRESET_NAME_MAX - suffix.length).trimEnd() + suffix;
    if (!taken.has(candidate)) return candidate;
  }
}

// What saving a typed name would do: "refused" for a factory preset's name
// (the processor keeps those), "replace" for an existing user preset (asked
// first), "save" otherwise, "none" for an empty name.
export function saveOutcome(name, presets) {
  if (name === "") return "none";
  const entry = presets.find((p) => p.name === name);
  if (!entry) return "save";
  return entry.factory ? "refused" : "replace";
}

export const SAMPLE_PRESETS = Object.freeze({
  current: "Init",
  presets: ["Init", "Gated Snare", "Sidechain Wash", "Ghost Tail", "Pumping Dub Delay", "Vocal Duck Plate"]
    .map((name) => ({ name, factory: true, category: "" })),
  folder: "",
});

// Where the loaded response sits in the folder's list. The processor names it
// by its bare file name while the list holds paths relative to the folder, so
// a response from a subfolder is found by its last path part: the one last
// chosen from the list when it matches, else the first that matches.
export function irListIndex(available, name, chosen = "") {
  const exact = available.indexOf(name);
  if (exact >= 0) return exact;
  const baseName = (path) => path.slice(path.lastIndexOf("/") + 1);
  if (chosen && baseName(chosen) === name && available.includes(chosen)) return available.indexOf(chosen);
  return available.findIndex((path) => baseName(path) === name);
}

// The impulse-response list's options; `chosen` is the relative name last
// picked from the list.
export function irOptions(info, chosen = "") {
  const available = info.available ?? [];
  const options = [{ value: "", text: available.length ? "select an impulse response..." : "folder is empty - drop .wav files in it" }];
  for (const file of available) options.push({ value: file, text: file.replace(/\.(wav|aif|aiff|flac)$/i, "") });
  let selected = 0;
  if (info.hasIR && info.name) {
    const index = irListIndex(available, info.name, chosen);
    if (index >= 0) selected = index + 1;
    else {
      options.push({ value: "", text: `${info.name}  (outside folder)` });
      selected = options.length - 1;
    }
  }
  options[selected].selected = true;
  return options;
}

// Upload of a dropped file: slices of 192 KiB (a multiple of three, so each
// slice's Base64 stands on its own), each sent after the previous answered.
export const CHUNK_BYTES = 196608;

export function base64OfBytes(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(text);
}

// Each slice carries its offset in the file. A slice the processor refuses
// refuses the whole upload: nothing more is sent and nothing is committed;
// the answer is then the description of what is still loaded.
export async function uploadBytes(target, name, bytes) {
  await target.irBegin();
  for (let start = 0; start < bytes.length; start += CHUNK_BYTES)
    if ((await target.irChunk(base64OfBytes(bytes.subarray(start, start + CHUNK_BYTES)), start)) === false)
      return target.getIRInfo();
  return target.irCommit(name);
}

// The scope's history, shared by all its canvases: up to 480 points of
// level and gain (0..1). A gap of more than 150 ms between readings starts a
// fresh trace: a throttled timer's scattered readings would draw as a spike.
export const SCOPE_POINTS = 480;

// `version` counts changes of the drawn trace. A full history of equal points
// (a silent input) scrolls into the same picture, so another equal point
// leaves the version alone and the canvases are not drawn again.
export function createScopeHistory(now = () => performance.now()) {
  const history = { points: [], lastPush: null, version: 0 };
  let equalRun = 0; // how many of the newest points are equal to the newest
  history.push = (triggerDb, gain) => {
    const t = now();
    if (history.lastPush !== null && t - history.lastPush > 150) {
      history.points.length = 0;
      equalRun = 0;
    }
    history.lastPush = t;
    const point = [clamp((Number(triggerDb) + 60) / 60, 0, 1), clamp(Number(gain), 0, 1)];
    const newest = history.points.at(-1);
    equalRun = newest && newest[0] === point[0] && newest[1] === point[1] ? equalRun + 1 : 1;
    const sameTrace = history.points.length === SCOPE_POINTS && equalRun > SCOPE_POINTS;
    history.points.push(point);
    if (history.points.length > SCOPE_POINTS) history.points.splice(0, history.points.length - SCOPE_POINTS);
    if (!sameTrace) history.version++;
  };
  history.reset = () => {
    history.lastPush = null;
    history.points.length = 0;
    equalRun = 0;
    history.version++;
  };
  return history;
}

// The simulated trace without a plug-in: two hits a second.
export function simulatedReading(t) {
  const beat = t % 0.5;
  const level = beat < 0.14 ? Math.exp(-14 * beat) : 0;
  return { trigger: 20 * Math.log10(Math.max(level, 0.00001)), gain: 1 - level };
}

// The gear: eight square teeth around a ring with a round hole, one path
// drawn even-odd in a 24 x 24 box.
export function gearPath() {
  const c = 12, outer = 10.74, body = 8.2, half = 1.7, hole = 3.6;
  const pt = (r, a) => `${(c + r * Math.sin(a)).toFixed(2)} ${(c - r * Math.cos(a)).toFixed(2)}`;
  const parts = [];
  for (let k = 0; k < 8; k++) {
    const a = (k * Math.PI) / 4;
    const da = Math.asin(half / body);
    const dt = Math.atan(half / outer);
    parts.push(pt(body, a - da), pt(Math.hypot(outer, half), a - dt), pt(Math.hypot(outer, half), a + dt), pt(body, a + da));
    for (let s = 1; s < 4; s++) parts.push(pt(body, a + da + ((Math.PI / 4 - 2 * da) * s) / 4));
  }
  return `M${parts.join(" L")} Z M${c + hole} ${c} A${hole} ${hole} 0 1 0 ${c - hole} ${c} A${hole} ${hole} 0 1 0 ${c + hole} ${c} Z`;
}


// ===========================================================================
// 11. Page state beyond the parameters
// ===========================================================================

export const page = {
  easyMode: true,
  sampleRate: 48000,
  versionText: "",
  preset: { current: "Init", presets: [], folder: "" },
  abSlot: 0,
  ir: { hasIR: false, name: "", available: [], folder: "" },
  irChosen: "",
  update: "",
  updateCheck: true,
  updateShown: false,
  built: false,
  windowShown: true,
};

// Elements the rules and redraws reach again after build.
const ui = {};

// ===========================================================================
// 12. Pre-drawn inner shadows, and the scope
// ===========================================================================

// A blurred inner shadow is blurred again on every repaint of any region it
// covers. The scope repaints thirty times a second, and beneath it lie the
// trigger panel's wide inner shadow and its own: in a web view without
// compositing layers, those two blurs were a fifth of the page's work. So
// both are drawn once, at the element's size, into a picture that repaints
// as a plain image. The shadows are the style sheet's, in its own units.
export const PANEL_INNER_SHADOW = Object.freeze({ offsetY: 0, blur: 26, colour: "rgba(0, 0, 0, 0.26)", radius: 2 });
export const SCOPE_INNER_SHADOW = Object.freeze({ offsetY: 1, blur: 4, colour: "rgba(0, 0, 0, 0.7)", radius: 2 });

function roundedRectPath(g, x, y, width, height, radius) {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2));
  g.moveTo(x + r, y);
  g.arcTo(x + width, y, x + width, y + height, r);
  g.arcTo(x + width, y + height, x, y + height, r);
  g.arcTo(x, y + height, x, y, r);
  g.arcTo(x, y, x + width, y, r);
  g.closePath();
}

// Paints an inner shadow into a context of width x height device pixels
// (ratio device pixels to the style sheet's pixel). The shadow comes from a
// frame around the box drawn far to the left, so that only its shadow, moved
// back over the box by the shadow offset, lands inside; the frame's own edge
// never touches the box.
export function paintInnerShadow(g, width, height, ratio, shadow) {
  const blur = shadow.blur * ratio;
  const margin = Math.ceil(2 * blur + Math.abs(shadow.offsetY * ratio)) + 2;
  const away = width + 2 * margin + 16;
  g.save();
  g.beginPath();
  roundedRectPath(g, 0, 0, width, height, shadow.radius * ratio);
  g.clip();
  g.shadowColor = shadow.colour;
  g.shadowBlur = blur;
  g.shadowOffsetX = away;
  g.shadowOffsetY = shadow.offsetY * ratio;
  g.fillStyle = "#000";
  g.beginPath();
  g.rect(-away - margin, -margin, width + 2 * margin, height + 2 * margin);
  roundedRectPath(g, -away, 0, width, height, shadow.radius * ratio);
  g.fill("evenodd");
  g.restore();
}

// One picture per size, kept while the size lasts.
function innerShadowPicture(cache, width, height, ratio, shadow) {
  const key = `${width}x${height}@${ratio}`;
  if (cache.key === key) return cache.picture;
  const picture = document.createElement("canvas");
  picture.width = width;
  picture.height = height;
  paintInnerShadow(picture.getContext("2d"), width, height, ratio, shadow);
  cache.key = key;
  cache.picture = picture;
  return picture;
}

// A panel's wide inner shadow becomes its top background layer, an image of
// the panel's inner size; until that image is ready (and whenever the panel's
// size changes) the style sheet's own shadow stands in, so nothing flickers.
// The image goes in as a data address: a page served from the plug-in has an
// opaque origin, and the web view may refuse blob addresses there. Encoding
// takes some milliseconds, so the panels take turns, one a frame.
const panelShades = new WeakMap();
const panelsToShade = new Set();
let shadeFrameQueued = false;

function shadePanel(panel) {
  const width = panel.clientWidth, height = panel.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  const key = `${width}x${height}@${ratio}`;
  if (panelShades.get(panel) === key) return;
  panelShades.set(panel, key);
  panel.classList.remove("pre-shaded");
  panel.style.removeProperty("--panel-inner-shade");
  if (!width || !height) return;
  const picture = document.createElement("canvas");
  picture.width = Math.round(width * ratio);
  picture.height = Math.round(height * ratio);
  paintInnerShadow(picture.getContext("2d"), picture.width, picture.height, ratio, PANEL_INNER_SHADOW);
  panel.style.setProperty("--panel-inner-shade", `url("${picture.toDataURL("image/png")}")`);
  panel.classList.add("pre-shaded");
}

function shadeNextPanel() {
  shadeFrameQueued = false;
  const [next] = panelsToShade;
  if (!next) return;
  panelsToShade.delete(next);
  shadePanel(next);
  if (panelsToShade.size) queueShading();
}

function queueShading() {
  if (shadeFrameQueued) return;
  shadeFrameQueued = true;
  requestAnimationFrame(shadeNextPanel);
}

let panelSizeWatch = null;

function preShadePanels(panels) {
  if (typeof ResizeObserver === "undefined") return;
  panelSizeWatch ??= new ResizeObserver((entries) => {
    for (const entry of entries) panelsToShade.add(entry.target);
    queueShading();
  });
  for (const p of panels) panelSizeWatch.observe(p);
}

// ---------------------------------------------------------------------------
// The scope: one history, any number of canvases
// ---------------------------------------------------------------------------

export function createScope() {
  const history = createScopeHistory();
  const canvases = [];
  let frameQueued = false;

  // What a canvas last showed; a drawing that would give the same picture is
  // skipped. Every repaint of a canvas also repaints all that lies under it
  // (the window picture, the plate, the panel's shadows) in a web view without
  // compositing layers, so a skipped drawing saves far more than the drawing.
  const shown = new Map();
  // Each canvas draws its inner shadow itself, from a picture of its size.
  const shades = new Map();
  let colours = null, coloursFor = null;

  // Colours change with the root's classes only (slot B), so they are read
  // from the computed style when those change, not on every frame.
  const currentColours = () => {
    const classes = document.documentElement.className;
    if (colours && coloursFor === classes) return colours;
    const style = getComputedStyle(document.documentElement);
    const token = (name) => style.getPropertyValue(name).trim();
    colours = { grid: token("--scope-grid"), threshold: token("--scope-threshold"), level: token("--scope-level"), accent: token("--accent") };
    // (Before the style sheet has arrived the tokens are empty: read again.)
    coloursFor = Object.values(colours).every(Boolean) ? classes : null;
    return colours;
  };

  const drawCanvas = (canvas, palette) => {
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (!width || !height) return;
    const ratio = window.devicePixelRatio || 1;
    const picture = [history.version, width, height, ratio, Number(values.trigThreshold), ...Object.values(palette)].join("|");
    if (shown.get(canvas) === picture) return;
    shown.set(canvas, picture);
    const bw = Math.round(width * ratio), bh = Math.round(height * ratio);
    if (canvas.width !== bw || canvas.height !== bh) {
      canvas.width = bw;
      canvas.height = bh;
    }
    const g = canvas.getContext("2d");
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, bw, bh);
    const shade = shades.get(canvas) ?? {};
    shades.set(canvas, shade);
    g.drawImage(innerShadowPicture(shade, bw, bh, ratio, SCOPE_INNER_SHADOW), 0, 0);
    canvas.classList.add("self-shaded");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const pad = 4;
    const yOf = (v) => pad + (height - 2 * pad) * (1 - clamp(v, 0, 1));

    g.lineWidth = 1;
    g.strokeStyle = palette.grid;
    g.beginPath();
    for (let i = 1; i <= 3; i++) {
      const y = Math.round((height * i) / 4) + 0.5;
      g.moveTo(0, y);
      g.lineTo(width, y);
    }
    g.stroke();

    g.strokeStyle = palette.threshold;
    g.setLineDash([4, 4]);
    g.beginPath();
    const ty = yOf((Number(values.trigThreshold) + 60) / 60);
    g.moveTo(0, ty);
    g.lineTo(width, ty);
    g.stroke();
    g.setLineDash([]);

    const points = history.points;
    const n = points.length;
    if (n < 2) return;
    const xOf = (i) => width - ((n - 1 - i) * width) / (SCOPE_POINTS - 1);
    g.fillStyle = palette.level;
    g.beginPath();
    g.moveTo(xOf(0), height);
    for (let i = 0; i < n; i++) g.lineTo(xOf(i), yOf(points[i][0]));
    g.lineTo(xOf(n - 1), height);
    g.closePath();
    g.fill();

    g.strokeStyle = palette.accent;
    g.lineWidth = 2;
    g.lineJoin = "round";
    g.beginPath();
    for (let i = 0; i < n; i++) (i ? g.lineTo : g.moveTo).call(g, xOf(i), yOf(points[i][1]));
    g.stroke();
  };

  const scope = {
    history,
    addCanvas(className) {
      const canvas = el("canvas", { class: className, role: "img", "aria-label": "Trigger scope: detector level and wet gain" });
      canvases.push(canvas);
      return canvas;
    },
    push(triggerDb, gain) {
      history.push(triggerDb, gain);
      scope.requestDraw();
    },
    reset() {
      history.reset();
      scope.requestDraw();
    },
    draw() {
      const palette = currentColours();
      for (const canvas of canvases) drawCanvas(canvas, palette);
    },
    // One drawing on the next animation frame for any number of readings;
    // with nothing new, no frame is asked for at all (an idle page stays idle).
    requestDraw() {
      if (frameQueued) return;
      frameQueued = true;
      requestAnimationFrame(() => {
        frameQueued = false;
        scope.draw();
      });
    },
  };
  return scope;
}

// ===========================================================================
// 13. Header bar: preset bar, A/B, view switch with the gear
// ===========================================================================

function createPresetBar() {
  const display = el("div", { class: "preset-display digital", title: "Presets", role: "button", tabindex: "0", "aria-haspopup": "true", "aria-expanded": "false" });
  const field = el("input", { class: "preset-name digital", type: "text", spellcheck: "false", autocomplete: "off", "aria-label": "Preset name", maxlength: String(PRESET_NAME_MAX) });
  field.hidden = true;
  const prev = el("button", { class: "preset-step", type: "button", text: "‹", "aria-label": "Previous preset" });
  const next = el("button", { class: "preset-step", type: "button", text: "›", "aria-label": "Next preset" });
  const save = el("button", { class: "btn action", type: "button", text: "Save" });
  const list = el("div", { class: "preset-list" });
  list.hidden = true;
  // Asked before an existing user preset is replaced.
  const question = el("div", { class: "preset-confirm-text" });
  const replace = el("button", { class: "btn action", type: "button", text: "Replace" });
  const keep = el("button", { class: "btn action", type: "button", text: "Cancel" });
  const confirm = el("div", { class: "preset-confirm", role: "alertdialog", "aria-label": "Replace preset" },
    question, el("div", { class: "preset-confirm-actions" }, replace, keep));
  confirm.hidden = true;
  const bar = el("div", { class: "preset-bar" }, prev, display, field, next, save, list, confirm);
  Object.assign(ui, { presetBar: bar, presetDisplay: display, presetField: field, presetList: list, presetConfirm: confirm });

  let saving = false;
  let edited = false;
  let pendingName = null;

  const showQuestion = (name) => {
    pendingName = name;
    question.textContent = `"${name}" exists. Replace it with the current settings?`;
    confirm.hidden = false;
  };
  const hideQuestion = () => {
    pendingName = null;
    confirm.hidden = true;
  };
  const endSaving = () => {
    saving = false;
    hideQuestion();
    bar.classList.remove("saving");
    field.hidden = true;
    display.hidden = false;
  };
  const send = (name) => {
    endSaving();
    if (!bridge) {
      page.preset.current = name;
      renderPresets();
    } else {
      bridge.savePreset(name).then(applyPresetInfo);
    }
  };
  // Enter, or leaving the field after typing: save, ask first, or say why not.
  const commit = (stillTyping) => {
    const name = field.value.trim();
    const outcome = bridge ? saveOutcome(name, page.preset.presets) : (name ? "save" : "none");
    if (outcome === "none") endSaving();
    else if (outcome === "save") send(name);
    else if (outcome === "replace") showQuestion(name);
    else {
      showNotice({ title: "Not saved", body: `"${name}" is a factory preset. Save under another name.` });
      if (stillTyping) field.select();
      else endSaving();
    }
  };

  const openList = (open) => {
    list.hidden = !open;
    display.setAttribute("aria-expanded", String(open));
  };
  display.addEventListener("click", () => openList(list.hidden));
  display.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    openList(list.hidden);
  });
  document.addEventListener("pointerdown", (event) => {
    if (bar.contains(event.target)) return;
    openList(false);
    // A press elsewhere while the question is open answers it with no.
    if (pendingName !== null) endSaving();
  }, true);
  prev.addEventListener("click", () => stepPreset(-1));
  next.addEventListener("click", () => stepPreset(1));

  save.addEventListener("click", () => {
    saving = true;
    edited = false;
    hideQuestion();
    list.hidden = true;
    field.value = offeredSaveName(page.preset.current, page.preset.presets);
    bar.classList.add("saving");
    display.hidden = true;
    field.hidden = false;
    field.focus();
    field.select();
  });
  field.addEventListener("input", () => {
    edited = true;
    hideQuestion();
  });
  field.addEventListener("keydown", (event) => {
    event.stopPropagation();
    if (event.key === "Enter") {
      event.preventDefault();
      if (pendingName !== null) send(pendingName);
      else commit(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      if (pendingName !== null) hideQuestion();
      else endSaving();
    }
  });
  for (const type of ["keyup", "keypress"]) field.addEventListener(type, (event) => event.stopPropagation());
  // Leaving the field keeps what was typed: a typed name is saved (or asked
  // about); an untouched offer is simply closed.
  field.addEventListener("blur", () => {
    if (!saving || pendingName !== null) return;
    if (edited && field.value.trim() !== "") commit(false);
    else endSaving();
  });
  // The answers keep the field's focus, so Enter and Escape still work.
  for (const button of [replace, keep]) button.addEventListener("mousedown", (event) => event.preventDefault());
  replace.addEventListener("click", () => { if (pendingName !== null) send(pendingName); });
  keep.addEventListener("click", () => {
    hideQuestion();
    if (saving) {
      field.focus();
      field.select();
    }
  });
  return bar;
}

function stepPreset(direction) {
  const name = stepPresetName(page.preset.current, page.preset.presets, direction);
  if (name !== null) choosePreset(name);
}

export function choosePreset(name) {
  ui.presetList.hidden = true;
  if (!bridge) {
    page.preset.current = name;
    renderPresets();
    return Promise.resolve();
  }
  // A load rewrites every parameter natively: read them all back.
  return bridge.loadPreset(name).then((info) => {
    applyPresetInfo(info);
    return resyncFromPlugin();
  });
}

export function applyPresetInfo(info) {
  if (!info || typeof info !== "object") return;
  page.preset = {
    current: String(info.current ?? ""),
    presets: Array.isArray(info.presets) ? info.presets : [],
    folder: String(info.folder ?? ""),
  };
  renderPresets();
}

function renderPresets() {
  if (!ui.presetDisplay) return;
  const { current, presets } = page.preset;
  ui.presetDisplay.textContent = current || "Init";
  // A long name ends in an ellipsis; the whole of it shows on hover.
  ui.presetDisplay.title = current || "Init";
  ui.presetDisplay.setAttribute("aria-label", `Preset: ${current || "Init"}`);
  ui.presetDisplay.setAttribute("aria-expanded", String(!ui.presetList.hidden));
  const list = ui.presetList;
  list.replaceChildren();
  for (const row of presetListRows(presets)) {
    if (row.heading !== undefined) {
      list.append(el("div", { class: "preset-group", text: row.heading }));
      continue;
    }
    const entry = row.entry;
    const name = el("button", { class: "preset-entry-name", type: "button", text: entry.name });
    name.addEventListener("click", () => choosePreset(entry.name));
    const item = el("div", { class: entry.name === current ? "preset-entry current" : "preset-entry", dataset: { name: entry.name } }, name);
    if (!entry.factory) {
      const remove = el("button", { class: "preset-delete", type: "button", text: "×", title: "delete preset", "aria-label": `Delete preset ${entry.name}` });
      remove.addEventListener("click", (event) => {
        event.stopPropagation();
        bridge?.deletePreset(entry.name).then((info) => {
          // A preset that is gone is no longer what is loaded.
          const gone = info && Array.isArray(info.presets) && !info.presets.some((p) => p.name === entry.name);
          applyPresetInfo(gone && info.current === entry.name ? { ...info, current: "Init" } : info);
        });
      });
      item.append(remove);
    }
    list.append(item);
  }
}

function createABSwitch() {
  const buttons = ["A", "B"].map((letter, index) => {
    const button = el("button", { class: "btn seg-btn ab-btn", type: "button", text: letter });
    button.addEventListener("click", () => pressSlot(index));
    return button;
  });
  ui.abButtons = buttons;
  return el("div", { class: "seg ab", role: "group", "aria-label": "A/B slot" }, ...buttons);
}

export function showSlot(slot) {
  page.abSlot = slot;
  const onB = slot === 1;
  document.documentElement.classList.toggle("slot-b", onB);
  ui.abButtons?.forEach((button, index) => {
    button.classList.toggle("on", index === slot);
    button.setAttribute("aria-pressed", String(index === slot));
    button.setAttribute("aria-label", `Slot ${"AB"[index]}`);
    button.title = index === slot ? `You are on ${"AB"[index]}` : `Switch to ${"AB"[index]}`;
  });
}

// The pressed button's index is sent, never "the other one", so a lost
// message cannot put a click into the wrong slot.
export function pressSlot(index) {
  if (index === page.abSlot) return Promise.resolve();
  if (!bridge) {
    showSlot(index);
    return Promise.resolve();
  }
  return bridge.abSetSlot(index).then((answer) => {
    showSlot(typeof answer === "number" ? answer : index);
    resyncFromPlugin();
    // Some hosts apply a wholesale parameter change a moment later.
    setTimeout(resyncFromPlugin, 120);
    bridge.getPresets().then(applyPresetInfo);
  });
}

function createViewSwitch() {
  const easy = el("button", { class: "btn seg-btn", type: "button", text: "Easy" });
  const advanced = el("button", { class: "btn seg-btn", type: "button", text: "Advanced" });
  easy.addEventListener("click", () => applyMode(true));
  advanced.addEventListener("click", () => applyMode(false));
  const gear = el("button", { class: "gear", type: "button", title: "Settings", "aria-label": "Settings", "aria-expanded": "false" });
  gear.innerHTML = `<svg viewBox="0 0 24 24" aria-hidden="true"><path fill="currentColor" fill-rule="evenodd" d="${gearPath()}"/></svg>`;
  gear.addEventListener("click", () => toggleSettings());
  ui.viewButtons = { easy, advanced };
  return el("div", { class: "combo view-switch" },
    el("div", { class: "combo-label", text: "View" }),
    el("div", { class: "view-row" }, el("div", { class: "seg", role: "group", "aria-label": "View" }, easy, advanced), gear));
}

function fillHeader() {
  document.getElementById("header-controls").append(
    createPresetBar(),
    createABSwitch(),
    createZoomMenu(),
    createViewSwitch(),
    el("div", { class: "advanced-only" }, createCombo("revEngine")),
    // Wet Solo and Listen change what is heard, so they show in both views.
    labelledControl("Monitor", el("div", { class: "seg pair" },
      createToggle("wetSolo", "Wet Solo"), createToggle("detSolo", "Listen"))),
  );
  showSlot(page.abSlot);
}

// ===========================================================================
// 14. Panels and the easy view
// ===========================================================================

export function panel(title, ...children) {
  const heading = el("div", { class: "panel-head" }, el("h2", { text: title }));
  const body = el("div", { class: "panel-body" });
  for (const child of children) {
    if (!child) continue;
    if (child.classList?.contains("section-switch")) {
      // Its pressed state says the section is on; its name says which.
      child.setAttribute("aria-label", `${title} section on`);
      heading.append(child);
    } else body.append(child);
  }
  const section = el("section", { class: "panel", role: "group", "aria-label": title, dataset: { panel: title.toLowerCase().replace(/\s+/g, "-") } }, heading, body);
  return section;
}

const row = (...children) => el("div", { class: "knob-row" }, ...children);
const knobs = (...ids) => row(...ids.map((id) => createKnob(id)));

// The reverb dials, created once and moved between rows per engine.
const reverbDials = {};
let reverbArea = null;
export let reverbLayoutEngine = -1;

function createReverbArea() {
  reverbArea = el("div", { class: "reverb-dials" });
  for (const id of new Set(Object.values(REVERB_LAYOUTS).flat(2))) reverbDials[id] = createKnob(id);
  return reverbArea;
}

export function layoutReverbKnobs(engine) {
  const index = layoutEngineOf(engine);
  if (index === reverbLayoutEngine || !reverbArea) return;
  reverbLayoutEngine = index;
  reverbArea.replaceChildren(...REVERB_LAYOUTS[index].map((ids) => row(...ids.map((id) => reverbDials[id]))));
}

export const reverbDial = (id) => reverbDials[id];

function createIRBlock() {
  const select = el("select", { class: "select ir-select", "aria-label": "Impulse response" });
  select.addEventListener("change", () => {
    if (!select.value || !bridge) return;
    page.irChosen = select.value;
    bridge.loadIRByName(select.value).then(applyIRInfo);
  });
  const action = (text, run) => {
    const button = el("button", { class: "btn action", type: "button", text });
    button.addEventListener("click", () => { if (bridge) run(); });
    return button;
  };
  const actions = el("div", { class: "ir-actions" },
    action("Load file", () => bridge.browseIR().then(applyIRInfo)),
    action("Open folder", () => bridge.revealIRFolder()),
    action("Clear", () => bridge.clearIR().then(applyIRInfo)),
    createToggle("irReverse", "Reverse"));
  const warning = el("div", { class: "engine-warning", text: "Load an impulse response to hear the reverb." });
  warning.hidden = true;
  const hint = el("div", { class: "hint path ir-folder" });
  const block = el("div", { class: "ir-block" }, select, actions, warning, hint);
  Object.assign(ui, { irBlock: block, irSelect: select, engineWarning: warning, irHint: hint });
  renderIR();
  return block;
}

export function applyIRInfo(info) {
  if (!info || typeof info !== "object") return;
  page.ir = {
    hasIR: Boolean(info.hasIR),
    name: String(info.name ?? ""),
    available: Array.isArray(info.available) ? info.available.map(String) : [],
    folder: String(info.folder ?? ""),
  };
  renderIR();
  refreshConditionalStates();
}

function renderIR() {
  if (!ui.irSelect) return;
  ui.irSelect.replaceChildren(...irOptions(page.ir, page.irChosen).map((o) => {
    const option = el("option", { value: o.value, text: o.text });
    option.selected = Boolean(o.selected);
    return option;
  }));
  // The folder's path keeps its end visible; the marks keep a leading "/"
  // where it belongs in right-to-left overflow.
  ui.irHint.textContent = page.ir.folder ? `\u200e${page.ir.folder}\u200e` : "drop a .wav / .aiff anywhere on the plugin";
  ui.irHint.title = page.ir.folder;
}

// The decorative screen. The web view on Linux refuses the video when its
// player reads it from the resource provider ("source not supported") but
// plays the same bytes from a blob, so the file is fetched once and shown
// from a blob everywhere; should the fetch fail, the plain address remains.
const VIDEO_SOURCE = "img/raster.mp4";

function createVideoScreen() {
  const video = el("video", { loop: "", muted: "", playsinline: "", preload: "auto", "aria-hidden": "true" });
  video.muted = true;
  video.loop = true;
  ui.video = video;
  fetch(VIDEO_SOURCE)
    .then((response) => (response.ok ? response.blob() : Promise.reject(new Error(String(response.status)))))
    .then((blob) => URL.createObjectURL(blob.type ? blob : new Blob([blob], { type: "video/mp4" })))
    .catch(() => VIDEO_SOURCE)
    .then((source) => {
      video.src = source;
      updateVideo();
    });
  // Where a looping player stops at the end anyway, it starts again.
  video.addEventListener("ended", () => {
    video.currentTime = 0;
    updateVideo();
  });
  reducedMotion()?.addEventListener?.("change", updateVideo);
  return el("div", { class: "video-screen" }, video);
}

const reducedMotion = () => (typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null);

// Plays only where it is seen and wanted: paused in the easy view and while
// the host hides the window (no frames decoded for a panel nobody sees) and
// while the desktop asks for reduced motion. A refused playback is ignored.
export function updateVideo() {
  const video = ui.video;
  if (!video) return;
  if (page.easyMode || !page.windowShown || reducedMotion()?.matches || !video.getAttribute("src")) video.pause();
  else video.play()?.catch?.(() => {});
}

function buildPanels(scope, eqGraph) {
  const grid = document.getElementById("grid");
  const panels = {
    trigger: panel("Trigger", createSectionSwitch("trigOn"),
      el("div", { class: "combo-row" }, createCombo("trigSource"), createCombo("trigMode"), createCombo("gateShape")),
      scope.addCanvas("scope"),
      knobs("trigThreshold", "trigDepth", "trigAttack", "trigHold"),
      knobs("trigRelease", "trigLookahead", "detectHP", "detectLP")),
    reverb: panel("Reverb", createSectionSwitch("revOn"),
      el("div", { class: "combo-row" }, createToggle("revFreeze", "Freeze"), createToggle("revPreSync", "Pre-delay Sync"), createCombo("revPreDiv")),
      createReverbArea(),
      createIRBlock()),
    shimmer: panel("Shimmer", createSectionSwitch("shimOn"),
      row(createCombo("shimmerInterval"), createKnob("shimmerAmount"), createKnob("shimmerFeedback"))),
    delay: panel("Delay", createSectionSwitch("dlyOn"),
      el("div", { class: "combo-row" }, createCombo("dlyDivision"), createCombo("dlyDivisionR"), createToggle("dlySync", "Sync"), createToggle("dlyPingPong", "Ping-Pong")),
      knobs("dlyLevel", "dlyTime", "dlyTimeR"),
      knobs("dlyFeedback", "dlyLowCut", "dlyHighCut")),
    eq: panel("Wet EQ", createSectionSwitch("eqOn"), eqGraph),
    output: panel("Output", createSectionSwitch("outOn"),
      row(createKnob("mix"), createKnob("wetLevel"), createKnob("outGain"), el("div", { class: "routing-beside" }, createCombo("routing"))),
      createVideoScreen()),
  };
  grid.append(panels.trigger, panels.reverb, panels.shimmer, panels.delay, panels.eq, panels.output);
  ui.panels = panels;
  preShadePanels(Object.values(panels));
  // Section switches were made before their panels: mark bypassed panels now.
  for (const id of ["trigOn", "revOn", "shimOn", "dlyOn", "eqOn", "outOn"]) updateControls(id, values[id]);
}

// Each big dial carries its section's switch above it: a section switched
// off greys its dial, and the switch turns it back on from here.
const EASY_DIALS = [
  ["revLevel", "Reverb", "revOn"], ["dlyLevel", "Delay", "dlyOn"],
  ["trigDepth", "Duck", "trigOn"], ["wetLevel", "Wet Level", "outOn"],
];

function buildEasyView(scope) {
  const dials = EASY_DIALS.map(([id, label, section]) => el("div", { class: "easy-dial" },
    createSectionSwitch(section, { label: `${label}: section on or off` }),
    createKnob(id, { big: true, label })));
  const easy = document.getElementById("easy");
  easy.setAttribute("aria-label", "Easy view");
  easy.append(el("div", { class: "easy-dials", role: "group", "aria-label": "Main dials" }, ...dials), scope.addCanvas("scope"));
}

// ===========================================================================
// 15. Conditional rules and the two views
// ===========================================================================

export function refreshConditionalStates() {
  if (!page.built) return;
  const states = conditionalStates(values, { hasIR: page.ir.hasIR, easyMode: page.easyMode });
  for (const [id, dimmed] of Object.entries(states.dimmed)) setDimmed(id, dimmed, states.reasons[id]);
  for (const [id, text] of Object.entries(states.labels)) relabel(id, text);
  layoutReverbKnobs(states.engine);
  ui.panels.shimmer.classList.toggle("bypassed", states.shimmerBypassed);
  ui.irBlock.hidden = !states.irBlockShown;
  ui.engineWarning.hidden = !states.engineWarning;
}

export function applyMode(easy, push = true) {
  page.easyMode = Boolean(easy);
  document.body.classList.toggle("easy-mode", page.easyMode);
  ui.viewButtons.easy.classList.toggle("on", page.easyMode);
  ui.viewButtons.advanced.classList.toggle("on", !page.easyMode);
  ui.viewButtons.easy.setAttribute("aria-pressed", String(page.easyMode));
  ui.viewButtons.advanced.setAttribute("aria-pressed", String(!page.easyMode));
  if (push && bridge) bridge.setEasyMode(page.easyMode);
  redrawEQ();
  refreshConditionalStates();
  updateVideo();
}

function showVersion(version) {
  if (!version) return;
  page.versionText = `v${version}`;
  document.getElementById("version").textContent = page.versionText;
}

// ===========================================================================
// 16. EQ graph: drawing and node gestures
// ===========================================================================

const EQ_BAND_NAMES = { low: "Low", lowMid: "Low-mid", hiMid: "High-mid", high: "High" };
// Drawing units of vertical travel for half a decibel.
const EQ_KEY_DY = ((VIEW_H / 2 - PLOT_MARGIN) / DB_RANGE) * 0.5;

// Half a node's dot with its outline, in pixels: how far its centre keeps
// from the plot's edges.
const EQ_NODE_REACH = 11;

const eq = { root: null, svg: null, curve: null, fill: null, nodes: [], readout: null, queued: false, dragging: null };

function svgEl(tag, attributes = {}, text) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function drawEQGrid(group) {
  for (const f of [50, 100, 200, 500, 1000, 2000, 5000, 10000]) {
    const x = eqX(f).toFixed(1);
    group.append(svgEl("line", { class: "eq-grid", x1: x, x2: x, y1: 0, y2: VIEW_H }));
  }
  for (const f of [100, 1000, 10000])
    group.append(svgEl("text", { class: "eq-freq-label", x: (eqX(f) + 5).toFixed(1), y: VIEW_H - 6 }, f < 1000 ? String(f) : `${f / 1000}k`));
  for (const db of [-12, -6, 0, 6, 12]) {
    const y = eqY(db).toFixed(1);
    group.append(svgEl("line", { class: db === 0 ? "eq-grid eq-zero" : "eq-grid", x1: 0, x2: VIEW_W, y1: y, y2: y }));
  }
  for (const db of [24, 12, 0, -12, -24])
    group.append(svgEl("text", { class: "eq-level-label", x: 5, y: (eqY(db) + (db > 0 ? 12 : -5)).toFixed(1) }, db > 0 ? `+${db}` : String(db)));
}

function showBand(band) {
  eq.readout.textContent = describeBand(band, values);
}

function createEQNode(band) {
  const node = el("div", {
    class: "eq-node", dataset: { band: band.key }, role: "slider", tabindex: "0",
    "aria-label": `${EQ_BAND_NAMES[band.key]} band`,
  }, el("span", { class: "eq-node-dot", "aria-hidden": "true" }, el("span", { class: "eq-node-text", text: band.text })));
  // Keys on a focused node: left and right move the frequency by a hundredth
  // of the axis, up and down the gain by half a decibel (the resonance on a
  // pass filter); Shift for a quarter of that.
  node.addEventListener("keydown", (event) => {
    const moves = { ArrowLeft: [-10, 0], ArrowRight: [10, 0], ArrowUp: [0, -EQ_KEY_DY], ArrowDown: [0, EQ_KEY_DY] };
    if (!(event.key in moves) || node.closest(".bypassed > .panel-body")) return;
    event.preventDefault();
    event.stopPropagation();
    const [dx, dy] = moves[event.key];
    const changes = dragBandValues(band, values, dx, dy, VIEW_W, VIEW_H, event.shiftKey);
    for (const [id, value] of Object.entries(changes)) setValue(id, value);
    showBand(band);
  });
  node.style.setProperty("--band-colour", `var(--eq-band-${EQ_BANDS.indexOf(band) + 1})`);
  let last = null;
  node.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    capturePointer(node, event.pointerId);
    last = { x: event.clientX, y: event.clientY };
    eq.dragging = band;
    node.classList.add("active");
    showBand(band);
  });
  node.addEventListener("pointermove", (event) => {
    if (!last) return;
    const box = eq.svg.getBoundingClientRect();
    const dx = event.clientX - last.x, dy = event.clientY - last.y;
    const changes = dragBandValues(band, values, dx, dy, box.width, box.height, event.shiftKey);
    if (!changes) return;
    last = { x: event.clientX, y: event.clientY };
    for (const [id, value] of Object.entries(changes)) setValue(id, value);
    showBand(band);
  });
  const end = (event) => {
    if (!last) return;
    last = null;
    eq.dragging = null;
    releasePointer(node, event.pointerId);
    node.classList.remove("active");
    for (const other of eq.nodes) other.classList.toggle("behind", other === node);
  };
  node.addEventListener("pointerup", end);
  node.addEventListener("pointercancel", end);
  node.addEventListener("dblclick", (event) => {
    event.stopPropagation();
    if (isPassBand(band, values)) setValue(band.q, PARAMS[band.q].default);
    else setValue(band.gain, PARAMS[band.gain].default);
    showBand(band);
  });
  node.addEventListener("wheel", (event) => {
    event.preventDefault();
    const qp = PARAMS[band.q];
    const notches = wheelNotches(event);
    if (notches === 0) return;
    const step = (event.shiftKey ? 0.005 : 0.03) * notches;
    setValue(band.q, fromPosition(qp, clamp(toPosition(qp, Number(values[band.q])) + step, 0, 1)));
    showBand(band);
  }, { passive: false });
  node.addEventListener("pointerenter", () => showBand(band));
  node.addEventListener("pointerleave", () => { if (!eq.dragging) eq.readout.textContent = ""; });
  return node;
}

export function createEQGraph() {
  eq.svg = svgEl("svg", { class: "eq-plot", viewBox: `0 0 ${VIEW_W} ${VIEW_H}`, preserveAspectRatio: "none" });
  const grid = svgEl("g", { class: "eq-grid-group" });
  drawEQGrid(grid);
  eq.fill = svgEl("path", { class: "eq-fill" });
  eq.curve = svgEl("path", { class: "eq-curve" });
  eq.svg.append(grid, eq.fill, eq.curve);
  eq.nodes = EQ_BANDS.map(createEQNode);
  const plot = el("div", { class: "eq-plot-box" }, eq.svg, ...eq.nodes);
  eq.readout = el("div", { class: "eq-readout" });
  const choices = el("div", { class: "eq-choices" },
    createCombo("eqLowType"), createCombo("eqLowSlope"), createCombo("eqHighType"), createCombo("eqHighSlope"));
  const hint = el("div", { class: "hint eq-hint", text: "drag to move  ·  scroll for Q  ·  on a pass filter, drag up for resonance  ·  double-click resets  ·  shift for fine" });
  eq.root = el("div", { class: "eq-graph" }, plot, el("div", { class: "eq-below" }, eq.readout, choices, hint));
  hooks.queueEQRedraw = queueEQRedraw;
  hooks.redrawEQ = redrawEQ;
  return eq.root;
}

export function redrawEQ() {
  if (!eq.root) return;
  const picture = eqPicture(values, page.sampleRate);
  eq.curve.setAttribute("d", picture.curve);
  eq.fill.setAttribute("d", picture.fill);
  picture.nodes.forEach((n, i) => {
    const node = eq.nodes[i];
    // A node at the end of a range stays whole inside the plot.
    node.style.left = `clamp(${EQ_NODE_REACH}px, ${n.x / 10}%, calc(100% - ${EQ_NODE_REACH}px))`;
    node.style.top = `clamp(${EQ_NODE_REACH}px, ${(n.y / VIEW_H) * 100}%, calc(100% - ${EQ_NODE_REACH}px))`;
    node.classList.toggle("two-letters", n.text.length > 1);
    const band = EQ_BANDS[i];
    const level = n.pass ? band.q : band.gain;
    node.setAttribute("aria-valuemin", String(PARAMS[level].min));
    node.setAttribute("aria-valuemax", String(PARAMS[level].max));
    node.setAttribute("aria-valuenow", String(Number(values[level])));
    node.setAttribute("aria-valuetext", describeBand(band, values).replace(/ {3}/g, ", "));
    node.dataset.x = String(n.x);
    node.dataset.y = String(n.y);
    node.classList.toggle("pass", n.pass);
    node.querySelector(".eq-node-text").textContent = n.text;
  });
  eq.root.classList.toggle("eq-off", !isOn(values.eqOn));
}

// Any number of changes within a frame cost one redraw.
export function queueEQRedraw() {
  if (eq.queued) return;
  eq.queued = true;
  requestAnimationFrame(() => {
    eq.queued = false;
    redrawEQ();
  });
}

// ===========================================================================
// 17. Notices, the update notice and the settings panel
// ===========================================================================

let currentNotice = null;

// Notices and the settings layer live above the drop overlay: the stage is
// scaled with a transform, which makes it one stacking context below the
// overlay whatever its children's levels.
const popupLayer = () => document.getElementById("stage-top") ?? document.getElementById("stage");

export function showNotice({ title, body, dismissable = false, hold = 5000 }) {
  currentNotice?.close();
  const box = el("div", { class: dismissable ? "notice dismissable" : "notice" },
    el("div", { class: "notice-title", text: title }),
    el("div", { class: "notice-body" }, ...(Array.isArray(body) ? body : [body])));
  if (dismissable) box.append(el("div", { class: "notice-dismiss", text: "click to dismiss" }));
  popupLayer().append(box);
  requestAnimationFrame(() => box.classList.add("shown"));
  const notice = {
    box,
    close() {
      if (currentNotice === notice) currentNotice = null;
      box.classList.remove("shown");
      setTimeout(() => box.remove(), 400);
    },
  };
  if (dismissable) box.addEventListener("click", () => notice.close());
  if (hold > 0) setTimeout(() => notice.close(), hold);
  currentNotice = notice;
  return notice;
}

// "your account" is a button, not a document link, so a click never takes
// the web view away from the page.
function accountLink() {
  const link = el("button", { class: "site-link", type: "button", text: "your account" });
  link.addEventListener("click", (event) => {
    event.stopPropagation();
    bridge?.openAccountPage();
  });
  return link;
}

export function noteUpdate(view) {
  if (!view || page.updateShown) return;
  const update = String(view.update ?? "");
  if (!update) return;
  page.updateShown = true;
  page.update = update;
  const running = page.versionText ? page.versionText.replace(/^v/, "") : "this version";
  showNotice({
    title: `HALCYNE ${update} is available`,
    body: [`You are running ${running}. Download the new one from `, accountLink()],
    dismissable: true,
    hold: 0,
  });
  renderSettings();
}

function checkForUpdateNotice() {
  bridge?.getViewState().then(noteUpdate).catch(() => {});
}

function createSettings() {
  const checkbox = el("input", { type: "checkbox" });
  checkbox.checked = true;
  checkbox.addEventListener("change", () => {
    page.updateCheck = checkbox.checked;
    bridge?.setUpdateCheck(checkbox.checked);
  });
  const updateLine = el("div", { class: "settings-update" });
  const close = el("button", { class: "btn action", type: "button", text: "Close" });
  const box = el("div", { class: "settings-panel", role: "dialog", "aria-label": "Settings" },
    el("div", { class: "settings-title", text: "Settings" }),
    el("label", { class: "settings-row" }, checkbox, el("span", { text: "Tell me when a new version is available" })),
    el("div", { class: "hint", text: "Off means the plug-in never contacts the internet on its own." }),
    updateLine,
    el("div", { class: "settings-actions" }, close));
  const layer = el("div", { class: "settings-layer" }, box);
  layer.hidden = true;
  close.addEventListener("click", () => { layer.hidden = true; });
  layer.addEventListener("pointerdown", (event) => { if (event.target === layer) layer.hidden = true; });
  Object.assign(ui, { settingsLayer: layer, updateCheckbox: checkbox, updateLine });
  renderSettings();
  return layer;
}

function renderSettings() {
  if (!ui.settingsLayer) return;
  ui.updateCheckbox.checked = page.updateCheck;
  ui.updateLine.hidden = !page.update;
  ui.updateLine.replaceChildren(...(page.update
    ? [`Version ${page.update} is available - download it from `, accountLink()]
    : []));
}

export function toggleSettings() {
  const layer = ui.settingsLayer;
  layer.hidden = !layer.hidden;
  document.querySelector(".gear")?.setAttribute("aria-expanded", String(!layer.hidden));
  if (layer.hidden) return;
  renderSettings();
  // The background check usually answers after the page first asked.
  bridge?.getViewState().then((view) => {
    if (!view) return;
    page.update = String(view.update ?? "");
    page.updateCheck = view.updateCheck !== false;
    renderSettings();
  });
}

// ===========================================================================
// 18. Dropping a file anywhere: overlay and chunked upload
// ===========================================================================

// Uploads run one after another: a second drop waits for the first, so
// their slices never mix.
let uploadQueue = Promise.resolve();

export function uploadFile(file) {
  if (!bridge || !file) return uploadQueue;
  uploadQueue = uploadQueue.then(async () => {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      applyIRInfo(await uploadBytes(bridge, file.name, bytes));
    } catch {
      // A failed call ends the upload; the page shows what the processor reports.
    }
  });
  return uploadQueue;
}

function installDropTarget() {
  const overlay = document.getElementById("drop-overlay");
  let depth = 0;
  document.addEventListener("dragenter", (event) => {
    event.preventDefault();
    if (++depth === 1) overlay.classList.add("visible");
  });
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("dragleave", (event) => {
    event.preventDefault();
    if (--depth <= 0) {
      depth = 0;
      overlay.classList.remove("visible");
    }
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    depth = 0;
    overlay.classList.remove("visible");
    const file = event.dataTransfer?.files?.[0];
    if (file) uploadFile(file);
  });
}

// ===========================================================================
// 19. Keyboard hand-back: after every interaction the host gets its keys
//     back, unless a text field or a drop-down list has the focus.
// ===========================================================================

function wantsKeys(element) {
  if (!element) return false;
  // A control reached with the keyboard (Tab) keeps the keys it is used with;
  // after pointer use nothing is focus-visible and the host gets them back.
  if (element !== document.body && element.matches?.(":focus-visible")) return true;
  if (element.tagName === "SELECT" || element.tagName === "TEXTAREA") return true;
  return element.tagName === "INPUT" && !["checkbox", "radio", "button", "range"].includes(element.type);
}

export function handKeyboardBack() {
  if (bridge && !wantsKeys(document.activeElement)) bridge.releaseKeyboardFocus();
}

function installKeyboardHandBack() {
  if (!bridge) return;
  // A tick later, so a click that focuses a field has done so.
  const soon = () => setTimeout(handKeyboardBack, 0);
  document.addEventListener("pointerup", soon, true);
  document.addEventListener("pointercancel", soon, true);
  window.addEventListener("focus", handKeyboardBack);
  document.addEventListener("focusout", (event) => { if (wantsKeys(event.target)) soon(); });
  // A drop-down list needs the keys only while it is being chosen from: once
  // the choice is made it lets go, and the focus-out above hands the keys
  // back, so the host's transport key reaches the host, not the list.
  document.addEventListener("change", (event) => {
    if (event.target instanceof HTMLSelectElement) event.target.blur();
  });
  handKeyboardBack();
}

// ===========================================================================
// 20. Page assembly, start-up reading and meters
// ===========================================================================

let scope = null;

// The page's scope, for tests that look at its readings.
export const meterScope = () => scope;

export function build() {
  fillDefaults();
  scope = createScope();
  fillHeader();
  if (!bridge) applyPresetInfo(SAMPLE_PRESETS);
  buildEasyView(scope);
  const eqGraph = createEQGraph();
  buildPanels(scope, eqGraph);
  popupLayer().append(createSettings());
  setTimeout(checkForUpdateNotice, 2500);
  setTimeout(checkForUpdateNotice, 9000);
  installDropTarget();
  applyStageScale();
  window.addEventListener("resize", applyStageScale);
  page.built = true;
  hooks.refreshConditionalStates = refreshConditionalStates;
  hooks.applyIRInfo = applyIRInfo;
  applyMode(true, false);
  redrawEQ();
  refreshConditionalStates();
  return scope;
}

export function applyViewState(view) {
  if (!view || typeof view !== "object") return;
  if (Number(view.sampleRate) > 0) page.sampleRate = Number(view.sampleRate);
  if (typeof view.abSlot === "number") showSlot(view.abSlot);
  page.update = String(view.update ?? "");
  page.updateCheck = view.updateCheck !== false;
  renderSettings();
  if (view.version) {
    showVersion(String(view.version));
  }
  setDesignSize(view.designWidth, view.designHeight);
  showZoomPercent(view.scalePercent);
  applyStageScale();
  applyMode(Boolean(view.easyMode), false);
  redrawEQ();
}

export function syncFromPlugin() {
  if (!bridge) return Promise.resolve();
  return Promise.all([
    bridge.getViewState().then(applyViewState),
    bridge.getPresets().then(applyPresetInfo),
    resyncFromPlugin(),
  ]);
}

// Whether anybody can see the page: the document is not hidden and the host
// shows the plug-in window (the editor tells the page when it hides it, which
// the web view itself does not notice).
export const pageSeen = () => !document.hidden && page.windowShown;

export function startMeters(theScope) {
  let t = 0;
  let waiting = false;
  let poll = null;
  const tick = () => {
    if (!bridge) {
      t += 0.033;
      const reading = simulatedReading(t);
      theScope.push(reading.trigger, reading.gain);
      return;
    }
    // Polling, not queueing: a busy message thread slows the picture down.
    if (waiting) return;
    waiting = true;
    bridge.getMeters().then((m) => {
      waiting = false;
      if (m && pageSeen()) theScope.push(Number(m.trigger), Number(m.gain));
    }, () => { waiting = false; });
  };
  // An unseen page neither polls nor draws: its timer stops altogether.
  const follow = () => {
    if (pageSeen() && poll === null) {
      theScope.reset();
      poll = setInterval(tick, 33);
    } else if (!pageSeen() && poll !== null) {
      clearInterval(poll);
      poll = null;
    }
  };
  document.addEventListener("visibilitychange", follow);
  bridge?.onWindowShown?.((shown) => {
    page.windowShown = shown;
    follow();
    updateVideo();
  });
  follow();
  // Every reading asks for a drawing on the next animation frame.
  theScope.requestDraw();
}

// ===========================================================================
// 21. Start-up (browser only)
// ===========================================================================

// Script errors after start, for the end-to-end checks.
export const scriptErrors = [];

function start() {
  window.addEventListener("error", (event) => scriptErrors.push(String(event.message)));
  window.addEventListener("unhandledrejection", (event) => scriptErrors.push(String(event.reason)));
  const theScope = build();
  syncFromPlugin();
  startMeters(theScope);
  installKeyboardHandBack();
  document.body.dataset.ready = "true";
}

if (typeof document !== "undefined" && document.getElementById("stage")) start();
