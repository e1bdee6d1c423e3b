#!/usr/bin/env node
// Writes tests/page/eq-response-table.json: the page's EQ curve in dB at a
// table of settings and frequencies. The C++ suite measures the processor's
// wet equaliser at the same points and the page suite recomputes the page's
// curve, both against this one table, so a change on either side that makes
// the drawing differ from the sound fails a test.
//
//   HALCYNE_JUCE_DIR=<framework> node tools/eq-response-table.mjs
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { loadPage } from "../tests/page/unit/load-page.mjs";

const { ui: { eqResponseDb } } = await loadPage();

const EQ_DEFAULTS = {
  eqLowType: 0, eqLowFreq: 120, eqLowGain: 0, eqLowQ: 0.707, eqLowSlope: 1,
  eqLowMidFreq: 400, eqLowMidGain: 0, eqLowMidQ: 0.9,
  eqHiMidFreq: 2500, eqHiMidGain: 0, eqHiMidQ: 0.9,
  eqHighType: 0, eqHighFreq: 8000, eqHighGain: 0, eqHighQ: 0.707, eqHighSlope: 1,
};

const lowPass = (freq, slope, q) => ({ eqHighType: 1, eqHighFreq: freq, eqHighSlope: slope, eqHighQ: q });
const highPass = (freq, slope, q) => ({ eqLowType: 1, eqLowFreq: freq, eqLowSlope: slope, eqLowQ: q });

const CASES = [
  ["flat", 48000, {}],
  ["shelves", 48000, { eqLowFreq: 150, eqLowGain: 9, eqHighFreq: 6000, eqHighGain: -12, eqHighQ: 1.5 }],
  ["extreme shelves", 48000, { eqLowFreq: 1000, eqLowGain: -24, eqLowQ: 0.2, eqHighFreq: 500, eqHighGain: 24, eqHighQ: 12 }],
  ["peaks", 48000, { eqLowMidFreq: 800, eqLowMidGain: 12, eqLowMidQ: 6, eqHiMidFreq: 5000, eqHiMidGain: -18, eqHiMidQ: 0.3 }],
  ["extreme peaks", 48000, { eqLowMidFreq: 100, eqLowMidGain: -24, eqLowMidQ: 24, eqHiMidFreq: 8000, eqHiMidGain: 24, eqHiMidQ: 0.2 }],
  ["high-pass 12", 48000, highPass(100, 0, 0.707)],
  ["high-pass 24", 48000, highPass(100, 1, 0.707)],
  ["high-pass 36", 48000, highPass(100, 2, 0.707)],
  ["high-pass 48", 48000, highPass(100, 3, 0.707)],
  ["low-pass 12", 48000, lowPass(5000, 0, 0.707)],
  ["low-pass 24", 48000, lowPass(5000, 1, 0.707)],
  ["low-pass 36", 48000, lowPass(5000, 2, 0.707)],
  ["low-pass 48", 48000, lowPass(5000, 3, 0.707)],
  ["resonant high-pass 48", 48000, highPass(100, 3, 2.0)],
  ["high-pass 48 at the highest Q", 48000, highPass(200, 3, 12)],
  ["high-pass 12 at the lowest Q", 48000, highPass(300, 0, 0.2)],
  ["low-pass 24 at the lowest Q", 48000, lowPass(2000, 1, 0.2)],
  ["low-pass 36 at the highest Q", 48000, lowPass(3000, 2, 12)],
  ["low-pass corner above 0.45 fs", 44100, lowPass(20000, 0, 0.707)],
  ["high shelf above 0.45 fs", 44100, { eqHighFreq: 20000, eqHighGain: -12 }],
  ["everything at once", 44100, {
    ...highPass(80, 2, 1.0), eqLowMidFreq: 300, eqLowMidGain: 6, eqLowMidQ: 1,
    eqHiMidFreq: 3000, eqHiMidGain: -4, eqHiMidQ: 2, ...lowPass(12000, 1, 0.707) }],
];

// Third-octave steps over the audible range, plus each band's own frequency.
function frequenciesFor(values) {
  const set = new Set();
  for (let i = 0; i <= 30; i++) set.add(Number((20 * Math.pow(1000, i / 30)).toFixed(3)));
  for (const key of ["eqLowFreq", "eqLowMidFreq", "eqHiMidFreq", "eqHighFreq"]) set.add(values[key]);
  return [...set].filter((f) => f >= 20 && f <= 20000).sort((a, b) => a - b);
}

const table = {
  about: "The page's EQ curve (dB) at these settings; written by tools/eq-response-table.mjs",
  cases: CASES.map(([name, sampleRate, changes]) => {
    const values = { ...EQ_DEFAULTS, ...changes };
    return {
      name, sampleRate, values,
      points: frequenciesFor(values).map((f) => [f, Number(eqResponseDb(values, f, sampleRate).toFixed(4))]),
    };
  }),
};

const out = fileURLToPath(new URL("../tests/page/eq-response-table.json", import.meta.url));
// One line per point keeps the table readable and its diffs small.
const text = JSON.stringify(table, null, 1).replace(/\[\s+(-?[\d.e-]+),\s+(-?[\d.e-]+)\s+\]/g, "[$1, $2]");
writeFileSync(out, text + "\n");
console.log(`wrote ${table.cases.length} cases to ${out}`);
