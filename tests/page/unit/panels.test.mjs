// Pure rules of the panels, the preset bar, the impulse-response list, the
// chunked upload and the scope's history.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./load-page.mjs";

const { ui } = await loadPage();
const defaults = () => Object.fromEntries(Object.keys(ui.values).map((id) => [id, ui.defaultOf(id)]));

test("conditional rules", () => {
  const cases = [
    // changes, state, expected dimmed ids (others of the table must be live), labels
    [{}, {}, ["gateShape", "dlyTime", "dlyTimeR", "dlyDivisionR", "revPreDiv", "eqLowSlope", "eqHighSlope"], { dlyDivision: "Division", dlyTime: "Time" }],
    [{ trigMode: 1 }, {}, ["dlyTime", "dlyTimeR", "dlyDivisionR", "revPreDiv", "eqLowSlope", "eqHighSlope"]],
    [{ dlySync: false, dlyPingPong: true }, {}, ["gateShape", "dlyDivision", "dlyDivisionR", "revPreDiv", "eqLowSlope", "eqHighSlope"], { dlyDivision: "Division L", dlyTime: "Time L" }],
    [{ dlySync: true, dlyPingPong: true }, {}, ["gateShape", "dlyTime", "dlyTimeR", "revPreDiv", "eqLowSlope", "eqHighSlope"]],
    [{ revPreSync: true }, {}, ["gateShape", "dlyTime", "dlyTimeR", "dlyDivisionR", "revPredelay", "eqLowSlope", "eqHighSlope"]],
    [{ revEngine: 2 }, {}, ["gateShape", "dlyTime", "dlyTimeR", "dlyDivisionR", "revPreDiv", "revFreeze", "eqLowSlope", "eqHighSlope"]],
    [{ revOn: false }, {}, ["gateShape", "dlyTime", "dlyTimeR", "dlyDivisionR", "revPreDiv", "eqLowSlope", "eqHighSlope",
      "shimOn", "shimmerAmount", "shimmerFeedback", "shimmerInterval", "revLevel"]],
    [{ dlyOn: false, trigOn: false, outOn: false, eqLowType: 1, eqHighType: 1 }, {},
      ["gateShape", "dlyTime", "dlyTimeR", "dlyDivisionR", "revPreDiv", "dlyLevel", "trigDepth", "wetLevel"]],
  ];
  for (const [changes, state, dimmedIds, labels] of cases) {
    const s = ui.conditionalStates({ ...defaults(), ...changes }, state);
    const dimmed = Object.entries(s.dimmed).filter(([, d]) => d).map(([id]) => id).sort();
    assert.deepEqual(dimmed, [...dimmedIds].sort(), JSON.stringify(changes));
    if (labels) assert.deepEqual(s.labels, labels, JSON.stringify(changes));
  }
});

test("reverb layouts, shimmer bypass, impulse-response block and engine warning", () => {
  const cases = [
    // changes, state, engine, shimmerBypassed, irBlockShown, engineWarning
    [{}, {}, 0, false, false, false],
    [{ revEngine: 1 }, {}, 1, false, false, false],
    [{ revEngine: 2 }, { hasIR: false, easyMode: false }, 2, false, true, true],
    [{ revEngine: 2 }, { hasIR: true, easyMode: false }, 2, false, true, false],
    [{ revEngine: 2 }, { hasIR: false, easyMode: true }, 2, false, true, false],
    [{ revEngine: 7 }, {}, 0, false, false, false],
    [{ revOn: false, shimOn: true }, {}, 0, true, false, false],
    [{ shimOn: false }, {}, 0, true, false, false],
  ];
  for (const [changes, state, engine, bypassed, block, warning] of cases) {
    const s = ui.conditionalStates({ ...defaults(), ...changes }, state);
    assert.deepEqual([s.engine, s.shimmerBypassed, s.irBlockShown, s.engineWarning], [engine, bypassed, block, warning], JSON.stringify([changes, state]));
  }
  assert.deepEqual(ui.REVERB_LAYOUTS[2].flat(), ["revLevel", "revSize", "irLength", "revPredelay", "revLowCut", "revHighCut", "revAir", "revWidth"]);
  assert.ok(!ui.REVERB_LAYOUTS[2].flat().includes("revDecay"), "no Decay with the convolution engine");
  assert.equal(ui.REVERB_LAYOUTS[0].length, 4);
  assert.equal(ui.REVERB_LAYOUTS[1].length, 3);
});

test("preset stepping", () => {
  const presets = ["One", "Two", "Three"].map((name) => ({ name, factory: true, category: "" }));
  const cases = [
    ["One", 1, "Two"], ["Three", 1, "One"], ["One", -1, "Three"], ["Two", -1, "One"],
    ["Not listed", 1, "One"], ["Not listed", -1, "Two"], ["", 1, "One"],
  ];
  for (const [current, direction, expected] of cases)
    assert.equal(ui.stepPresetName(current, presets, direction), expected, `${current} ${direction}`);
  assert.equal(ui.stepPresetName("One", [], 1), null, "no presets: nothing");
});

test("preset list grouping", () => {
  const rows = ui.presetListRows([
    { name: "Init", factory: true, category: "Basics" },
    { name: "Room", factory: true, category: "Basics" },
    { name: "Gated Snare", factory: true, category: "Drums & Gates" },
    { name: "Loose", factory: true },
    { name: "Mine", factory: false, category: "Drums" },
    { name: "Also mine", factory: false },
  ]);
  assert.deepEqual(rows.map((r) => r.heading ?? r.entry.name),
    ["basics", "Init", "Room", "drums & gates", "Gated Snare", "", "Loose", "your presets", "Mine", "Also mine"]);
  assert.deepEqual(ui.presetListRows([]), [{ heading: "no presets found" }]);
});

test("impulse-response list options", () => {
  const folder = { available: ["Hall.wav", "plates/Bright.AIFF", "Room.flac", "notes.aif", "odd.ogg"], folder: "/x" };
  const cases = [
    [{ ...folder, hasIR: false, name: "" }, "select an impulse response...", 0],
    [{ ...folder, hasIR: true, name: "Room.flac" }, "select an impulse response...", 3],
    [{ ...folder, hasIR: true, name: "Dropped.wav" }, "select an impulse response...", 6],
    [{ available: [], hasIR: false, name: "" }, "folder is empty - drop .wav files in it", 0],
  ];
  for (const [info, first, selected] of cases) {
    const options = ui.irOptions(info);
    assert.equal(options[0].text, first);
    assert.equal(options[0].value, "");
    assert.equal(options.findIndex((o) => o.selected), selected, JSON.stringify(info.name));
  }
  const texts = ui.irOptions({ ...folder, hasIR: true, name: "Dropped.wav" }).map((o) => o.text);
  assert.deepEqual(texts.slice(1), ["Hall", "plates/Bright", "Room", "notes", "odd.ogg", "Dropped.wav  (outside folder)"]);
  assert.equal(ui.irOptions({ ...folder, hasIR: true, name: "Dropped.wav" })[6].value, "");
});

test("upload: slices of 196608 bytes, each decoding on its own, then the commit", async () => {
  const cases = [
    [500000, [196608, 196608, 106784]],
    [196608, [196608]],
    [196609, [196608, 1]],
    [1, [1]],
    [0, []],
  ];
  for (const [size, sliceSizes] of cases) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7919 + (i >> 8)) & 255;
    const calls = [];
    const target = {
      irBegin: async () => { calls.push(["irBegin"]); return true; },
      irChunk: async (text) => { calls.push(["irChunk", text]); return true; },
      irCommit: async (name) => { calls.push(["irCommit", name]); return { hasIR: true, name }; },
    };
    const answer = await ui.uploadBytes(target, "Big Hall.wav", bytes);
    assert.deepEqual(answer, { hasIR: true, name: "Big Hall.wav" });
    assert.deepEqual(calls.map((c) => c[0]), ["irBegin", ...sliceSizes.map(() => "irChunk"), "irCommit"], `${size} bytes`);
    const decoded = calls.filter((c) => c[0] === "irChunk").map((c) => Buffer.from(c[1], "base64"));
    assert.deepEqual(decoded.map((d) => d.length), sliceSizes);
    for (const c of calls.slice(1, -2)) assert.ok(!c[1].includes("="), "no padding inside the data");
    assert.deepEqual(Buffer.concat(decoded), Buffer.from(bytes), `${size} bytes arrive whole`);
  }
});

test("upload stops at a failing call", async () => {
  const calls = [];
  const target = {
    irBegin: async () => calls.push("irBegin"),
    irChunk: async () => { calls.push("irChunk"); throw new Error("gone"); },
    irCommit: async () => calls.push("irCommit"),
  };
  await assert.rejects(ui.uploadBytes(target, "x.wav", new Uint8Array(400000)));
  assert.deepEqual(calls, ["irBegin", "irChunk"]);
});

test("a refused slice refuses the upload: no more slices, no commit, the loaded response is the answer", async () => {
  const cases = [
    // bytes, index of the refused slice, offsets sent
    [500000, 0, [0]],
    [500000, 1, [0, 196608]],
    [500000, 2, [0, 196608, 393216]],
  ];
  for (const [size, refused, offsets] of cases) {
    const calls = [];
    const target = {
      irBegin: async () => { calls.push(["irBegin"]); return true; },
      irChunk: async (text, offset) => { calls.push(["irChunk", offset]); return calls.length - 2 !== refused; },
      irCommit: async (name) => { calls.push(["irCommit", name]); return { hasIR: true, name }; },
      getIRInfo: async () => { calls.push(["getIRInfo"]); return { hasIR: true, name: "Room.wav" }; },
    };
    const answer = await ui.uploadBytes(target, "Scrambled.wav", new Uint8Array(size));
    assert.deepEqual(answer, { hasIR: true, name: "Room.wav" });
    assert.deepEqual(calls, [["irBegin"], ...offsets.map((o) => ["irChunk", o]), ["getIRInfo"]], `slice ${refused}`);
  }
});

test("scope history: levels mapped and clamped, at most 480 points, a gap over 150 ms starts afresh", () => {
  let now = 0;
  const h = ui.createScopeHistory(() => now);
  const cases = [
    // triggerDb, gain, expected point
    [-60, 1, [0, 1]], [0, 0, [1, 0]], [-30, 0.5, [0.5, 0.5]], [-100, 2, [0, 1]], [12, -1, [1, 0]],
  ];
  for (const [db, gain, point] of cases) {
    now += 33;
    h.push(db, gain);
    assert.deepEqual(h.points.at(-1), point);
  }
  assert.equal(h.points.length, 5);
  now += 150;
  h.push(-30, 1);
  assert.equal(h.points.length, 6, "150 ms is not yet a gap");
  now += 200;
  h.push(-30, 1);
  assert.equal(h.points.length, 1, "200 ms without readings starts a fresh trace");
  for (let i = 0; i < 600; i++) { now += 33; h.push(-30, 1); }
  assert.equal(h.points.length, 480);
  h.reset();
  assert.equal(h.points.length, 0);
  now += 1000;
  h.push(-30, 1);
  assert.equal(h.points.length, 1, "after a reset the next reading starts the trace");
});

test("scope history: a full trace of equal points that scrolls into the same picture keeps its version", () => {
  let now = 0;
  const h = ui.createScopeHistory(() => now);
  const push = (db, gain) => { now += 33; const before = h.version; h.push(db, gain); return h.version !== before; };
  const changes = [];
  for (let i = 0; i < 480; i++) changes.push(push(-100, 1));
  assert.ok(changes.every(Boolean), "a growing trace changes with every point, even with equal ones");
  const cases = [
    // reading, whether the drawn trace changes
    [[-100, 1], false], [[-100, 1], false], [[-30, 1], true], [[-100, 1], true],
  ];
  for (const [[db, gain], changed] of cases) assert.equal(push(db, gain), changed, `${db} dB, gain ${gain}`);
  for (let i = 0; i < 478; i++) push(-100, 1);
  assert.equal(push(-100, 1), true, "the last different point is still on screen");
  assert.equal(push(-100, 1), false, "now it has scrolled out");
  assert.equal(push(-100, 0.999), true, "a gain that moves a little is drawn");
  const before = h.version;
  h.reset();
  assert.notEqual(h.version, before, "a reset clears the picture");
  for (let i = 0; i < 481; i++) push(-100, 1);
  now += 200;
  assert.equal(push(-100, 1), true, "a gap starts a fresh trace");
});

test("simulated trace: two hits a second", () => {
  const hits = [];
  let t = 0, previous = 0;
  for (let i = 0; i < 60; i++) {
    t += 0.033;
    const r = ui.simulatedReading(t);
    const level = Math.pow(10, r.trigger / 20);
    if (level > 0.5 && previous <= 0.5) hits.push(t);
    previous = level;
    assert.ok(Math.abs(r.gain - (level > 0.00001 ? 1 - level : 1)) < 1e-9);
  }
  assert.equal(hits.length, 4, `hits at ${hits}`);
});
