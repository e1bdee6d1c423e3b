// The page with a fake plug-in behind it (the framework's interop protocol):
// what the relays receive and what the native calls carry.
import { test } from "node:test";
import assert from "node:assert/strict";
import { dragUp, inPage, useBrowser, valueOf } from "../lib/page-helpers.mjs";

const shared = useBrowser();
const near = (actual, expected, message, tolerance = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${message}: ${actual} vs ${expected}`);
const KNOB = (id) => `.knob[data-param="${id}"]`;

async function withPage(backend, body) {
  // The kit's controls live in the advanced view's panels: the plug-in
  // reports that view as the saved one.
  const advanced = () => ({ easyMode: false, version: "0.4.38", scalePercent: 100, designWidth: 1220, designHeight: 1008, sampleRate: 44100, abSlot: 0, updateCheck: true, update: "" });
  const opened = await shared.open({ backend: { ...backend, handlers: { getViewState: advanced, ...backend?.handlers } } });
  await opened.page.waitForFunction(() => !document.body.classList.contains("easy-mode"));
  const warnings = [];
  opened.page.on("console", (m) => { if (m.type() === "warning") warnings.push(m.text()); });
  try {
    await body(opened.page);
    assert.deepEqual(opened.errors, [], "no script errors in the console");
    assert.deepEqual(warnings.filter((w) => w.includes("unknown to the backend")), [], "every relay and function the page uses is registered natively");
  } finally {
    await opened.close();
  }
}

const backend = (page) => page.evaluate(() => JSON.parse(JSON.stringify({ calls: window.__fakeBackend.calls, relays: window.__fakeBackend.relays })));

async function typeInto(page, id, text) {
  await page.locator(`${KNOB(id)} .knob-readout`).click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

test("start-up reads all values and the impulse-response state, and shows them", async () => {
  await withPage({
    handlers: {
      getAllParams: () => ({ mix: 12, revHighCut: 1500, trigMode: 2, dlySync: false, eqLowFreq: 300, wetSolo: true }),
    },
  }, async (page) => {
    await page.waitForFunction(() => window.__fakeBackend.calls.length >= 2);
    await page.waitForFunction(async () => (await import("./ui.js")).values.mix === 12);
    const { calls } = await backend(page);
    const reads = calls.filter((c) => c.name === "getAllParams" || c.name === "getIRInfo");
    assert.deepEqual(reads.slice(0, 2), [{ name: "getAllParams", params: [] }, { name: "getIRInfo", params: [] }]);
    assert.equal(await page.locator(`${KNOB("mix")} .knob-readout`).textContent(), "12%");
    assert.equal(await page.locator(`${KNOB("revHighCut")} .knob-readout`).textContent(), "1.50 kHz");
    assert.deepEqual(await page.locator('.combo[data-param="trigMode"] button.on').allTextContents(), ["Inverse"]);
    assert.equal(await page.locator('.toggle[data-param="dlySync"]').evaluate((e) => e.classList.contains("on")), false);
    assert.equal(await page.locator('.toggle[data-param="wetSolo"]').evaluate((e) => e.classList.contains("on")), true);
    assert.equal(await valueOf(page, "eqLowFreq"), 300, "a value no control shows is stored too");
  });
});

test("relays receive what the framework expects, skewed parameters included", async () => {
  await withPage({}, async (page) => {
    await page.waitForFunction(() => window.__fakeBackend.calls.length >= 2);
    // The relays have answered with the plug-in's ranges, so the framework's
    // library turns the page's position back into the plain value it sends.
    await dragUp(page, `${KNOB("mix")} .knob-dial`, 50);
    await typeInto(page, "revDecay", "5");
    await typeInto(page, "revHighCut", "1.5k");
    await typeInto(page, "outGain", "-6");
    await page.locator('.combo[data-param="trigMode"] button', { hasText: "Gate" }).click();
    await page.locator('.combo[data-param="routing"] select').selectOption("2");
    await page.locator('.combo[data-param="dlyDivision"] select').selectOption("6");
    await page.locator('.toggle[data-param="dlySync"]').click();
    await page.locator('.panel[data-panel="reverb"] .section-switch').click();
    const { relays } = await backend(page);
    near(relays.mix, 80, "mix", 1e-6);
    near(relays.revDecay, 5, "revDecay", 1e-6);
    near(relays.revHighCut, 1500, "revHighCut", 1e-6);
    near(relays.outGain, -6, "outGain", 1e-6);
    assert.equal(relays.trigMode, 0.5, "choice 1 of 3 is sent as 0.5");
    assert.equal(relays.routing, 1, "choice 2 of 3 is sent as 1");
    near(relays.dlyDivision, 6 / 11, "choice 6 of 12", 1e-12);
    assert.equal(relays.dlySync, false);
    assert.equal(relays.revOn, false);
  });
});

test("before the relays answer, the page's own position goes out (the framework's placeholder range is 0..1)", async () => {
  await withPage({ sliderProperties: {} }, async (page) => {
    await typeInto(page, "revDecay", "5");
    await typeInto(page, "detectHP", "200");
    await typeInto(page, "mix", "25");
    const { relays } = await backend(page);
    near(relays.revDecay, Math.pow(4.9 / 19.9, 0.35), "revDecay position");
    near(relays.detectHP, Math.pow(180 / 1980, 0.3), "detectHP position");
    near(relays.mix, 0.25, "mix position");
  });
});

test("the zoom menu asks the editor for the size; the page waits for the window", async () => {
  await withPage({}, async (page) => {
    await page.locator(".zoom select").selectOption("110");
    await page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "setEditorScale"));
    const { calls } = await backend(page);
    assert.deepEqual(calls.filter((c) => c.name === "setEditorScale"), [{ name: "setEditorScale", params: [110] }]);
    assert.equal(await page.locator("#stage").evaluate((s) => s.style.transform), "scale(1)");
    // The editor resizes the window: the fit follows.
    await page.setViewportSize({ width: 1342, height: 1109 });
    await page.waitForFunction(() => document.getElementById("stage").style.transform === "scale(1.1)");
  });
});

test("the bridge's native calls carry their arguments through the real interop library", async () => {
  await withPage({ handlers: { abSetSlot: (slot) => (slot > 0 ? 1 : 0) } }, async (page) => {
    const answers = await inPage(page, async (ui) => {
      const b = ui.bridge;
      return {
        slot: await b.abSetSlot(1),
        update: await b.setUpdateCheck(0),
        view: await b.getViewState(),
        ir: await b.loadIRByName("Halls/Big.wav"),
        presets: await b.loadPreset("Dark Hall"),
        chunk: await b.irChunk("UklGRg=="),
        easy: await b.setEasyMode(""),
      };
    });
    assert.equal(answers.slot, 1);
    assert.equal(answers.update, false);
    assert.equal(answers.view.designWidth, 1220);
    assert.equal(answers.ir.hasIR, false);
    assert.ok(Array.isArray(answers.presets.presets));
    assert.equal(answers.chunk, true);
    const { calls } = await backend(page);
    const byName = (name) => calls.filter((c) => c.name === name).map((c) => c.params);
    assert.deepEqual(byName("abSetSlot"), [[1]]);
    assert.deepEqual(byName("setUpdateCheck"), [[false]]);
    assert.deepEqual(byName("setEasyMode"), [[false]]);
    assert.deepEqual(byName("loadIRByName"), [["Halls/Big.wav"]]);
    assert.deepEqual(byName("loadPreset"), [["Dark Hall"]]);
    assert.deepEqual(byName("irChunk"), [["UklGRg=="]]);
    // The page itself reads the view state at start; every read has no argument.
    assert.deepEqual(byName("getViewState").at(-1), []);
  });
});
