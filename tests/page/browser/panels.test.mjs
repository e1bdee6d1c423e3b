// The assembled page with a realistic fake plug-in behind it: start-up, the
// two views, the panels' conditional rules and the reverb layouts, and that
// every control drives its parameter and every re-read shows on the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inPage, setValue, useBrowser } from "../lib/page-helpers.mjs";
import { fakePluginOptions } from "../lib/fake-plugin.mjs";
import { DEFAULT_VALUES } from "../lib/fake-backend-data.mjs";

const shared = useBrowser();

async function withPage(options, body) {
  const opened = await shared.open(fakePluginOptions(options));
  try {
    if (options.view?.easyMode === false)
      await opened.page.waitForFunction(() => !document.body.classList.contains("easy-mode"));
    await body(opened.page);
    assert.deepEqual(opened.errors, [], "no script errors");
  } finally {
    await opened.close();
  }
}

const calls = (page) => page.evaluate(() => window.__fakeBackend.calls.map((c) => c.name));
const ADVANCED = { view: { easyMode: false } };

test("start-up: the easy view with four big dials and a scope, then the reads in order", async () => {
  await withPage({}, async (page) => {
    await page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "getMeters"));
    const names = await calls(page);
    const first = (name) => names.indexOf(name);
    for (const name of ["getViewState", "getPresets", "getAllParams", "getIRInfo", "releaseKeyboardFocus", "getMeters"])
      assert.ok(first(name) >= 0, `${name} is called at start`);
    assert.ok(first("getViewState") < first("getPresets") && first("getPresets") < first("getAllParams"), names.join(" "));
    assert.ok(!names.includes("setEasyMode"), "the view from the view state is not echoed back");
    assert.deepEqual(await page.locator("#easy .knob.big .knob-label").allTextContents(), ["Reverb", "Delay", "Duck", "Wet Level"]);
    assert.equal(await page.locator("#easy canvas.scope").count(), 1);
    assert.equal(await page.locator("#grid").isVisible(), false);
    assert.equal(await page.locator(".advanced-only").isVisible(), false);
    assert.equal(await page.locator("#version").isVisible(), false);
    await page.locator("button", { hasText: "Advanced" }).click();
    assert.equal(await page.locator("#grid").isVisible(), true);
    assert.deepEqual(await page.evaluate(() => window.__fakeBackend.calls.filter((c) => c.name === "setEasyMode").map((c) => c.params)), [[false]]);
  });
});

test("a saved advanced view shows the six panels, the version, the slot and the sample rate", async () => {
  await withPage({ view: { easyMode: false, version: "1.2.3", sampleRate: 44100, abSlot: 1 } }, async (page) => {
    assert.deepEqual(await page.locator("#grid > .panel").evaluateAll((ps) => ps.map((p) => p.dataset.panel)),
      ["trigger", "reverb", "shimmer", "delay", "wet-eq", "output"]);
    for (const panel of await page.locator("#grid > .panel").all()) assert.ok(await panel.isVisible());
    assert.equal(await page.locator("#version").textContent(), "v1.2.3");
    assert.ok(await page.locator("#version").isVisible());
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("slot-b")), true);
    assert.equal(await inPage(page, (ui) => ui.page.sampleRate), 44100);
    assert.equal(await page.locator(".advanced-only").isVisible(), true);
    assert.ok(!(await calls(page)).includes("setEasyMode"));
  });
});

test("switching the engine moves the same dial objects between rows", async () => {
  await withPage(ADVANCED, async (page) => {
    const look = () => page.evaluate(() => ({
      rows: [...document.querySelectorAll(".reverb-dials .knob-row")].map((r) => [...r.children].map((k) => k.dataset.param)),
      irBlock: getComputedStyle(document.querySelector(".ir-block")).display,
      freezeDimmed: document.querySelector('.toggle[data-param="revFreeze"]').classList.contains("dimmed"),
      warning: !document.querySelector(".engine-warning").hidden,
    }));
    await page.evaluate(() => { window.__sizeDial = document.querySelector('.reverb-dials .knob[data-param="revSize"]'); });
    const hall = await look();
    assert.deepEqual(hall.rows, [["revLevel", "revSize", "revDecay"], ["revPredelay", "revDamping", "revModDepth"],
      ["revLowCut", "revHighCut", "revAir", "revWidth"], ["hallDiffusion", "hallBassMult", "hallCrossover", "hallEarly"]]);
    assert.deepEqual([hall.irBlock, hall.freezeDimmed, hall.warning], ["none", false, false]);
    await page.locator('.combo[data-param="revEngine"] button', { hasText: "Convolution" }).click();
    const conv = await look();
    assert.deepEqual(conv.rows, [["revLevel", "revSize", "irLength"], ["revPredelay", "revLowCut", "revHighCut"], ["revAir", "revWidth"]]);
    assert.deepEqual([conv.irBlock, conv.freezeDimmed, conv.warning], ["flex", true, true]);
    await page.locator('.combo[data-param="revEngine"] button', { hasText: "FDN" }).click();
    assert.equal((await look()).rows.length, 3);
    await page.locator('.combo[data-param="revEngine"] button', { hasText: "Hall" }).click();
    assert.deepEqual((await look()).rows, hall.rows);
    assert.ok(await page.evaluate(() => window.__sizeDial === document.querySelector('.reverb-dials .knob[data-param="revSize"]')), "the same dial object");
    assert.equal(await page.locator(".knob[data-param=revSize]").count(), 1, "never rebuilt");
  });
});

test("delay captions and right-side controls follow sync and ping-pong", async () => {
  const cases = [
    // sync, ping-pong, division caption, time caption, switched out
    [true, false, "Division", "Time", ["dlyTime", "dlyTimeR", "dlyDivisionR"]],
    [true, true, "Division L", "Time L", ["dlyTime", "dlyTimeR"]],
    [false, false, "Division", "Time", ["dlyDivision", "dlyTimeR", "dlyDivisionR"]],
    [false, true, "Division L", "Time L", ["dlyDivision", "dlyDivisionR"]],
  ];
  await withPage(ADVANCED, async (page) => {
    for (const [sync, pingPong, division, time, out] of cases) {
      await setValue(page, "dlySync", sync);
      await setValue(page, "dlyPingPong", pingPong);
      const look = await page.evaluate(() => ({
        division: document.querySelector('.combo[data-param="dlyDivision"] .combo-label').textContent,
        time: document.querySelector('.knob[data-param="dlyTime"] .knob-label').textContent,
        out: ["dlyTime", "dlyDivision", "dlyTimeR", "dlyDivisionR"].filter((id) => document.querySelector(`[data-param="${id}"]`).classList.contains("dimmed")),
      }));
      assert.deepEqual(look, { division, time, out: [...out].sort((a, b) => ["dlyTime", "dlyDivision", "dlyTimeR", "dlyDivisionR"].indexOf(a) - ["dlyTime", "dlyDivision", "dlyTimeR", "dlyDivisionR"].indexOf(b)) }, `sync ${sync}, ping-pong ${pingPong}`);
    }
  });
});

test("section switches reach the shimmer and both views' dials", async () => {
  const cases = [
    // id, off: which parameters' controls are switched out (in every view), shimmer bypassed
    ["revOn", ["shimOn", "shimmerAmount", "shimmerFeedback", "shimmerInterval", "revLevel"], true],
    ["dlyOn", ["dlyLevel"], false],
    ["trigOn", ["trigDepth"], false],
    ["outOn", ["wetLevel"], false],
    ["shimOn", [], true],
  ];
  const WATCHED = ["shimOn", "shimmerAmount", "shimmerFeedback", "shimmerInterval", "revLevel", "dlyLevel", "trigDepth", "wetLevel"];
  await withPage(ADVANCED, async (page) => {
    for (const [id, out, shimmerBypassed] of cases) {
      await setValue(page, id, false);
      const look = await page.evaluate((ids) => ({
        out: ids.filter((p) => {
          const all = [...document.querySelectorAll(`[data-param="${p}"]`)];
          return all.length > 0 && all.every((e) => e.classList.contains("dimmed"));
        }),
        counts: Object.fromEntries(ids.map((p) => [p, document.querySelectorAll(`[data-param="${p}"].dimmed`).length])),
        shimmer: document.querySelector('.panel[data-panel="shimmer"]').classList.contains("bypassed"),
      }), WATCHED);
      assert.deepEqual(look.out, WATCHED.filter((p) => out.includes(p)), id);
      assert.equal(look.shimmer, shimmerBypassed, `${id}: shimmer bypassed`);
      for (const p of ["revLevel", "dlyLevel", "trigDepth", "wetLevel"].filter((q) => out.includes(q)))
        assert.equal(look.counts[p], 2, `${p} switched out in both views`);
      await setValue(page, id, true);
    }
  });
});

test("every control drives its parameter; the band values through the graph", async () => {
  await withPage(ADVANCED, async (page) => {
    const driven = await inPage(page, async (ui) => {
      for (const [id, list] of Object.entries(ui.controls)) {
        for (const control of list) {
          const root = control.root;
          // The wiring is what is tested here; a control that an earlier
          // click switched out (Pre-delay after Pre-delay Sync) is let in.
          root.classList.remove("dimmed");
          if (root.classList.contains("knob")) root.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, bubbles: true, cancelable: true }));
          else if (root.querySelector("select")) {
            const select = root.querySelector("select");
            select.value = String((Number(select.value) + 1) % select.options.length);
            select.dispatchEvent(new Event("change"));
          } else if (root.querySelector(".seg-btn")) [...root.querySelectorAll(".seg-btn")].find((b) => !b.classList.contains("on")).click();
          else root.click();
        }
      }
      return Object.keys(window.__fakeBackend.relays);
    });
    const bands = ["eqLowFreq", "eqLowGain", "eqLowQ", "eqLowMidFreq", "eqLowMidGain", "eqLowMidQ",
      "eqHiMidFreq", "eqHiMidGain", "eqHiMidQ", "eqHighFreq", "eqHighGain", "eqHighQ"];
    const expected = Object.keys(DEFAULT_VALUES).filter((id) => !bands.includes(id)).sort();
    assert.deepEqual([...driven].sort(), expected);
  });
});

test("values read from the processor show on every control", async () => {
  await withPage(ADVANCED, async (page) => {
    // A preset that changes every parameter kind; the page re-reads after the load.
    await page.evaluate(() => window.__fakePlugin.state.user.push({ name: "Everything", factory: false, category: "", values: {
      mix: 12, revDecay: 7.5, revEngine: 1, dlySync: false, trigMode: 2, routing: 2, dlyDivision: 9, wetLevel: -6, eqLowMidGain: 9, revLevel: 33, outOn: false,
    } }));
    await inPage(page, (ui) => ui.choosePreset("Everything"));
    const look = await page.evaluate(() => ({
      mix: document.querySelector('.knob[data-param="mix"] .knob-readout').textContent,
      decay: document.querySelector('.knob[data-param="revDecay"] .knob-readout').textContent,
      easyReverb: document.querySelector('#easy .knob[data-param="revLevel"] .knob-readout').textContent,
      wet: [...document.querySelectorAll('.knob[data-param="wetLevel"] .knob-readout')].map((e) => e.textContent),
      engine: document.querySelector('.combo[data-param="revEngine"] .on').textContent,
      mode: document.querySelector('.combo[data-param="trigMode"] .on').textContent,
      routing: document.querySelector('.combo[data-param="routing"] select').value,
      division: document.querySelector('.combo[data-param="dlyDivision"] select').value,
      sync: document.querySelector('.toggle[data-param="dlySync"]').classList.contains("on"),
      output: document.querySelector('.panel[data-panel="output"]').classList.contains("bypassed"),
      lmNodeY: document.querySelector('.eq-node[data-band="lowMid"]').dataset.y,
      preset: document.querySelector(".preset-display").textContent,
    }));
    assert.deepEqual(look, {
      mix: "12%", decay: "7.50 s", easyReverb: "33%", wet: ["-6.0 dB", "-6.0 dB"], engine: "FDN", mode: "Inverse",
      routing: "2", division: "9", sync: false, output: true, lmNodeY: String(150 - (9 / 24) * 136), preset: "Everything",
    });
  });
});

test("meter readings that stop for a while and resume start a fresh trace", async () => {
  await withPage(ADVANCED, async (page) => {
    await page.waitForFunction(async () => (await import("./ui.js")).meterScope().history.points.length > 10);
    await page.evaluate(async () => {
      const history = (await import("./ui.js")).meterScope().history;
      const push = history.push;
      window.__lengths = [];
      history.push = (...args) => { push(...args); window.__lengths.push(history.points.length); };
      // One answer arrives 250 ms late: no readings in between.
      const plugin = window.__fakePlugin;
      const getMeters = plugin.getMeters;
      plugin.getMeters = () => new Promise((done) => setTimeout(() => { plugin.getMeters = getMeters; done(getMeters()); }, 250));
    });
    await page.waitForFunction(() => window.__lengths.length > 5);
    const lengths = await page.evaluate(() => window.__lengths);
    // (A reading already on its way when the answers were held up may come first.)
    assert.ok(lengths.slice(0, 2).includes(1), `the late reading starts a fresh trace: ${lengths}`);
    assert.ok(Math.max(...lengths) > 1, `and then grows: ${lengths}`);
    assert.ok(await page.locator('.panel[data-panel="trigger"] canvas.scope').evaluate((c) => c.width > 0), "the trigger scope is drawn");
  });
});

test("the scope draws only a shown canvas whose picture can have changed", async () => {
  await withPage(ADVANCED, async (page) => {
    await page.waitForFunction(async () => (await import("./ui.js")).meterScope().history.points.length > 5);
    // Count the drawings of each canvas (every drawing starts by clearing it).
    await page.evaluate(() => {
      window.__drawings = { easy: 0, trigger: 0 };
      const clearRect = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...args) {
        window.__drawings[this.canvas.closest("#easy") ? "easy" : "trigger"]++;
        return clearRect.apply(this, args);
      };
    });
    const drawings = () => page.evaluate(() => ({ ...window.__drawings }));
    const drawNow = () => inPage(page, (ui) => ui.meterScope().draw());
    await page.waitForFunction(() => window.__drawings.trigger >= 5);
    assert.equal((await drawings()).easy, 0, "the easy view's canvas is not drawn while the advanced view shows");

    // Readings held up: no new point, no drawing, not even when asked.
    await page.evaluate(() => { window.__fakePlugin.getMeters = () => new Promise(() => {}); });
    await page.waitForTimeout(100);
    const held = await drawings();
    await page.waitForTimeout(300);
    await drawNow();
    assert.deepEqual(await drawings(), held, "frames without a new point draw nothing");

    // What else the picture shows: the threshold, the slot's colours, the size.
    const cases = [
      ["a new threshold", () => setValue(page, "trigThreshold", -12)],
      ["slot B's colours", () => page.evaluate(() => document.documentElement.classList.add("slot-b"))],
      ["a new size", () => page.evaluate(() => { document.querySelector('.panel[data-panel="trigger"] canvas.scope').style.width = "300px"; })],
    ];
    for (const [what, change] of cases) {
      const before = (await drawings()).trigger;
      await change();
      await drawNow();
      await drawNow();
      assert.equal((await drawings()).trigger, before + 1, `${what} is drawn once`);
    }
    assert.equal((await drawings()).easy, 0);

    // Back in the easy view its canvas is drawn and the hidden one is not.
    await inPage(page, (ui) => ui.applyMode(true, false));
    const before = await drawings();
    await drawNow();
    await drawNow();
    assert.deepEqual(await drawings(), { easy: before.easy + 1, trigger: before.trigger });
  });
});

// The easy view: [big dial, its section's switch].
const EASY_SECTIONS = [["revLevel", "revOn"], ["dlyLevel", "dlyOn"], ["trigDepth", "trigOn"], ["wetLevel", "outOn"]];

test("the easy view switches a section back on from its dial, and shows Wet Solo and Listen", async () => {
  await withPage({}, async (page) => {
    for (const [dial, section] of EASY_SECTIONS) {
      await setValue(page, section, false);
      const knob = page.locator(`#easy .knob[data-param="${dial}"]`);
      assert.ok(await knob.evaluate((k) => k.classList.contains("dimmed")), `${dial} greyed with ${section} off`);
      const toggle = page.locator(`#easy .section-switch[data-param="${section}"]`);
      assert.ok(await toggle.isVisible(), `${section}'s switch shows in the easy view`);
      assert.equal(await toggle.getAttribute("aria-pressed"), "false");
      await toggle.click();
      assert.equal(await inPage(page, (ui, id) => ui.values[id], section), true, `${section} switched back on from the easy view`);
      assert.ok(!(await knob.evaluate((k) => k.classList.contains("dimmed"))), `${dial} live again`);
      assert.equal(await page.evaluate((id) => window.__fakeBackend.relays[id], section), true, `${section} reaches the processor`);
    }
    for (const [id, text] of [["wetSolo", "Wet Solo"], ["detSolo", "Listen"]]) {
      await setValue(page, id, true);
      const button = page.locator(`.toggle[data-param="${id}"]`);
      assert.ok(await button.isVisible(), `${text} shows in the easy view`);
      assert.equal(await button.textContent(), text);
      assert.ok(await button.evaluate((b) => b.classList.contains("on")), `an active ${text} is lit`);
      await button.click();
      assert.equal(await inPage(page, (ui, key) => ui.values[key], id), false, `${text} switched off from the easy view`);
    }
    // The four dials and the scope are unchanged.
    assert.deepEqual(await page.locator("#easy .knob.big .knob-label").allTextContents(), ["Reverb", "Delay", "Duck", "Wet Level"]);
    assert.equal(await page.locator("#easy canvas.scope").count(), 1);
  });
});

test("the video screen loops from a blob, plays in the advanced view only, and rests for reduced motion", async () => {
  await withPage(ADVANCED, async (page) => {
    const video = page.locator(".video-screen video");
    await page.waitForFunction(() => document.querySelector(".video-screen video").src.startsWith("blob:"));
    const look = () => video.evaluate((v) => ({ loop: v.loop, muted: v.muted, paused: v.paused }));
    await page.waitForFunction(() => !document.querySelector(".video-screen video").paused, null, { timeout: 5000 });
    assert.deepEqual(await look(), { loop: true, muted: true, paused: false }, "plays and loops in the advanced view");
    // [what, change, paused afterwards]
    const cases = [
      ["the easy view", () => inPage(page, (ui) => ui.applyMode(true, false)), true],
      ["back in the advanced view", () => inPage(page, (ui) => ui.applyMode(false, false)), false],
      ["the desktop asks for reduced motion", () => page.emulateMedia({ reducedMotion: "reduce" }), true],
      ["reduced motion in the easy view and back", async () => { await inPage(page, (ui) => ui.applyMode(true, false)); await inPage(page, (ui) => ui.applyMode(false, false)); }, true],
      ["motion allowed again", () => page.emulateMedia({ reducedMotion: "no-preference" }), false],
    ];
    for (const [what, change, paused] of cases) {
      await change();
      await page.waitForTimeout(150);
      assert.equal((await look()).paused, paused, what);
    }
  });
});

test("a window the host hides stops the meter polling and the video until it is shown again", async () => {
  await withPage(ADVANCED, async (page) => {
    await page.waitForFunction(() => !document.querySelector(".video-screen video").paused, null, { timeout: 5000 });
    const meterCalls = () => page.evaluate(() => window.__fakeBackend.calls.filter((c) => c.name === "getMeters").length);
    const paused = () => page.evaluate(() => document.querySelector(".video-screen video").paused);
    const historyLength = () => inPage(page, (ui) => ui.meterScope().history.points.length);

    await page.evaluate(() => window.__fakeBackend.emit("windowShown", { shown: false }));
    await page.waitForTimeout(150);
    const whenHidden = await meterCalls();
    await page.waitForTimeout(400);
    assert.equal(await meterCalls(), whenHidden, "no meter reading is asked for while the window is hidden");
    assert.equal(await paused(), true, "the video rests while the window is hidden");

    await page.evaluate(() => window.__fakeBackend.emit("windowShown", { shown: true }));
    await page.waitForFunction((n) => window.__fakeBackend.calls.filter((c) => c.name === "getMeters").length > n + 3, whenHidden);
    assert.equal(await paused(), false, "the video plays again");
    assert.ok(await historyLength() < 30, "the trace starts afresh instead of joining the one before the window was hidden");
  });
});
