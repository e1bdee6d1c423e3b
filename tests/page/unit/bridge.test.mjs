// The bridge module: backend detection, parameter writes as the framework's
// relay events, and the native calls' arguments.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, nodeBackend } from "./load-page.mjs";

const PLUGIN_FUNCTIONS = [
  "getMeters", "getAllParams", "getIRInfo", "getViewState", "setEditorScale", "releaseKeyboardFocus",
  "openAccountPage", "abSetSlot", "setUpdateCheck", "setEasyMode", "browseIR", "clearIR", "loadIRByName",
  "revealIRFolder", "getPresets", "loadPreset", "savePreset", "deletePreset", "irBegin", "irChunk", "irCommit",
];

async function withBackend(answers = {}) {
  const { bridgeModule } = await loadPage({ juce: { postMessage() {} } });
  const backend = nodeBackend({
    functions: PLUGIN_FUNCTIONS,
    sliders: [...bridgeModule.SLIDER_PARAMS],
    comboBoxes: Object.keys(bridgeModule.COMBO_CHOICES),
    toggles: [...bridgeModule.TOGGLE_PARAMS],
    answers,
  });
  // Keep the interop library's event hub, as a real backend would own it.
  backend.juce.backend = window.__JUCE__.backend;
  window.__JUCE__ = backend.juce;
  const bridge = bridgeModule.createBridge();
  assert.ok(bridge, "a backend with a platform gives a bridge");
  return { bridge, backend, bridgeModule };
}

const near = (actual, expected, message) => assert.ok(Math.abs(actual - expected) < 1e-9, `${message}: ${actual} vs ${expected}`);

test("no interop object at all: no bridge", async () => {
  const { bridgeModule } = await loadPage();
  delete window.__JUCE__;
  assert.equal(bridgeModule.createBridge(), null);
});

test("only the framework's stand-by object: no bridge, and the page runs without one", async () => {
  const { ui, bridgeModule } = await loadPage();
  assert.ok(window.__JUCE__, "the interop helper installed its stand-by object");
  assert.deepEqual(window.__JUCE__.initialisationData.__juce__platform, []);
  assert.equal(bridgeModule.createBridge(), null);
  assert.equal(ui.bridge, null);
});

test("an interop object with an empty platform list is not a backend", async () => {
  const { bridgeModule } = await loadPage({ juce: { postMessage() {}, initialisationData: { __juce__platform: [], __juce__functions: [], __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] } } });
  assert.equal(bridgeModule.createBridge(), null);
});

test("the lists name 46 sliders, 13 choices and 13 toggles", async () => {
  const { bridgeModule } = await loadPage();
  assert.equal(bridgeModule.SLIDER_PARAMS.length, 46);
  assert.equal(Object.keys(bridgeModule.COMBO_CHOICES).length, 13);
  assert.equal(bridgeModule.TOGGLE_PARAMS.length, 13);
  assert.equal(new Set([...bridgeModule.SLIDER_PARAMS, ...Object.keys(bridgeModule.COMBO_CHOICES), ...bridgeModule.TOGGLE_PARAMS]).size, 72);
  assert.deepEqual([...bridgeModule.NATIVE_FUNCTIONS].sort(), [...PLUGIN_FUNCTIONS].sort());
});

test("pushParam on a slider: a given position wins, clamped; otherwise the relay's range and skew", async () => {
  const { bridge, backend } = await withBackend();
  const decay = "__juce__sliderrevDecay";
  // Before the relay answers, its range is the placeholder 0..1: the value
  // on the wire is the position itself.
  bridge.pushParam("revDecay", 2.5, 0.4);
  near(backend.valuesSentTo(decay).at(-1), 0.4, "position sent while the relay's range is a placeholder");
  bridge.pushParam("revDecay", 2.5, -0.2);
  near(backend.valuesSentTo(decay).at(-1), 0, "below 0 is sent as 0");
  bridge.pushParam("revDecay", 2.5, 1.3);
  near(backend.valuesSentTo(decay).at(-1), 1, "above 1 is sent as 1");

  backend.emit(decay, { eventType: "propertiesChanged", start: 0.1, end: 20, skew: 0.35, name: "Decay", label: "s", numSteps: 1000, interval: 0, parameterIndex: 9 });
  bridge.pushParam("revDecay", 2.5, 0.4);
  near(backend.valuesSentTo(decay).at(-1), 0.1 + 19.9 * Math.pow(0.4, 1 / 0.35), "the given position, whatever the relay's range says");
  bridge.pushParam("revDecay", 2.5);
  near(backend.valuesSentTo(decay).at(-1), 2.5, "without a position the relay's own range rule round-trips the value");
  bridge.pushParam("revDecay", 50);
  near(backend.valuesSentTo(decay).at(-1), 20, "a value beyond the range is clamped");
});

test("pushParam on a choice: by index or by label", async () => {
  const { bridge, backend } = await withBackend();
  const routing = "__juce__comboBoxrouting";
  backend.emit(routing, { eventType: "propertiesChanged", name: "Routing", parameterIndex: 0, choices: ["Parallel", "Reverb > Delay", "Delay > Reverb"] });
  bridge.pushParam("routing", "Delay > Reverb");
  assert.equal(backend.valuesSentTo(routing).at(-1), 1);
  bridge.pushParam("routing", 0);
  assert.equal(backend.valuesSentTo(routing).at(-1), 0);
  bridge.pushParam("routing", 2);
  assert.equal(backend.valuesSentTo(routing).at(-1), 1);
  bridge.pushParam("routing", 1);
  assert.equal(backend.valuesSentTo(routing).at(-1), 0.5);
  const before = backend.sent.length;
  bridge.pushParam("routing", "Sideways");
  assert.equal(backend.sent.length, before, "an unknown label selects nothing");
});

test("pushParam on a toggle coerces to a boolean; unknown names send nothing", async () => {
  const { bridge, backend } = await withBackend();
  const sync = "__juce__toggledlySync";
  bridge.pushParam("dlySync", 0);
  assert.equal(backend.valuesSentTo(sync).at(-1), false);
  bridge.pushParam("dlySync", "yes");
  assert.equal(backend.valuesSentTo(sync).at(-1), true);
  const before = backend.sent.length;
  bridge.pushParam("noSuchParameter", 1, 0.5);
  bridge.pushParam("", true);
  assert.equal(backend.sent.length, before);
});

test("every native call carries the arguments the plug-in expects and resolves with its answer", async () => {
  const { bridge, backend } = await withBackend({ abSetSlot: (slot) => (slot > 0 ? 1 : 0), getViewState: () => ({ version: "0.4.38" }) });
  const cases = [
    ["getAllParams", [], []], ["getMeters", [], []], ["getIRInfo", [], []],
    ["loadIRByName", ["Halls/Big.wav"], ["Halls/Big.wav"]], ["revealIRFolder", [], []],
    ["getPresets", [], []], ["loadPreset", ["Dark Hall"], ["Dark Hall"]],
    ["savePreset", ["Mine"], ["Mine"]], ["deletePreset", ["Mine"], ["Mine"]],
    ["getViewState", [], []], ["setEasyMode", [""], [false]], ["setEasyMode", [1], [true]],
    ["setEditorScale", [110], [110]], ["releaseKeyboardFocus", [], []], ["openAccountPage", [], []],
    ["abSetSlot", [1], [1]], ["setUpdateCheck", [1], [true]], ["setUpdateCheck", [0], [false]],
    ["browseIR", [], []], ["clearIR", [], []], ["irBegin", [], []], ["irChunk", ["UklGRg=="], ["UklGRg=="]],
    ["irChunk", ["UklGRg==", 393216], ["UklGRg==", 393216]], ["irChunk", ["UklGRg==", 0, "extra"], ["UklGRg==", 0]],
    ["irCommit", ["room.wav"], ["room.wav"]],
    // A handler's event object must not travel to a function that takes nothing.
    ["browseIR", [{ type: "click" }], []],
  ];
  for (const [name, args, expected] of cases) {
    const result = bridge[name](...args);
    assert.ok(result instanceof Promise, `${name} returns a promise`);
    const call = backend.sent.at(-1);
    assert.equal(call.eventId, "__juce__invoke");
    assert.equal(call.payload.name, name);
    assert.deepEqual(call.payload.params, expected, name);
  }
  assert.equal(await bridge.abSetSlot(1), 1);
  assert.deepEqual(await bridge.getViewState(), { version: "0.4.38" });
});
