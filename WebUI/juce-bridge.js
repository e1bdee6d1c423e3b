// The page's one way to the plug-in. Parameters are written through the
// framework's relay states (one per parameter, by identifier); everything else
// goes through named native functions. The rest of the page never touches the
// web view's interop object itself.
//
// Opened from a plain web server (no plug-in behind it), createBridge()
// returns null and every caller falls back to local behaviour.
import * as Juce from "./juce/index.js";

// ---------------------------------------------------------------------------
// Parameter lists: each identifier is a relay name on the native side, and
// each choice list is in the order of the parameter's own choices.
// ---------------------------------------------------------------------------

export const SLIDER_PARAMS = Object.freeze([
  "trigThreshold", "trigDepth", "trigAttack", "trigHold", "trigRelease", "trigLookahead",
  "detectHP", "detectLP",
  "revSize", "revDecay", "revPredelay", "revDamping", "revModDepth", "revLowCut", "revHighCut",
  "revWidth", "revAir",
  "hallDiffusion", "hallBassMult", "hallCrossover", "hallEarly",
  "irLength", "shimmerAmount", "shimmerFeedback",
  "dlyTime", "dlyTimeR", "dlyFeedback", "dlyLowCut", "dlyHighCut",
  "revLevel", "dlyLevel",
  "eqLowFreq", "eqLowGain", "eqLowQ",
  "eqLowMidFreq", "eqLowMidGain", "eqLowMidQ",
  "eqHiMidFreq", "eqHiMidGain", "eqHiMidQ",
  "eqHighFreq", "eqHighGain", "eqHighQ",
  "mix", "wetLevel", "outGain",
]);

const NOTE_DIVISIONS = Object.freeze([
  "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/4.", "1/8.", "1/16.", "1/4T", "1/8T", "1/16T",
]);

export const COMBO_CHOICES = Object.freeze({
  trigSource: ["Internal", "Sidechain"],
  trigMode: ["Duck", "Gate", "Inverse"],
  gateShape: ["Follow", "Trigger"],
  revEngine: ["Hall", "FDN", "Convolution"],
  revPreDiv: [...NOTE_DIVISIONS],
  shimmerInterval: ["+12", "+7", "+24", "-12", "+12/+19"],
  dlyDivision: [...NOTE_DIVISIONS],
  dlyDivisionR: [...NOTE_DIVISIONS],
  routing: ["Parallel", "Reverb > Delay", "Delay > Reverb"],
  eqLowType: ["Shelf", "High Pass"],
  eqLowSlope: ["12", "24", "36", "48"],
  eqHighType: ["Shelf", "Low Pass"],
  eqHighSlope: ["12", "24", "36", "48"],
});

export const TOGGLE_PARAMS = Object.freeze([
  "trigOn", "revOn", "dlyOn", "shimOn", "outOn", "revPreSync", "revFreeze",
  "dlySync", "dlyPingPong", "irReverse", "eqOn", "wetSolo", "detSolo",
]);

// Native functions forwarded as they are: those that take nothing send
// nothing (so a handler's event object never travels along), the others send
// their one argument unchanged. The two switches are coerced to booleans.
const NO_ARGUMENT = Object.freeze([
  "getAllParams", "getMeters", "getIRInfo", "revealIRFolder", "getPresets", "getViewState",
  "releaseKeyboardFocus", "openAccountPage", "browseIR", "clearIR", "irBegin",
]);
const ONE_ARGUMENT = Object.freeze([
  "loadIRByName", "loadPreset", "savePreset", "deletePreset", "setEditorScale", "abSetSlot",
  "irCommit",
]);
// A slice of an upload travels with its offset in the file, when given.
const UP_TO_TWO_ARGUMENTS = Object.freeze(["irChunk"]);
const BOOLEAN_ARGUMENT = Object.freeze(["setEasyMode", "setUpdateCheck"]);

export const NATIVE_FUNCTIONS = Object.freeze([...NO_ARGUMENT, ...ONE_ARGUMENT, ...UP_TO_TWO_ARGUMENTS, ...BOOLEAN_ARGUMENT]);

// ---------------------------------------------------------------------------
// Backend detection
// ---------------------------------------------------------------------------

// The interop helper installs a stand-by `window.__JUCE__` whenever none
// exists, and calls through it never settle; only a real backend announces
// its platform.
function hasNativeBackend() {
  const juce = typeof window !== "undefined" ? window.__JUCE__ : undefined;
  const platform = juce && juce.initialisationData ? juce.initialisationData.__juce__platform : undefined;
  return Array.isArray(platform) && platform.length > 0;
}

// ---------------------------------------------------------------------------
// Writing one parameter
// ---------------------------------------------------------------------------

const clamp01 = (x) => Math.min(1, Math.max(0, x));

// The relay's range rule, used only when the caller has no position of its
// own: the relay's properties are placeholders until the native side answers.
function positionFromRelayRange(state, value) {
  const { start, end, skew } = state.properties;
  const proportion = clamp01((Number(value) - start) / (end - start));
  return Math.pow(proportion, skew);
}

function pushThrough(states, name, value, normalised) {
  const slider = states.sliders.get(name);
  if (slider) {
    const position = typeof normalised === "number" ? clamp01(normalised) : positionFromRelayRange(slider, value);
    if (Number.isFinite(position)) slider.setNormalisedValue(position);
    return;
  }
  const combo = states.combos.get(name);
  if (combo) {
    // An unknown label selects nothing rather than a wrong choice.
    const index = typeof value === "number" ? value : COMBO_CHOICES[name].indexOf(String(value));
    if (index >= 0) combo.setChoiceIndex(index);
    return;
  }
  const toggle = states.toggles.get(name);
  if (toggle) toggle.setValue(Boolean(value));
}

// ---------------------------------------------------------------------------
// The bridge
// ---------------------------------------------------------------------------

export function createBridge() {
  if (!hasNativeBackend()) return null;

  const states = {
    sliders: new Map(SLIDER_PARAMS.map((id) => [id, Juce.getSliderState(id)])),
    combos: new Map(Object.keys(COMBO_CHOICES).map((id) => [id, Juce.getComboBoxState(id)])),
    toggles: new Map(TOGGLE_PARAMS.map((id) => [id, Juce.getToggleState(id)])),
  };

  const bridge = {
    pushParam(name, value, normalised) {
      pushThrough(states, name, value, normalised);
    },
    // The editor's news that the host hid or showed the plug-in window.
    onWindowShown(listener) {
      window.__JUCE__.backend.addEventListener("windowShown", (event) => listener(Boolean(event && event.shown)));
    },
  };

  for (const name of NO_ARGUMENT) {
    const call = Juce.getNativeFunction(name);
    bridge[name] = () => call();
  }
  for (const name of ONE_ARGUMENT) {
    const call = Juce.getNativeFunction(name);
    bridge[name] = (argument) => call(argument);
  }
  for (const name of UP_TO_TWO_ARGUMENTS) {
    const call = Juce.getNativeFunction(name);
    bridge[name] = (...args) => call(...args.slice(0, 2));
  }
  for (const name of BOOLEAN_ARGUMENT) {
    const call = Juce.getNativeFunction(name);
    bridge[name] = (on) => call(Boolean(on));
  }

  return bridge;
}
