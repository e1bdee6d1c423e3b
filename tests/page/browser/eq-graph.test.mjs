// The EQ graph in the page: the drawn curve is the page's response function,
// nodes ride and move as the values say, and the node gestures.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inPage, setValue, useBrowser, valueOf } from "../lib/page-helpers.mjs";
import { fakePluginOptions } from "../lib/fake-plugin.mjs";

const shared = useBrowser();
const near = (actual, expected, message, tolerance) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${message}: ${actual} vs ${expected}`);

async function withPage(body) {
  const opened = await shared.open(fakePluginOptions({ view: { easyMode: false, sampleRate: 48000 } }));
  try {
    await opened.page.waitForFunction(() => !document.body.classList.contains("easy-mode"));
    await opened.page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "getAllParams"));
    await body(opened.page);
    assert.deepEqual(opened.errors, [], "no script errors");
  } finally {
    await opened.close();
  }
}

const frame = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
// An element's opacity as drawn: its own times every ancestor's.
const effectiveOpacity = (e) => {
  let o = 1;
  for (let n = e; n && n.nodeType === 1; n = n.parentNode) o *= Number(getComputedStyle(n).opacity);
  return o;
};
const NODE = (band) => `.eq-node[data-band="${band}"]`;

async function drag(page, band, dx, dy, shift = false) {
  const box = await page.locator(NODE(band)).boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 8 });
  await page.mouse.up();
  if (shift) await page.keyboard.up("Shift");
}

const plotBox = (page) => page.locator(".eq-plot").boundingBox();

test("the drawn curve and nodes are the page's response for the values", async () => {
  await withPage(async (page) => {
    await setValue(page, "eqLowType", 1);
    await setValue(page, "eqLowSlope", 3);
    await setValue(page, "eqLowFreq", 100);
    await setValue(page, "eqHiMidGain", 9);
    await frame(page);
    const drawn = await page.evaluate(() => ({
      curve: document.querySelector(".eq-curve").getAttribute("d"),
      nodes: [...document.querySelectorAll(".eq-node")].map((n) => [n.textContent, Number(n.dataset.x), Number(n.dataset.y), n.classList.contains("pass")]),
    }));
    const expected = await inPage(page, (ui) => ui.eqPicture(ui.values, 48000));
    assert.equal(drawn.curve, expected.curve);
    assert.deepEqual(drawn.nodes, expected.nodes.map((n) => [n.text, n.x, n.y, n.pass]));
    assert.equal(drawn.nodes[0][0], "HP");
    assert.ok(drawn.nodes[0][2] > 150, "the HP node sits below 0 dB, on the curve");
    near(drawn.nodes[2][2], 150 - (9 / 24) * 136, "HM at +9 dB", 0.05);
    // Slopes switch in only for pass filters.
    assert.equal(await page.locator('.combo[data-param="eqLowSlope"]').evaluate((e) => e.classList.contains("dimmed")), false);
    assert.equal(await page.locator('.combo[data-param="eqHighSlope"]').evaluate((e) => e.classList.contains("dimmed")), true);
  });
});

test("many changes within a frame cost one redraw", async () => {
  await withPage(async (page) => {
    const redraws = await inPage(page, async (ui) => {
      const path = document.querySelector(".eq-curve");
      let count = 0;
      const observer = new MutationObserver((records) => { count += records.filter((r) => r.attributeName === "d").length; });
      observer.observe(path, { attributes: true });
      for (let i = 1; i <= 50; i++) ui.setValue("eqLowMidGain", i / 5);
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      observer.disconnect();
      return count;
    });
    assert.equal(redraws, 1);
  });
});

test("node drags: octaves across the full width, a quarter with Shift, 136 units up is +24 dB", async () => {
  await withPage(async (page) => {
    const box = await plotBox(page);
    await drag(page, "low", box.width, 0, true);
    near(await valueOf(page, "eqLowFreq"), 120 * Math.pow(2, Math.log2(1000) / 4), "Shift: a quarter of log2(1000) octaves", 120 * 0.02);
    await drag(page, "lowMid", box.width * 0.5, 0);
    near(await valueOf(page, "eqLowMidFreq"), 2000, "half the width from 400 Hz is clamped at 2 kHz", 1e-6);
    await drag(page, "hiMid", 0, -(136 / 300) * box.height);
    near(await valueOf(page, "eqHiMidGain"), 24, "136 units up", 0.3);
    await drag(page, "high", 0, (68 / 300) * box.height);
    near(await valueOf(page, "eqHighGain"), -12, "68 units down", 0.3);
    assert.match(await page.locator(".eq-readout").textContent(), /^High {3}8\.00 kHz {3}-1[12]\.\d dB {3}Q 0\.71$/);
  });
});

test("on a pass filter, up raises Q; double-click resets Q, not the gain; the wheel steps Q", async () => {
  await withPage(async (page) => {
    await setValue(page, "eqLowType", 1);
    await setValue(page, "eqLowGain", 5);
    await frame(page);
    const box = await plotBox(page);
    await drag(page, "low", 0, -box.height / 6);
    const q = await valueOf(page, "eqLowQ");
    const position = await inPage(page, (ui, v) => ui.toPosition(ui.PARAMS.eqLowQ, v), q);
    const start = await inPage(page, (ui) => ui.toPosition(ui.PARAMS.eqLowQ, 0.707));
    near(position - start, (50 / 300) * 1.8, "Q position up by dy/300 x 1.8", 0.01);
    assert.equal(await valueOf(page, "eqLowGain"), 5);
    await page.locator(NODE("low")).dblclick();
    assert.equal(await valueOf(page, "eqLowQ"), 0.707);
    assert.equal(await valueOf(page, "eqLowGain"), 5, "the gain stays");
    await setValue(page, "eqLowType", 0);
    await frame(page);
    await page.locator(NODE("low")).dblclick();
    assert.equal(await valueOf(page, "eqLowGain"), 0, "a shelf resets its gain");
    await page.locator(NODE("lowMid")).hover();
    await page.mouse.wheel(0, -100);
    const lmq = await valueOf(page, "eqLowMidQ");
    near(await inPage(page, (ui, v) => ui.toPosition(ui.PARAMS.eqLowMidQ, v), lmq),
      (await inPage(page, (ui) => ui.toPosition(ui.PARAMS.eqLowMidQ, 0.9))) + 0.03, "wheel up: +0.03 of the Q's travel", 1e-9);
    // Shift: fine steps, also when the system turns the wheel sideways.
    const fine = await page.locator(NODE("lowMid")).evaluate((node) => {
      node.dispatchEvent(new WheelEvent("wheel", { deltaX: 100, deltaY: 0, shiftKey: true, bubbles: true, cancelable: true }));
      return true;
    });
    assert.ok(fine);
    near(await inPage(page, (ui) => ui.toPosition(ui.PARAMS.eqLowMidQ, ui.values.eqLowMidQ)),
      (await inPage(page, (ui) => ui.toPosition(ui.PARAMS.eqLowMidQ, 0.9))) + 0.025, "Shift wheel down: -0.005", 1e-9);
  });
});

test("a move while the graph is hidden changes nothing; eqOn off dims the graph", async () => {
  await withPage(async (page) => {
    await inPage(page, (ui) => ui.applyMode(true, false));
    const before = await inPage(page, (ui) => ({ ...ui.values }));
    await page.evaluate(() => {
      const node = document.querySelector('.eq-node[data-band="lowMid"]');
      const fire = (type, x, y) => node.dispatchEvent(new PointerEvent(type, { pointerId: 1, button: 0, clientX: x, clientY: y, bubbles: true }));
      fire("pointerdown", 100, 100);
      fire("pointermove", 300, 20);
      fire("pointerup", 300, 20);
    });
    assert.deepEqual(await inPage(page, (ui) => ({ ...ui.values })), before);
    await inPage(page, (ui) => ui.applyMode(false, false));
    await page.locator('.panel[data-panel="wet-eq"] .section-switch').click();
    await frame(page);
    // Dimmed to 38 % once (not again by the panel), the plot's black opaque.
    near(await page.locator(".eq-curve").evaluate(effectiveOpacity), 0.38, "the curve is drawn at 38 %", 1e-6);
    near(await page.locator(".eq-choices").evaluate(effectiveOpacity), 0.38, "the choices at 38 %", 1e-6);
    near(await page.locator(".eq-plot").evaluate(effectiveOpacity), 1, "the plot's background stays opaque", 1e-6);
  });
});

test("node texts fit their dots, nodes at range ends stay inside the plot", async () => {
  // [what, values]: every node's dot must lie in the plot and its text in the dot.
  const cases = [
    ["defaults", {}],
    ["every node at its lowest frequency and most cut", { eqLowFreq: 20, eqLowGain: -24, eqLowMidFreq: 100, eqLowMidGain: -24, eqHiMidFreq: 500, eqHiMidGain: -24, eqHighFreq: 500, eqHighGain: -24 }],
    ["every node at its highest frequency and most boost", { eqLowFreq: 1000, eqLowGain: 24, eqLowMidFreq: 2000, eqLowMidGain: 24, eqHiMidFreq: 8000, eqHiMidGain: 24, eqHighFreq: 20000, eqHighGain: 24 }],
    ["pass filters at the ends", { eqLowType: 1, eqHighType: 1, eqLowFreq: 20, eqHighFreq: 20000, eqLowSlope: 3, eqHighSlope: 3 }],
  ];
  await withPage(async (page) => {
    for (const [what, values] of cases) {
      await inPage(page, (ui, v) => { for (const [id, x] of Object.entries(v)) ui.setValue(id, x); }, values);
      await frame(page);
      const faults = await page.evaluate(() => {
        const plot = document.querySelector(".eq-plot").getBoundingClientRect();
        const out = [];
        for (const node of document.querySelectorAll(".eq-node")) {
          const dot = node.querySelector(".eq-node-dot").getBoundingClientRect();
          const text = node.querySelector(".eq-node-text").getBoundingClientRect();
          const name = node.dataset.band;
          if (dot.left < plot.left - 0.5 || dot.right > plot.right + 0.5 || dot.top < plot.top - 0.5 || dot.bottom > plot.bottom + 0.5)
            out.push(`${name}: dot outside the plot`);
          if (text.width > 18 + 0.01) out.push(`${name}: text ${node.textContent} is ${text.width.toFixed(1)} px wide`);
        }
        return out;
      });
      assert.deepEqual(faults, [], what);
      await inPage(page, (ui) => { for (const id of Object.keys(ui.PARAMS)) if (id.startsWith("eq")) ui.setValue(id, ui.PARAMS[id].default); ui.setValue("eqLowType", 0); ui.setValue("eqHighType", 0); });
    }
  });
});

test("two nodes on the same spot can both be grabbed", async () => {
  await withPage(async (page) => {
    await inPage(page, (ui) => { ui.setValue("eqLowMidFreq", 1000); ui.setValue("eqHiMidFreq", 1000); });
    await frame(page);
    const grabbed = [];
    for (let i = 0; i < 2; i++) {
      const before = await inPage(page, (ui) => [ui.values.eqLowMidGain, ui.values.eqHiMidGain]);
      const box = await page.locator(NODE("lowMid")).boundingBox();
      const x = box.x + box.width / 2, y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y - 20, { steps: 4 });
      await page.mouse.up();
      const after = await inPage(page, (ui) => [ui.values.eqLowMidGain, ui.values.eqHiMidGain]);
      grabbed.push(after[0] !== before[0] ? "lowMid" : after[1] !== before[1] ? "hiMid" : "none");
      // Back onto the same spot for the next press.
      await inPage(page, (ui) => { ui.setValue("eqLowMidGain", 0); ui.setValue("eqHiMidGain", 0); });
      await frame(page);
    }
    assert.deepEqual([...grabbed].sort(), ["hiMid", "lowMid"], `presses on one spot grabbed ${grabbed.join(", ")}`);
  });
});
