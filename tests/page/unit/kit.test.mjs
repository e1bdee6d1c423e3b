// The control kit's pure logic: range rule, readouts, typed entry, dial
// geometry, stage fitting, and the value store's rules.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, nodeBackend } from "./load-page.mjs";

const { ui } = await loadPage();
const near = (actual, expected, message, tolerance = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${message}: ${actual} vs ${expected}`);

test("range rule: position and value, skewed, clamped", () => {
  const cases = [
    // id, value, position
    ["mix", 50, 0.5], ["mix", 0, 0], ["mix", 100, 1], ["mix", -10, 0], ["mix", 150, 1],
    ["revDecay", 20, 1], ["revDecay", 0.1, 0], ["revDecay", 2.5, Math.pow(2.4 / 19.9, 0.35)],
    ["detectHP", 200, Math.pow(180 / 1980, 0.3)], ["eqLowGain", 0, 0.5],
  ];
  for (const [id, value, position] of cases) {
    near(ui.toPosition(ui.PARAMS[id], value), position, `position of ${id}=${value}`);
    if (position > 0 && position < 1) near(ui.fromPosition(ui.PARAMS[id], position), value, `value of ${id} at ${position}`, 1e-9);
  }
  near(ui.fromPosition(ui.PARAMS.revDecay, 1.4), 20, "position above 1 gives the maximum");
  near(ui.fromPosition(ui.PARAMS.revDecay, -1), 0.1, "position below 0 gives the minimum");
});

test("readout formats", () => {
  const cases = [
    ["revLowCut", 20, "Off"], ["revLowCut", 20.0005, "Off"], ["revLowCut", 21, "21 Hz"],
    ["revHighCut", 12000, "12.0 kHz"], ["revHighCut", 1500, "1.50 kHz"], ["revHighCut", 999, "999 Hz"],
    ["detectHP", 20, "20 Hz"], ["detectLP", 20000, "20.0 kHz"],
    ["trigAttack", 5, "5.0 ms"], ["trigAttack", 12.4, "12 ms"], ["trigHold", 80, "80 ms"],
    ["revDecay", 2.5, "2.50 s"], ["mix", 57.5, "58%"], ["mix", 80, "80%"],
    ["hallBassMult", 1.5, "1.50"], ["eqLowQ", 0.707, "0.71"],
    ["wetLevel", 0, "+0.0 dB"], ["wetLevel", 6, "+6.0 dB"], ["outGain", -3.25, "-3.3 dB"], ["trigThreshold", -30, "-30.0 dB"],
  ];
  for (const [id, value, text] of cases) assert.equal(ui.formatValue(id, value), text, `${id}=${value}`);
});

test("typed entry parsing", () => {
  const cases = [
    ["revHighCut", "12k", 12000], ["revHighCut", "12.0 kHz", 12000], ["revHighCut", "12000", 12000],
    ["revHighCut", "12000 hz", 12000], ["revHighCut", " 12K ", 12000], ["revHighCut", "1,5k", 1500],
    ["revPredelay", "0,5 s", 250], ["revPredelay", "0.1s", 100], ["revPredelay", "40 ms", 40],
    ["revDecay", "500 ms", 0.5], ["revDecay", "2", 2], ["revDecay", "2 s", 2],
    ["eqLowGain", "100", 24], ["eqLowGain", "-6 db", -6], ["eqLowGain", "+3", 3], ["eqLowGain", "-100", -24],
    ["mix", "75%", 75], ["hallBassMult", "2x", 2],
    // Spellings people type and the readouts' own texts.
    ["mix", "5.", 5], ["mix", ".5", 0.5], ["revDecay", "1.5 sec", 1.5], ["revDecay", "1.5 seconds", 1.5],
    ["revPredelay", "20 msec", 20], ["revPredelay", ".05s", 50], ["revLowCut", "off", 20], ["revLowCut", "Off", 20],
    ["detectHP", "off", null], ["wetLevel", "+0.0 dB", 0], ["trigThreshold", "\u221212", -12], ["mix", "70 %", 70],
    ["mix", "abc", null], ["mix", "", null], ["mix", "   ", null], ["mix", "5 s", 5], ["mix", "..5", null],
    ["mix", "5 apples", null], ["mix", "1e3", null], ["mix", "--5", null], ["noSuchParam", "5", null],
  ];
  for (const [id, text, expected] of cases) {
    const parsed = ui.parseTyped(id, text);
    if (expected === null) assert.equal(parsed, null, `${id} "${text}"`);
    else near(parsed, expected, `${id} "${text}"`, 1e-9);
  }
});

test("dial geometry: track, arcs from the lower left or from zero, pointer rotation", () => {
  assert.equal(ui.TRACK_PATH, "M 11.49 52.51 A 29 29 0 1 1 52.51 52.51");
  // Not bipolar: the arc grows from the lower left.
  const threshold = ui.dialGeometry("trigThreshold", -30);
  assert.ok(threshold.arc.startsWith("M 11.49 52.51 "), threshold.arc);
  assert.equal(threshold.rotation, "0.00deg");
  // Bipolar at zero: nothing drawn.
  assert.equal(ui.dialGeometry("eqLowGain", 0).arc, "");
  // Bipolar at +6: from twelve o'clock clockwise.
  const boost = ui.dialGeometry("eqLowGain", 6);
  assert.ok(boost.arc.startsWith("M 32.00 3.00 A 29 29 0 0 1 "), boost.arc);
  near(boost.angle, 360 + 270 * 0.125, "angle of +6 dB");
  // Cut: from the value up to zero.
  const cut = ui.dialGeometry("eqLowGain", -24);
  assert.ok(cut.arc.startsWith("M 11.49 52.51 ") && cut.arc.endsWith("32.00 3.00"), cut.arc);
  assert.equal(ui.dialGeometry("mix", 0).arc, "");
  assert.equal(ui.dialGeometry("mix", 0).rotation, "-135.00deg");
  assert.equal(ui.dialGeometry("mix", 100).rotation, "135.00deg");
  // Large-arc flag only beyond 180 degrees of sweep.
  assert.match(ui.dialGeometry("mix", 100).arc, / 0 1 1 /);
  assert.match(ui.dialGeometry("mix", 50).arc, / 0 0 1 /);
});

test("stage fitting", () => {
  const cases = [
    [1220, 1008, 1, 0, 0], [1220, 1200, 1, 0, 96], [2440, 1008, 1, 610, 0],
    [610, 504, 0.5, 0, 0], [610, 600, 0.5, 0, 48], [2440, 2016, 2, 0, 0],
    [854, 706, 0.7, 0, 0.2], [1000, 1008, 1000 / 1220, 0, (1008 - 1008 * 1000 / 1220) / 2],
  ];
  for (const [w, h, scale, left, top] of cases) {
    const fit = ui.stageFit(w, h);
    near(fit.scale, scale, `scale at ${w}x${h}`, 1e-9);
    near(fit.left, left, `left at ${w}x${h}`, 1e-6);
    near(fit.top, top, `top at ${w}x${h}`, 1e-6);
  }
});

test("design size: only positive sizes replace the default", () => {
  ui.setDesignSize(0, -5);
  assert.deepEqual({ ...ui.design }, { width: 1220, height: 1008 });
  ui.setDesignSize(undefined, "abc");
  assert.deepEqual({ ...ui.design }, { width: 1220, height: 1008 });
});

test("long choice lists and the routing drop down; short ones are buttons", () => {
  const dropDowns = Object.keys(ui.COMBO_CHOICES).filter(ui.isDropDown).sort();
  assert.deepEqual(dropDowns, ["dlyDivision", "dlyDivisionR", "revPreDiv", "routing", "shimmerInterval"]);
});

test("every parameter starts at its default", () => {
  assert.equal(Object.keys(ui.values).length, 72);
  assert.equal(ui.values.mix, 50);
  assert.equal(ui.values.revPreDiv, 4);
  assert.equal(ui.values.dlySync, true);
  assert.equal(ui.values.wetSolo, false);
  for (const id of Object.keys(ui.COMBO_CHOICES)) assert.ok(id in ui.COMBO_LABELS, id);
});

test("setValue: non-finite values change nothing; eq and conditional hooks only for their identifiers", () => {
  const seen = { eq: 0, conditional: 0 };
  ui.hooks.queueEQRedraw = () => seen.eq++;
  ui.hooks.refreshConditionalStates = () => seen.conditional++;
  const updates = [];
  ui.register("dlyTime", { root: null, update: (v) => updates.push(v) });
  for (const bad of [NaN, Infinity, -Infinity]) ui.setValue("dlyTime", bad);
  assert.equal(ui.values.dlyTime, 375);
  assert.deepEqual(updates, []);
  ui.setValue("dlyTime", 500);
  assert.deepEqual(updates, [500]);
  ui.setValue("mix", 60);
  assert.deepEqual(seen, { eq: 0, conditional: 0 });
  ui.setValue("eqLowGain", 3);
  ui.setValue("eqHighQ", 1);
  assert.deepEqual(seen, { eq: 2, conditional: 0 });
  for (const id of ["trigMode", "dlySync", "dlyPingPong", "revPreSync", "revEngine", "eqLowType", "eqHighType", "trigOn", "revOn", "dlyOn", "outOn"])
    ui.setValue(id, ui.values[id]);
  assert.equal(seen.conditional, 11);
  assert.equal(seen.eq, 4, "eqLowType and eqHighType also ask for an EQ redraw");
});

test("setValue writes the page's own position for continuous parameters", async () => {
  const backend = nodeBackend({ functions: ["getAllParams", "getIRInfo"], sliders: ["revDecay", "mix"], comboBoxes: ["routing"], toggles: ["dlySync"] });
  const page = await loadPage({ juce: backend.juce });
  assert.ok(page.ui.bridge);
  // The relay's range is still the placeholder 0..1, so the wire carries
  // exactly the position that the page worked out with its own skew.
  page.ui.setValue("revDecay", 5);
  near(backend.valuesSentTo("__juce__sliderrevDecay").at(-1), Math.pow(4.9 / 19.9, 0.35), "revDecay position");
  page.ui.setValue("mix", 80, false);
  assert.equal(backend.valuesSentTo("__juce__slidermix").length, 0, "push = false writes nothing");
  page.ui.setValue("dlySync", false);
  assert.equal(backend.valuesSentTo("__juce__toggledlySync").at(-1), false);
});

test("re-reading from the processor stores every value, shown or not, and skips nothing else", async () => {
  const backend = nodeBackend({
    functions: ["getAllParams", "getIRInfo"],
    answers: { getAllParams: () => ({ eqLowFreq: 300, revEngine: 2, dlySync: false, mix: 12 }), getIRInfo: () => ({ hasIR: false }) },
  });
  const page = await loadPage({ juce: backend.juce });
  const seen = [];
  page.ui.hooks.applyIRInfo = (info) => seen.push(info);
  await page.ui.resyncFromPlugin();
  assert.equal(page.ui.values.eqLowFreq, 300);
  assert.equal(page.ui.values.revEngine, 2);
  assert.equal(page.ui.values.dlySync, false);
  assert.equal(page.ui.values.mix, 12);
  assert.deepEqual(seen, [{ hasIR: false }]);
});
