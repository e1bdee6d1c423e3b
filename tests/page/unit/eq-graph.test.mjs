// The EQ graph's pure logic: the page's curve against the table that the
// processor's equaliser is measured against (tests/EQPageAgreementTests.cpp),
// the stage structure, the node positions and the drag arithmetic.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { loadPage } from "./load-page.mjs";
import { repoRoot } from "../lib/paths.mjs";

const { ui } = await loadPage();
const near = (actual, expected, message, tolerance = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${message}: ${actual} vs ${expected}`);
const defaults = () => Object.fromEntries(Object.keys(ui.values).map((id) => [id, ui.defaultOf(id)]));
const band = (key) => ui.EQ_BANDS.find((b) => b.key === key);

test("the page's curve equals the table the processor is measured against", () => {
  const table = JSON.parse(readFileSync(join(repoRoot, "tests/page/eq-response-table.json"), "utf8"));
  assert.ok(table.cases.length >= 15);
  for (const c of table.cases)
    for (const [f, db] of c.points)
      near(ui.eqResponseDb(c.values, f, c.sampleRate), db, `${c.name} at ${f} Hz`, 0.001);
});

test("pass filters: stage count by slope, Butterworth Q, the band's Q on the last stage, clamped", () => {
  const cases = [
    // slope index, band Q, expected stage Qs
    [0, 0.707, [0.70711 * 0.707 / 0.70711]],
    [1, 0.70711, [0.5412, 1.30656]],
    [2, 0.70711, [0.51764, 0.70711, 1.93185]],
    [3, 0.70711, [0.5098, 0.60134, 0.89998, 2.56292]],
    [3, 2.0, [0.5098, 0.60134, 0.89998, 2.56292 * 2 / 0.70711]],
    [3, 12, [0.5098, 0.60134, 0.89998, 40]],
    [3, 0.01, [0.5098, 0.60134, 0.89998, 2.56292 * 0.05 / 0.70711]],
    [0, 0.01, [0.05]],
  ];
  for (const [slope, q, expected] of cases) {
    const stages = ui.bandStages(band("low"), { ...defaults(), eqLowType: 1, eqLowSlope: slope, eqLowQ: q });
    assert.deepEqual(stages.map((s) => s.type), expected.map(() => "highPass"), `slope ${slope}`);
    stages.forEach((s, i) => near(s.q, expected[i], `slope ${slope}, Q ${q}, stage ${i}`, 1e-9));
  }
  assert.equal(ui.eqStages(defaults(), 48000).length, 4, "shelves and peaks: four stages");
  assert.equal(ui.eqStages({ ...defaults(), eqLowType: 1, eqLowSlope: 3, eqHighType: 1, eqHighSlope: 3 }, 48000).length, 10);
});

test("flat settings draw a flat line with the nodes on it", () => {
  const picture = ui.eqPicture(defaults(), 48000);
  const ys = [...picture.curve.matchAll(/[ML]([\d.]+) ([\d.]+)/g)].map((m) => Number(m[2]));
  assert.equal(ys.length, 261);
  for (const y of ys) assert.equal(y, 150);
  for (const node of picture.nodes) assert.equal(node.y, 150);
  assert.deepEqual(picture.nodes.map((n) => n.text), ["L", "LM", "HM", "H"]);
  assert.match(picture.fill, /L1000 150\.0 L0 150\.0 Z$/);
});

test("a pass node rides the curve at its corner, below 0 dB", () => {
  const vals = { ...defaults(), eqLowType: 1, eqLowSlope: 3, eqLowFreq: 100 };
  const node = ui.eqPicture(vals, 48000).nodes[0];
  assert.equal(node.text, "HP");
  assert.equal(node.pass, true);
  near(node.x, Number(ui.eqX(100).toFixed(1)), "at its frequency");
  const level = ui.eqResponseDb(vals, 100, 48000);
  assert.ok(level < -2.5 && level > -3.5, `about -3 dB at the corner: ${level}`);
  near(node.y, Number(ui.eqY(level).toFixed(1)), "on the curve", 1e-9);
});

test("plot mapping: +24 dB 14 units from the top, -24 dB 14 from the bottom", () => {
  near(ui.eqY(24), 14, "top");
  near(ui.eqY(-24), 286, "bottom");
  near(ui.eqY(0), 150, "middle");
  near(ui.eqX(20), 0, "20 Hz");
  near(ui.eqX(20000), 1000, "20 kHz");
});

test("node drags: octaves across, gain or resonance up, fine with Shift, nothing on a hidden plot", () => {
  const vals = defaults();
  const lm = band("lowMid");
  const octaves = Math.log2(1000);
  const cases = [
    // band, changes, dx, dy, box, shift, id, expected
    [lm, {}, 500, 0, [500, 220], false, "eqLowMidFreq", 2000], // a full width: clamped to the maximum
    [lm, {}, 100, 0, [1000, 220], false, "eqLowMidFreq", 400 * Math.pow(2, octaves / 10)],
    [lm, {}, 400, 0, [1000, 220], true, "eqLowMidFreq", 400 * Math.pow(2, octaves / 10)],
    [lm, {}, 0, -136 / 300 * 220, [1000, 220], false, "eqLowMidGain", 24],
    [lm, {}, 0, -68 / 300 * 220, [1000, 220], false, "eqLowMidGain", 12],
    [lm, {}, 0, -68 / 300 * 220, [1000, 220], true, "eqLowMidGain", 3],
    [lm, { eqLowMidGain: 20 }, 0, -136 / 300 * 220, [1000, 220], false, "eqLowMidGain", 24],
    [band("high"), {}, -1000, 0, [1000, 220], false, "eqHighFreq", 500],
  ];
  for (const [b, changes, dx, dy, [w, h], shift, id, expected] of cases) {
    const out = ui.dragBandValues(b, { ...vals, ...changes }, dx, dy, w, h, shift);
    near(out[id], expected, `${b.key} ${dx},${dy}${shift ? " shift" : ""}`, 1e-6);
  }
  // A full-width drag on the low band raises it by log2(1000) octaves (clamped).
  near(ui.dragBandValues(band("low"), { ...vals, eqLowFreq: 20 }, 1000, 0, 1000, 220, false).eqLowFreq, 1000, "low band to its maximum");
  near(ui.dragBandValues(band("low"), { ...vals, eqLowFreq: 20 }, 1000, 0, 1000, 220, true).eqLowFreq,
    20 * Math.pow(2, octaves / 4), "a quarter with Shift", 1e-6);
  // On a pass filter the vertical axis is resonance: up raises Q.
  const hp = { ...vals, eqLowType: 1 };
  const qp = ui.PARAMS.eqLowQ;
  const up = ui.dragBandValues(band("low"), hp, 0, -50, 1000, 300, false);
  near(ui.toPosition(qp, up.eqLowQ), ui.toPosition(qp, 0.707) + 50 / 300 * 1.8, "Q position up", 1e-9);
  assert.equal(up.eqLowGain, undefined, "no gain on a pass filter");
  for (const [w, h] of [[0, 220], [1000, 0], [0, 0]])
    assert.equal(ui.dragBandValues(lm, vals, 10, 10, w, h, false), null, `a ${w} x ${h} box changes nothing`);
});

test("band readouts", () => {
  const vals = defaults();
  assert.equal(ui.describeBand(band("lowMid"), vals), "LMid   400 Hz   +0.0 dB   Q 0.90");
  assert.equal(ui.describeBand(band("high"), { ...vals, eqHighGain: -3 }), "High   8.00 kHz   -3.0 dB   Q 0.71");
  assert.equal(ui.describeBand(band("low"), { ...vals, eqLowType: 1, eqLowSlope: 3 }), "High Pass   120 Hz   48 dB/oct   Q 0.71");
  assert.equal(ui.describeBand(band("high"), { ...vals, eqHighType: 1, eqHighSlope: 0 }), "Low Pass   8.00 kHz   12 dB/oct   Q 0.71");
});
