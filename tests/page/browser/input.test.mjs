// How producers' input devices reach the controls: wheels and trackpads
// scaled by their delta, typed values in the readouts' own spellings, and the
// keyboard handed back once a drop-down choice is made.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inPage, setValue, useBrowser, valueOf } from "../lib/page-helpers.mjs";
import { fakePluginOptions } from "../lib/fake-plugin.mjs";

const shared = useBrowser();

async function withPage(options, body) {
  const opened = await shared.open(fakePluginOptions({ ...options, view: { easyMode: false, ...options.view } }));
  try {
    await opened.page.waitForFunction(() => !document.body.classList.contains("easy-mode"));
    await opened.page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "getAllParams"));
    await body(opened.page);
    assert.deepEqual(opened.errors, [], "no script errors");
  } finally {
    await opened.close();
  }
}

const near = (actual, expected, what, tolerance = 1e-6) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);

// Wheel events as the systems send them: [what, events, change of the mix
// dial's position in percent of its travel]. A notch is one 1 % step
// whatever the system calls it; a trackpad's small deltas add up smoothly.
const WHEEL_CASES = [
  ["a notch of 100 px", [{ deltaY: -100 }], 1],
  ["a notch of 53 px (Chromium on Linux)", [{ deltaY: -53 }], 1],
  ["a notch of 40 px (WebKitGTK)", [{ deltaY: -40 }], 1],
  ["a notch counted in lines", [{ deltaY: -3, deltaMode: 1 }], 1],
  ["a notch counted in pages", [{ deltaY: -1, deltaMode: 2 }], 1],
  ["two notches folded into one event", [{ deltaY: -200 }], 2],
  ["80 px of trackpad in 20 events", Array(20).fill({ deltaY: -4 }), 2],
  ["a trackpad's 2 px nudge", [{ deltaY: -2 }], 0.05],
  ["a notch down", [{ deltaY: 100 }], -1],
  ["a notch down with Shift", [{ deltaY: 100, shiftKey: true }], -0.2],
  ["a Shift notch turned sideways", [{ deltaX: 100, deltaY: 0, shiftKey: true }], -0.2],
  ["a trackpad's Shift travel turned sideways", Array(10).fill({ deltaX: -8, deltaY: 0, shiftKey: true }), 0.4],
];

test("the dial's wheel step scales with the event's delta and delta mode", async () => {
  await withPage({}, async (page) => {
    for (const [what, events, change] of WHEEL_CASES) {
      await setValue(page, "mix", 50);
      const prevented = await page.locator('#grid .knob[data-param="mix"]').evaluate((knob, list) =>
        list.map((init) => !knob.dispatchEvent(new WheelEvent("wheel", { deltaMode: 0, ...init, bubbles: true, cancelable: true }))), events);
      assert.ok(prevented.every(Boolean), `${what}: the page does not scroll`);
      near(await valueOf(page, "mix"), 50 + change, what, 1e-9);
    }
    // A real wheel notch in this browser.
    await setValue(page, "revDecay", 2.36);
    const box = await page.locator('.reverb-dials .knob[data-param="revDecay"] .knob-dial').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 20; i++) await page.mouse.wheel(0, -4);
    await page.waitForTimeout(100);
    const decay = await valueOf(page, "revDecay");
    const moved = await inPage(page, (ui, v) => ui.toPosition(ui.PARAMS.revDecay, v) - ui.toPosition(ui.PARAMS.revDecay, 2.36), decay);
    near(moved, 0.02, "80 px of small wheel events move Decay by two steps", 1e-6);
    assert.ok(decay < 3, `Decay stays near where it was (${decay})`);
  });
});

test("an EQ node's wheel step for Q scales the same way", async () => {
  await withPage({}, async (page) => {
    for (const [what, events, change] of WHEEL_CASES.filter(([, , c]) => Math.abs(c) >= 1)) {
      await setValue(page, "eqLowMidQ", 0.9);
      await page.locator('.eq-node[data-band="lowMid"]').evaluate((node, list) =>
        list.forEach((init) => node.dispatchEvent(new WheelEvent("wheel", { deltaMode: 0, ...init, bubbles: true, cancelable: true }))), events);
      const moved = await inPage(page, (ui) => ui.toPosition(ui.PARAMS.eqLowMidQ, ui.values.eqLowMidQ) - ui.toPosition(ui.PARAMS.eqLowMidQ, 0.9));
      near(moved, 0.03 * change, what, 1e-9);
    }
  });
});

// Typed into the dial's own field: [dial, text, value it sets].
const TYPED_CASES = [
  ["revPredelay", ".5", 0.5],
  ["revDecay", "1.5 sec", 1.5],
  ["revDecay", "1.5 seconds", 1.5],
  ["revLowCut", "off", 20],
  ["revPredelay", "20 msec", 20],
  ["mix", "5.", 5],
  ["trigThreshold", "\u221212", -12],
];

async function typeInto(page, id, text) {
  const knob = page.locator(`#grid .knob[data-param="${id}"]`);
  await knob.locator(".knob-readout").click();
  await page.keyboard.press("Control+a");
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

test("typed entry takes common spellings and Off where the dial shows Off", async () => {
  await withPage({}, async (page) => {
    for (const [id, text, expected] of TYPED_CASES) {
      await setValue(page, id, await inPage(page, (ui, key) => ui.PARAMS[key].default, id));
      await typeInto(page, id, text);
      near(await valueOf(page, id), expected, `${id} "${text}"`, 1e-9);
    }
  });
});

test("every readout's own text, typed back, gives the value it shows", async () => {
  const samples = {
    revLowCut: [20, 21, 350], revHighCut: [12000, 1500, 420], revDecay: [2.5, 13.37], trigAttack: [5, 12.4],
    trigThreshold: [-30, -0.5], wetLevel: [0, 6, -3.25], mix: [57.5], hallBassMult: [1.5], dlyFeedback: [35], detectLP: [20000],
  };
  await withPage({}, async (page) => {
    for (const [id, list] of Object.entries(samples)) {
      for (const value of list) {
        await setValue(page, id, value);
        const shown = await page.locator(`#grid .knob[data-param="${id}"] .knob-readout`).textContent();
        await setValue(page, id, await inPage(page, (ui, key) => ui.PARAMS[key].default, id));
        await typeInto(page, id, shown);
        assert.equal(await page.locator(`#grid .knob[data-param="${id}"] .knob-readout`).textContent(), shown, `${id}: "${shown}" typed back`);
      }
    }
  });
});

// Drop-down lists: [list, what to set up first, option value to choose].
const DROP_DOWNS = [
  ['.combo[data-param="dlyDivision"] select', null, "5"],
  ['.combo[data-param="routing"] select', null, "2"],
  [".zoom-select", null, "90"],
  [".ir-select", (ui) => ui.setValue("revEngine", 2), "Plate.aiff"],
];

test("a drop-down choice hands the keyboard back to the host", async () => {
  await withPage({}, async (page) => {
    const released = () => page.evaluate(() => window.__fakeBackend.calls.filter((c) => c.name === "releaseKeyboardFocus").length);
    for (const [selector, setup, value] of DROP_DOWNS) {
      if (setup) await inPage(page, setup);
      const list = page.locator(selector);
      await list.focus();
      await page.waitForTimeout(50);
      const before = await released();
      await list.selectOption(value);
      await page.waitForFunction((n) => window.__fakeBackend.calls.filter((c) => c.name === "releaseKeyboardFocus").length > n, before, { timeout: 2000 })
        .catch(() => {});
      assert.ok((await released()) > before, `${selector}: the keyboard goes back once chosen`);
      assert.equal(await list.evaluate((e) => document.activeElement === e), false, `${selector}: the list lets go of the focus`);
    }
  });
});
