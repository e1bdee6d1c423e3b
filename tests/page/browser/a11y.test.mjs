// The page for a screen reader and a keyboard: every control in the
// browser's own accessibility tree with a role, a name and a value, dials
// worked from the keyboard, a focus ring for keyboard focus only, and hover
// titles that explain short captions and switched-out controls.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inPage, setValue, useBrowser, valueOf } from "../lib/page-helpers.mjs";
import { fakePluginOptions } from "../lib/fake-plugin.mjs";

const shared = useBrowser();

async function withPage(options, body) {
  const opened = await shared.open(fakePluginOptions({ ...options, view: { easyMode: false, ...options.view } }));
  try {
    await opened.page.waitForFunction((easy) => document.body.classList.contains("easy-mode") === easy, Boolean(options.view?.easyMode));
    await opened.page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "getPresets"));
    await body(opened.page);
    assert.deepEqual(opened.errors, [], "no script errors");
  } finally {
    await opened.close();
  }
}

const near = (actual, expected, what, tolerance = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);

// The browser's own accessibility tree (Chromium's, through its devtools
// protocol), reduced to the nodes a user can operate.
async function accessibleControls(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  const out = [];
  for (const node of nodes) {
    if (node.ignored) continue;
    const role = node.role?.value;
    if (!["button", "slider", "combobox", "checkbox", "textbox", "switch", "link", "group"].includes(role)) continue;
    const properties = Object.fromEntries((node.properties ?? []).map((p) => [p.name, p.value.value]));
    let domValueText = null;
    if (role === "slider" && node.backendDOMNodeId) {
      const { object } = await cdp.send("DOM.resolveNode", { backendNodeId: node.backendDOMNodeId });
      const { result } = await cdp.send("Runtime.callFunctionOn", {
        objectId: object.objectId, returnByValue: true,
        functionDeclaration: "function () { return [this.getAttribute('aria-valuetext'), this.closest('.knob')?.querySelector('.knob-readout')?.textContent ?? null]; }",
      });
      domValueText = result.value;
    }
    out.push({ role, name: node.name?.value ?? "", value: node.value?.value, properties, domValueText });
  }
  await cdp.detach();
  return out;
}

for (const easy of [false, true]) {
  test(`every control of the ${easy ? "easy" : "advanced"} view has a role, a name and a value`, async () => {
    await withPage({ view: { easyMode: easy } }, async (page) => {
      const all = await accessibleControls(page);
      const problems = [];
      for (const c of all) {
        const label = `${c.role} "${c.name}"`;
        if (!String(c.name).trim()) problems.push(`${c.role} without a name`);
        if (c.role === "slider") {
          if (typeof c.value !== "number") problems.push(`${label}: no value`);
          const [valueText, readout] = c.domValueText ?? [];
          if (!valueText) problems.push(`${label}: no value text`);
          if (readout !== null && readout !== undefined && valueText !== readout) problems.push(`${label}: value text "${valueText}" is not the readout "${readout}"`);
        }
        if (c.role === "combobox" && !String(c.value ?? "").trim()) problems.push(`${label}: no value`);
      }
      assert.deepEqual(problems, []);
      const sliders = all.filter((c) => c.role === "slider").map((c) => c.name);
      const pressable = all.filter((c) => c.role === "button" && "pressed" in c.properties).map((c) => c.name);
      const groups = all.filter((c) => c.role === "group").map((c) => c.name);
      // Toggles and choices say whether they are pressed; the preset display
      // and the A/B switch name what is current.
      for (const name of ["Wet Solo", "Listen", "Slot A", "Slot B", "Easy", "Advanced"]) assert.ok(pressable.includes(name), `${name} has a pressed state`);
      assert.ok(all.some((c) => c.role === "button" && c.name === "Preset: Init"), "the preset display names the current preset");
      if (easy) {
        assert.deepEqual(sliders, ["Reverb", "Delay", "Duck", "Wet Level"]);
        for (const name of ["Reverb: section on or off", "Delay: section on or off", "Duck: section on or off", "Wet Level: section on or off"])
          assert.ok(pressable.includes(name), name);
      } else {
        assert.ok(sliders.length >= 30, `the advanced view's dials are sliders (${sliders.length})`);
        for (const name of ["Low band", "Low-mid band", "High-mid band", "High band"]) assert.ok(sliders.includes(name), `EQ node ${name}`);
        for (const name of ["Trigger", "Reverb", "Shimmer", "Delay", "Wet EQ", "Output"]) assert.ok(groups.includes(name), `panel ${name} is a named group`);
        for (const name of ["Internal", "Duck", "Hall", "Sync", "Freeze", "Trigger section on"]) assert.ok(pressable.includes(name), `${name} has a pressed state`);
      }
    });
  });
}

test("an EQ node's value text is its readout line", async () => {
  await withPage({}, async (page) => {
    await setValue(page, "eqHiMidGain", -12);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await page.locator('.eq-node[data-band="hiMid"]').getAttribute("aria-valuetext"), "HMid, 2.50 kHz, -12.0 dB, Q 0.90");
    await page.locator('.eq-node[data-band="hiMid"]').focus();
    await page.keyboard.press("ArrowUp");
    near(await valueOf(page, "eqHiMidGain"), -11.5, "ArrowUp raises the gain by half a decibel", 1e-6);
    await page.keyboard.press("ArrowRight");
    near(await valueOf(page, "eqHiMidFreq"), 2500 * 2 ** (Math.log2(1000) / 100), "ArrowRight: a hundredth of the axis", 1e-6);
  });
});

// Keys on a focused dial: [keys, mix afterwards, starting from 50].
const KEY_CASES = [
  [["ArrowUp"], 51], [["ArrowRight"], 51], [["ArrowDown"], 49], [["ArrowLeft"], 49],
  [["Shift+ArrowUp"], 50.2], [["Shift+ArrowDown"], 49.8],
  [["PageUp"], 60], [["PageDown"], 40], [["Home"], 0], [["End"], 100],
  [["End", "ArrowUp"], 100], [["Home", "PageDown"], 0],
];

test("a dial reached with Tab moves with the arrows, Page Up/Down, Home and End", async () => {
  await withPage({}, async (page) => {
    const dial = page.locator('#grid .knob[data-param="mix"] .knob-dial');
    for (const [keys, expected] of KEY_CASES) {
      await setValue(page, "mix", 50);
      await dial.focus();
      for (const key of keys) await page.keyboard.press(key);
      near(await valueOf(page, "mix"), expected, keys.join(" then "));
    }
    await setValue(page, "revDecay", 5);
    await page.locator('.reverb-dials .knob[data-param="revDecay"] .knob-dial').focus();
    await page.keyboard.press("Home");
    near(await valueOf(page, "revDecay"), 0.1, "Home goes to the minimum of a skewed range");
    // A switched-out dial ignores the keys.
    await page.locator('#grid .knob[data-param="dlyTime"] .knob-dial').focus();
    await page.keyboard.press("PageUp");
    assert.equal(await valueOf(page, "dlyTime"), 375);
  });
});

test("the focus ring shows for keyboard focus only; the keys go back to the host after pointer use", async () => {
  await withPage({}, async (page) => {
    const ring = () => page.evaluate(() => {
      const e = document.activeElement;
      return { param: e.closest("[data-param]")?.dataset.param ?? e.className, outline: getComputedStyle(e).outlineStyle };
    });
    const released = () => page.evaluate(() => window.__fakeBackend.calls.filter((c) => c.name === "releaseKeyboardFocus").length);
    await page.locator('#grid .knob[data-param="mix"] .knob-dial').click();
    await page.waitForTimeout(50);
    assert.deepEqual(await ring(), { param: "mix", outline: "none" }, "a click shows no ring");
    const afterClick = await released();
    await page.keyboard.press("Tab");
    const tabbed = await ring();
    assert.equal(tabbed.param, "wetLevel", "Tab goes on to the next dial");
    assert.equal(tabbed.outline, "solid", "keyboard focus shows the ring");
    // Keyboard focus keeps the keys when the window gains focus again.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForTimeout(50);
    assert.equal(await released(), afterClick, "no hand-back while a dial has keyboard focus");
    await page.keyboard.press("ArrowUp");
    near(await valueOf(page, "wetLevel"), 0.48, "the arrows reach the dial");
    // Pointer use hands the keys back as before.
    await page.locator('#grid .knob[data-param="outGain"] .knob-dial').click();
    await page.waitForFunction((n) => window.__fakeBackend.calls.filter((c) => c.name === "releaseKeyboardFocus").length > n, afterClick);
  });
});

// Hover titles: [what to set first, control, title].
const TITLE_CASES = [
  [{}, '.knob[data-param="revModDepth"]', "Modulation depth of the reverb's delays"],
  [{}, '.knob[data-param="shimmerFeedback"]', "Shimmer feedback"],
  [{}, '.knob[data-param="hallEarly"]', "Early reflections"],
  [{}, '.knob[data-param="hallBassMult"]', "Bass multiplier: decay of the lows against the mids"],
  [{}, '.knob[data-param="detectHP"]', "Detector high-pass: the trigger ignores lows below this"],
  [{ dlySync: true, dlyPingPong: false }, '.knob[data-param="dlyTime"]', "Time: off while Sync is on"],
  [{ dlySync: true, dlyPingPong: true }, '.knob[data-param="dlyTime"]', "Time L: off while Sync is on"],
  [{ dlySync: true, dlyPingPong: false }, '.knob[data-param="dlyTimeR"]', "Time R: off while Sync is on"],
  [{ dlySync: false, dlyPingPong: false }, '.combo[data-param="dlyDivision"]', "Division: off while Sync is off"],
  [{ dlySync: false, dlyPingPong: false }, '.knob[data-param="dlyTimeR"]', "Time R: only with Ping-Pong on"],
  [{ trigMode: 0 }, '.combo[data-param="gateShape"]', "Shape: applies in Gate mode only"],
  [{ revEngine: 2 }, '.toggle[data-param="revFreeze"]', "Freeze: the convolution engine has no feedback to hold"],
  [{ revPreSync: true }, '.reverb-dials .knob[data-param="revPredelay"]', "Pre-delay: off while Pre-delay Sync is on"],
  [{ revPreSync: false }, '.reverb-dials .knob[data-param="revPredelay"]', null],
  [{ revEngine: 0, revPreSync: false }, '.combo[data-param="revPreDiv"]', "Pre-delay division: only with Pre-delay Sync on"],
  [{ eqLowType: 0 }, '.combo[data-param="eqLowSlope"]', "Slope: only when the low band is a high-pass filter"],
  [{ dlySync: false, dlyPingPong: true }, '.knob[data-param="dlyTimeR"]', "Time of the right channel (Ping-Pong)"],
];

test("hover titles explain short captions and why a control is switched out", async () => {
  await withPage({}, async (page) => {
    for (const [setup, selector, title] of TITLE_CASES) {
      await inPage(page, (ui, values) => { for (const [id, v] of Object.entries(values)) ui.setValue(id, v); }, setup);
      const control = page.locator(`#grid ${selector}`).first();
      assert.equal(await control.getAttribute("title"), title, `${selector} with ${JSON.stringify(setup)}`);
      if (title === null) continue;
      // The pointer reaches the control, so the title shows on hover.
      const box = await control.boundingBox();
      const hovered = await page.evaluate(([x, y, sel]) => Boolean(document.elementFromPoint(x, y)?.closest(`#grid ${sel}`)),
        [box.x + box.width / 2, box.y + box.height / 2, selector]);
      assert.ok(hovered, `${selector}: hovering reaches it`);
    }
  });
});
