// The page's copy of the parameter table must not drift from the processor's:
// every range, default, skew, choice list and default index the page holds is
// compared with what `halcyne-render --list-params` reports from the real
// processor. HALCYNE_RENDER names the binary (ctest sets it).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repoRoot } from "../lib/paths.mjs";
import { loadPage } from "./load-page.mjs";

const renderBinary = process.env.HALCYNE_RENDER || join(repoRoot, "build/halcyne-render");

function processorTable() {
  const text = execFileSync(renderBinary, ["--list-params"], { encoding: "utf8", env: { ...process.env, HOME: mkdtempSync(join(tmpdir(), "halcyne-home-")) } });
  const floats = {}, choices = {}, toggles = {};
  for (const line of text.split("\n").filter((l) => l.trim())) {
    let m;
    if ((m = /^(\S+)\s+float {3}(\S+) to (\S+)(?: \S+)? {2}default (\S+) {2}skew (\S+)$/.exec(line)))
      floats[m[1]] = { min: Number(m[2]), max: Number(m[3]), default: Number(m[4]), skew: Number(m[5]) };
    else if ((m = /^(\S+)\s+choice {2}(.*) {2}default .* \((\d+)\)$/.exec(line)))
      choices[m[1]] = { labels: m[2].split("|"), default: Number(m[3]) };
    else if ((m = /^(\S+)\s+bool {4}off\|on {2}default (on|off)$/.exec(line)))
      toggles[m[1]] = m[2] === "on";
    else
      assert.fail(`unreadable line of --list-params: ${line}`);
  }
  return { floats, choices, toggles };
}

test("the page's parameter facts equal the processor's", { skip: !existsSync(renderBinary) && `no ${renderBinary}` }, async () => {
  const { ui, bridgeModule } = await loadPage();
  const processor = processorTable();
  assert.equal(Object.keys(processor.floats).length + Object.keys(processor.choices).length + Object.keys(processor.toggles).length, 72);

  // Continuous parameters: same set, same numbers (the listing prints three decimals).
  assert.deepEqual(Object.keys(ui.PARAMS).sort(), Object.keys(processor.floats).sort());
  assert.deepEqual([...bridgeModule.SLIDER_PARAMS].sort(), Object.keys(processor.floats).sort());
  // The processor keeps single-precision floats, and its default goes through
  // the normalised range and back: allow that rounding, nothing more.
  for (const [id, expected] of Object.entries(processor.floats)) {
    const page = ui.PARAMS[id];
    for (const key of ["min", "max", "default", "skew"]) {
      const tolerance = 5e-4 + 1e-6 * Math.abs(expected[key]);
      assert.ok(Math.abs(page[key] - expected[key]) <= tolerance, `${id}.${key}: page ${page[key]}, processor ${expected[key]}`);
    }
  }

  // Choices: same labels in the same order, same default index.
  assert.deepEqual(Object.keys(ui.COMBO_CHOICES).sort(), Object.keys(processor.choices).sort());
  for (const [id, expected] of Object.entries(processor.choices)) {
    assert.deepEqual(ui.COMBO_CHOICES[id], expected.labels, `${id} labels`);
    assert.equal(ui.COMBO_DEFAULTS[id], expected.default, `${id} default index`);
  }

  // Switches: same set, same defaults.
  assert.deepEqual([...bridgeModule.TOGGLE_PARAMS].sort(), Object.keys(processor.toggles).sort());
  assert.deepEqual(Object.keys(ui.TOGGLE_DEFAULTS).sort(), Object.keys(processor.toggles).sort());
  for (const [id, expected] of Object.entries(processor.toggles))
    assert.equal(ui.TOGGLE_DEFAULTS[id], expected, `${id} default`);
});
