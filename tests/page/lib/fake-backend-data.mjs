// What the fake backend announces and answers, read from the native sources
// so that the fake registers exactly what the plug-in registers: relay names
// (Source/NativeFunctions.h), native function names in registration order
// (Source/NativeFunctions.cpp) and each parameter's range, default and choices
// (Source/ParameterLayout.cpp).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { repoRoot } from "./paths.mjs";

const source = (name) => readFileSync(join(repoRoot, "Source", name), "utf8");

function idArray(text, name) {
  const match = new RegExp(`${name}\\s*\\{([^}]*)\\}`).exec(text);
  if (!match) throw new Error(`${name} not found in the native sources`);
  return [...match[1].matchAll(/"([A-Za-z0-9]+)"/g)].map((m) => m[1]);
}

const header = source("NativeFunctions.h");
export const SLIDER_PARAMS = idArray(header, "sliderParameterIds");
export const COMBO_PARAMS = idArray(header, "comboParameterIds");
export const TOGGLE_PARAMS = idArray(header, "toggleParameterIds");

export const NATIVE_FUNCTIONS = [...source("NativeFunctions.cpp").matchAll(/functions\.push_back \(\{ "([A-Za-z]+)"/g)]
  .map((m) => m[1]);

// The processor's parameter table, parsed from the layout's add* calls.
function parseLayout(text) {
  const lists = {};
  const noteDivisions = /divisions\s*\{([^}]*)\}/.exec(text);
  const slopes = /slopes\s*\{([^}]*)\}/.exec(text);
  const labels = (body) => [...body.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
  lists["noteDivisions()"] = labels(noteDivisions[1]);
  lists.slopes = labels(slopes[1]);

  const floats = {};
  for (const m of text.matchAll(/addFloat \(p, "(\w+)", "[^"]*", ([-\d.]+)f, ([-\d.]+)f, ([-\d.]+)f, ([-\d.]+)f/g))
    floats[m[1]] = { min: Number(m[2]), max: Number(m[3]), default: Number(m[4]), skew: Number(m[5]) };
  const choices = {};
  for (const m of text.matchAll(/addChoice \(p, "(\w+)", "[^"]*", (\{[^}]*\}|[\w()]+), (\d+)\)/g))
    choices[m[1]] = { labels: m[2].startsWith("{") ? labels(m[2]) : lists[m[2]], default: Number(m[3]) };
  const toggles = {};
  for (const m of text.matchAll(/addBool \(p, "(\w+)", "[^"]*", (true|false)\)/g)) toggles[m[1]] = m[2] === "true";
  return { floats, choices, toggles };
}

export const LAYOUT = parseLayout(source("ParameterLayout.cpp"));

export const COMBO_CHOICES = Object.fromEntries(COMBO_PARAMS.map((id) => [id, LAYOUT.choices[id].labels]));

// Slider relay answers as the plug-in gives them: the range and the default.
export const SLIDER_PROPERTIES = Object.fromEntries(SLIDER_PARAMS.map((id) => {
  const f = LAYOUT.floats[id];
  return [id, { start: f.min, end: f.max, skew: f.skew, value: f.default }];
}));

export const DEFAULT_VALUES = {
  ...Object.fromEntries(SLIDER_PARAMS.map((id) => [id, LAYOUT.floats[id].default])),
  ...Object.fromEntries(COMBO_PARAMS.map((id) => [id, LAYOUT.choices[id].default])),
  ...Object.fromEntries(TOGGLE_PARAMS.map((id) => [id, LAYOUT.toggles[id]])),
};

const DEFAULT_VALUES_JSON = JSON.stringify(DEFAULT_VALUES);

// Default answers of the 21 native functions: a freshly opened plug-in with
// no impulse response and no presets. Each is serialised into the page, so it
// may use only its arguments and page globals.
const irInfo = () => ({ hasIR: false, name: "", available: [], folder: "/tmp/halcyne-test/Impulse Responses" });
const listing = () => ({ current: "", presets: [], folder: "/tmp/halcyne-test/Presets" });

export const defaultAnswers = {
  getMeters: () => ({ trigger: -100, gain: 1, wet: -100 }),
  getAllParams: new Function(`return () => (${DEFAULT_VALUES_JSON});`)(),
  getIRInfo: irInfo,
  getViewState: () => ({ easyMode: true, version: "0.4.38", scalePercent: 100, designWidth: 1220, designHeight: 1008, sampleRate: 44100, abSlot: 0, updateCheck: true, update: "" }),
  setEditorScale: () => undefined,
  releaseKeyboardFocus: () => undefined,
  openAccountPage: () => undefined,
  abSetSlot: (slot) => (slot > 0 ? 1 : 0),
  setUpdateCheck: (on) => Boolean(on),
  setEasyMode: () => undefined,
  browseIR: irInfo,
  clearIR: irInfo,
  loadIRByName: irInfo,
  revealIRFolder: () => undefined,
  getPresets: listing,
  loadPreset: listing,
  savePreset: listing,
  deletePreset: listing,
  irBegin: () => true,
  irChunk: () => true,
  irCommit: irInfo,
};
