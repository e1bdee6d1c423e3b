// The page in headless Chromium with no plug-in behind it: stage fitting, the
// look's tokens, slot B, and every gesture of the control kit.
import { test } from "node:test";
import assert from "node:assert/strict";
import { centreOf, dragUp, inPage, setValue, showAdvanced, useBrowser, valueOf } from "../lib/page-helpers.mjs";

const shared = useBrowser();
const near = (actual, expected, message, tolerance = 1e-6) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${message}: ${actual} vs ${expected}`);

async function withPage(options, body) {
  const opened = await shared.open(options);
  // The kit's controls live in the advanced view's panels.
  await showAdvanced(opened.page);
  try {
    await body(opened.page);
    assert.deepEqual(opened.errors, [], "no script errors in the console");
  } finally {
    await opened.close();
  }
}

const KNOB = (id) => `.knob[data-param="${id}"]`;

test("the stage is fitted to the window and centred along the spare axis", async () => {
  const cases = [
    // window, scale, left, top
    [1220, 1008, 1, 0, 0], [1220, 1200, 1, 0, 96], [2440, 1008, 1, 610, 0],
    [610, 504, 0.5, 0, 0], [610, 600, 0.5, 0, 48], [854, 706, 0.7, 0, 0.2],
    [1342, 1109, 1.1, 0, 0.1], [1600, 900, 900 / 1008, (1600 - 1220 * 900 / 1008) / 2, 0],
  ];
  await withPage({}, async (page) => {
    for (const [width, height, scale, left, top] of cases) {
      const resized = await page.evaluate(([w, h]) => {
        if (innerWidth === w && innerHeight === h) return false;
        window.__resized = false;
        addEventListener("resize", () => { window.__resized = true; }, { once: true });
        return true;
      }, [width, height]);
      await page.setViewportSize({ width, height });
      if (resized) await page.waitForFunction(() => window.__resized);
      // The page registered its resize handler first, so it has run by now.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
      const box = await page.locator("#stage").boundingBox();
      const transform = await page.locator("#stage").evaluate((s) => s.style.transform);
      near(Number(/scale\(([^)]+)\)/.exec(transform)[1]), scale, `scale at ${width}x${height}`, 1e-5);
      near(box.x, left, `left at ${width}x${height}`, 0.05);
      near(box.y, top, `top at ${width}x${height}`, 0.05);
      near(box.width, 1220 * scale, `width at ${width}x${height}`, 0.01);
      near(box.height, 1008 * scale, `height at ${width}x${height}`, 0.01);
    }
  });
});

test("the document skeleton", async () => {
  await withPage({}, async (page) => {
    const skeleton = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      bodyChildren: [...document.body.children].map((e) => e.tagName.toLowerCase() + (e.id ? `#${e.id}` : "")),
      // The layer above the drop overlay holds the notices and the settings.
      stageChildren: [...document.getElementById("stage").children].slice(0, 4).map((e) => e.tagName.toLowerCase() + (e.id ? `#${e.id}` : "")),
      logo: document.querySelector("header .brand img.brand-logo").getAttribute("alt"),
      overlay: document.querySelector("#drop-overlay > span").textContent,
      overlayShown: getComputedStyle(document.getElementById("drop-overlay")).display,
      viewport: document.querySelector('meta[name="viewport"]').content,
    }));
    assert.deepEqual(skeleton, {
      title: "Halcyne",
      lang: "en",
      bodyChildren: ["div#stage", "div#drop-overlay", "div#stage-top", "script"],
      stageChildren: ["header", "section#easy", "main#grid", "div#version"],
      logo: "Halcyne",
      overlay: "Drop impulse response",
      overlayShown: "none",
      viewport: "width=device-width, initial-scale=1",
    });
  });
});

const TOKENS = {
  "--bg-deep": "#17180f", "--panel-raised": "#494b3d", "--panel-sunken": "#2e3024",
  "--border-hi": "#5f6250", "--border-lo": "#23241c", "--text": "#d9d0a7", "--text-dim": "#8d8f77",
  "--accent": "#B5E3D0", "--accent-deep": "#6fa08d", "--accent-soft": "rgba(181, 227, 208, 0.14)",
  "--accent-glow": "rgba(181, 227, 208, 0.45)", "--warn": "#b5432f",
  "--eq-band-1": "#4a7a93", "--eq-band-2": "#7a8c4f", "--eq-band-3": "#d1a53a", "--eq-band-4": "#b5432f",
  "--knob-face": "#232420", "--panel-shade": "rgba(0, 0, 0, 0.45)", "--scope-bg": "#0c0d08",
  "--scope-grid": "#23241c", "--scope-level": "rgba(111, 160, 141, 0.28)",
  "--scope-threshold": "rgba(217, 208, 167, 0.35)", "--radius": "5px", "--knob-size": "58px",
  "--knob-size-big": "126px", "--font": "'Segoe UI', 'Helvetica Neue', Arial, sans-serif",
  "--font-condensed": "'Arial Narrow', 'Liberation Sans Narrow', 'Segoe UI Condensed', sans-serif",
};
const SLOT_B = {
  "--accent": "#B5D4E3", "--accent-deep": "#6F90A0", "--accent-soft": "rgba(181, 212, 227, 0.14)",
  "--accent-glow": "rgba(181, 212, 227, 0.45)", "--scope-level": "rgba(111, 144, 160, 0.28)",
};
const normalise = (text) => text.trim().replace(/\s+/g, " ").replace(/"/g, "'").toLowerCase();

async function tokens(page, names) {
  return page.evaluate((list) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(list.map((name) => [name, style.getPropertyValue(name)]));
  }, names);
}

test("every design token", async () => {
  await withPage({}, async (page) => {
    const actual = await tokens(page, Object.keys(TOKENS));
    for (const [name, value] of Object.entries(TOKENS)) assert.equal(normalise(actual[name]), normalise(value), name);
  });
});

test("slot B turns every accent at once", async () => {
  await withPage({}, async (page) => {
    // Light a few things that show the accent: a dial being dragged, a lit
    // button, a switched-on section switch.
    // Colours change with a short transition; the test reads end states.
    await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; }" });
    await page.evaluate(() => document.querySelector('.knob[data-param="mix"]').classList.add("active"));
    const accentColours = async () => (await page.evaluate(() => {
      const css = (selector, property, pseudo) => getComputedStyle(document.querySelector(selector), pseudo ?? null)[property];
      return {
        activeArc: css('.knob[data-param="mix"] .knob-arc', "stroke"),
        restingArc: css('.knob[data-param="revSize"] .knob-arc', "stroke"),
        pointer: css('.knob[data-param="revSize"] .knob-pointer', "backgroundColor", "::after"),
        litButton: css(".seg-btn.on", "color"),
        litBorder: css(".seg-btn.on", "borderTopColor"),
        switchKnob: css(".section-switch.on .section-switch-knob", "backgroundColor"),
        switchFill: css(".section-switch.on", "backgroundColor"),
        overlay: css("#drop-overlay span", "color"),
      };
    }));
    const mint = await accentColours();
    assert.deepEqual(mint, {
      activeArc: "rgb(181, 227, 208)", restingArc: "rgb(111, 160, 141)", pointer: "rgb(181, 227, 208)",
      litButton: "rgb(181, 227, 208)", litBorder: "rgb(181, 227, 208)", switchKnob: "rgb(181, 227, 208)",
      switchFill: "rgba(181, 227, 208, 0.14)", overlay: "rgb(181, 227, 208)",
    });
    await page.evaluate(() => document.documentElement.classList.add("slot-b"));
    const blue = await accentColours();
    assert.deepEqual(blue, {
      activeArc: "rgb(181, 212, 227)", restingArc: "rgb(111, 144, 160)", pointer: "rgb(181, 212, 227)",
      litButton: "rgb(181, 212, 227)", litBorder: "rgb(181, 212, 227)", switchKnob: "rgb(181, 212, 227)",
      switchFill: "rgba(181, 212, 227, 0.14)", overlay: "rgb(181, 212, 227)",
    });
    const actual = await tokens(page, Object.keys(SLOT_B));
    for (const [name, value] of Object.entries(SLOT_B)) assert.equal(normalise(actual[name]), normalise(value), name);
    const unchanged = await tokens(page, ["--text", "--warn", "--scope-bg"]);
    assert.deepEqual(unchanged, { "--text": "#d9d0a7", "--warn": "#b5432f", "--scope-bg": "#0c0d08" });
  });
});

test("dial drags are relative, with a fine mode on Shift, and stop at the ends", async () => {
  await withPage({}, async (page) => {
    await dragUp(page, `${KNOB("mix")} .knob-dial`, 50);
    near(await valueOf(page, "mix"), 80, "mix +50 px from 50 %", 1e-9);
    assert.equal(await page.locator(`${KNOB("mix")} .knob-readout`).textContent(), "80%");

    await setValue(page, "mix", 50);
    await dragUp(page, `${KNOB("mix")} .knob-dial`, 50, { shift: true });
    near(await valueOf(page, "mix"), 57.5, "mix +50 px with Shift", 1e-9);

    await dragUp(page, `${KNOB("revDecay")} .knob-dial`, 100);
    assert.equal(await valueOf(page, "revDecay"), 20, "decay +100 px reaches the maximum");
    await dragUp(page, `${KNOB("revDecay")} .knob-dial`, 60);
    assert.equal(await valueOf(page, "revDecay"), 20, "and stays there");

    // Dragging downwards lowers; a press alone never makes the value jump.
    await setValue(page, "mix", 50);
    await dragUp(page, `${KNOB("mix")} .knob-label`, -25);
    near(await valueOf(page, "mix"), 35, "mix -25 px from the caption", 1e-9);
    const { x, y } = await centreOf(page, `${KNOB("mix")} .knob-dial`);
    await page.mouse.click(x, y + 10);
    near(await valueOf(page, "mix"), 35, "a click leaves the value alone", 1e-9);

    // The pointer is captured: the drag goes on outside the dial.
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 300, y - 20, { steps: 5 });
    await page.mouse.up();
    near(await valueOf(page, "mix"), 47, "drag continued outside the dial", 1e-9);
    assert.equal(await page.locator(`${KNOB("mix")}.active`).count(), 0, "release clears the active mark");
  });
});

test("the dial draws its arc from the origin and turns its pointer", async () => {
  await withPage({}, async (page) => {
    const look = (id) => page.evaluate((key) => {
      const knob = document.querySelector(`.knob[data-param="${key}"]`);
      return { arc: knob.querySelector(".knob-arc").getAttribute("d"), rot: knob.style.getPropertyValue("--rot"), readout: knob.querySelector(".knob-readout").textContent };
    }, id);
    assert.deepEqual(await look("outGain"), { arc: "", rot: "0.00deg", readout: "+0.0 dB" });
    await setValue(page, "outGain", 6);
    const boost = await look("outGain");
    assert.ok(boost.arc.startsWith("M 32.00 3.00 A 29 29 0 0 1"), boost.arc);
    assert.equal(boost.rot, "33.75deg");
    const threshold = await look("trigThreshold");
    assert.ok(threshold.arc.startsWith("M 11.49 52.51"), threshold.arc);
    assert.equal(await page.locator(`${KNOB("mix")} .knob-track`).getAttribute("d"), "M 11.49 52.51 A 29 29 0 1 1 52.51 52.51");
    // The pointer graphic really turns.
    const transform = await page.locator(`${KNOB("outGain")} .knob-pointer`).evaluate((e) => getComputedStyle(e).transform);
    const [a, b] = /matrix\(([^,]+), ([^,]+)/.exec(transform).slice(1).map(Number);
    near((Math.atan2(b, a) * 180) / Math.PI, 33.75, "pointer angle", 1e-3);
  });
});

test("wheel steps by 1 % of the travel (0.2 % with Shift), down lowers", async () => {
  await withPage({}, async (page) => {
    const { x, y } = await centreOf(page, `${KNOB("mix")} .knob-dial`);
    await page.mouse.move(x, y);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(async () => (await import("./ui.js")).values.mix !== 50);
    near(await valueOf(page, "mix"), 51, "wheel up", 1e-9);
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(async () => Math.abs((await import("./ui.js")).values.mix - 49) < 1e-9);
    const fine = await page.locator(`${KNOB("mix")}`).evaluate((knob) => {
      const ok = knob.dispatchEvent(new WheelEvent("wheel", { deltaY: 100, shiftKey: true, bubbles: true, cancelable: true }));
      return ok;
    });
    assert.equal(fine, false, "the page's scrolling is prevented");
    near(await valueOf(page, "mix"), 48.8, "Shift wheel down", 1e-9);
    // Where the system turns a Shift-held wheel sideways, down still lowers.
    await page.locator(`${KNOB("mix")}`).evaluate((knob) =>
      knob.dispatchEvent(new WheelEvent("wheel", { deltaX: 100, deltaY: 0, shiftKey: true, bubbles: true, cancelable: true })));
    near(await valueOf(page, "mix"), 48.6, "Shift wheel down, turned sideways", 1e-9);
    await page.locator(`${KNOB("mix")}`).evaluate((knob) =>
      knob.dispatchEvent(new WheelEvent("wheel", { deltaX: -100, deltaY: 0, shiftKey: true, bubbles: true, cancelable: true })));
    near(await valueOf(page, "mix"), 48.8, "Shift wheel up, turned sideways", 1e-9);
    await setValue(page, "mix", 100);
    await page.mouse.wheel(0, -100);
    await page.waitForTimeout(100);
    assert.equal(await valueOf(page, "mix"), 100, "a dial at its maximum stays there");
  });
});

test("double-click resets to the default", async () => {
  await withPage({}, async (page) => {
    await setValue(page, "revDecay", 9);
    await page.locator(`${KNOB("revDecay")} .knob-dial`).dblclick();
    assert.equal(await valueOf(page, "revDecay"), 2.5);
    assert.equal(await page.locator(`${KNOB("revDecay")} .knob-readout`).textContent(), "2.50 s");
  });
});

test("typed entry: Enter, Tab and leaving commit, Escape cancels, nonsense changes nothing", async () => {
  await withPage({}, async (page) => {
    const keysSeen = await page.evaluateHandle(() => {
      const seen = [];
      document.addEventListener("keydown", (e) => seen.push(e.key));
      return seen;
    });
    const readout = (id) => page.locator(`${KNOB(id)} .knob-readout`);
    const field = (id) => page.locator(`${KNOB(id)} .knob-input`);
    const knobHeight = () => page.locator(KNOB("revHighCut")).evaluate((e) => e.getBoundingClientRect().height);

    const heightBefore = await knobHeight();
    const readoutBox = await readout("revHighCut").boundingBox();
    await readout("revHighCut").click();
    assert.ok(await field("revHighCut").isVisible());
    assert.equal(await field("revHighCut").inputValue(), "12000");
    assert.ok(await field("revHighCut").evaluate((e) => document.activeElement === e && e.selectionStart === 0 && e.selectionEnd === e.value.length), "focused with its text selected");
    assert.equal(await readout("revHighCut").isVisible(), false);
    const fieldBox = await field("revHighCut").boundingBox();
    assert.ok(Math.abs(fieldBox.y + fieldBox.height / 2 - (readoutBox.y + readoutBox.height / 2)) <= 2, "the field lies over the readout");
    assert.equal(await knobHeight(), heightBefore, "the row does not jump");
    await page.keyboard.type("1.5k");
    await page.keyboard.press("Enter");
    assert.equal(await valueOf(page, "revHighCut"), 1500);
    assert.equal(await readout("revHighCut").textContent(), "1.50 kHz");
    assert.equal(await field("revHighCut").isVisible(), false);

    await readout("revPredelay").click();
    await page.keyboard.type("0,5 s");
    await page.keyboard.press("Tab");
    assert.equal(await valueOf(page, "revPredelay"), 250, "Tab commits, clamped to the range");

    await readout("outGain").click();
    await page.keyboard.type("100");
    await page.mouse.click(600, 990);
    assert.equal(await valueOf(page, "outGain"), 24, "leaving the field commits");

    await readout("revDecay").click();
    await page.keyboard.type("2");
    await page.keyboard.press("Escape");
    assert.equal(await valueOf(page, "revDecay"), 2.5, "Escape cancels");
    assert.equal(await readout("revDecay").textContent(), "2.50 s");
    assert.equal(await page.locator(`${KNOB("revDecay")}.editing`).count(), 0);

    await readout("mix").click();
    await page.keyboard.type("abc");
    await page.keyboard.press("Enter");
    assert.equal(await valueOf(page, "mix"), 50, "unreadable text changes nothing");
    assert.equal(await readout("mix").textContent(), "50%");
    assert.equal(await readout("mix").isVisible(), true);

    assert.deepEqual(await keysSeen.jsonValue(), [], "keys typed into the field never reach the page");
  });
});

test("non-finite values change nothing anywhere", async () => {
  await withPage({}, async (page) => {
    const snapshot = () => page.evaluate(async () => {
      const ui = await import("./ui.js");
      const knob = document.querySelector('.knob[data-param="dlyTime"]');
      return { value: ui.values.dlyTime, arc: knob.querySelector(".knob-arc").getAttribute("d"), text: knob.querySelector(".knob-readout").textContent };
    });
    const before = await snapshot();
    for (const bad of ["NaN", "Infinity", "-Infinity"])
      await page.evaluate(async (b) => (await import("./ui.js")).setValue("dlyTime", Number(b)), bad);
    assert.deepEqual(await snapshot(), before);
  });
});

test("choices: long lists and the routing drop down; short ones are buttons", async () => {
  await withPage({}, async (page) => {
    assert.equal(await page.locator('.combo[data-param="routing"] select option').count(), 3);
    assert.equal(await page.locator('.combo[data-param="routing"] button').count(), 0);
    assert.deepEqual(await page.locator('.combo[data-param="trigMode"] button').allTextContents(), ["Duck", "Gate", "Inverse"]);
    assert.equal(await page.locator('.combo[data-param="trigMode"] .combo-label').textContent(), "Mode");
    for (const id of ["revPreDiv", "shimmerInterval", "dlyDivision", "dlyDivisionR"])
      assert.equal(await page.locator(`.combo[data-param="${id}"] select`).count(), 1, id);

    await page.locator('.combo[data-param="trigMode"] button', { hasText: "Gate" }).click();
    assert.equal(await valueOf(page, "trigMode"), 1);
    assert.deepEqual(await page.locator('.combo[data-param="trigMode"] button.on').allTextContents(), ["Gate"]);
    await page.locator('.combo[data-param="routing"] select').selectOption("2");
    assert.equal(await valueOf(page, "routing"), 2);
    await setValue(page, "dlyDivision", 9);
    assert.equal(await page.locator('.combo[data-param="dlyDivision"] select').inputValue(), "9");
  });
});

test("toggles, section switches, switching out and re-captioning", async () => {
  await withPage({}, async (page) => {
    const freeze = page.locator('.toggle[data-param="revFreeze"]');
    await freeze.click();
    assert.equal(await valueOf(page, "revFreeze"), true);
    assert.ok(await freeze.evaluate((e) => e.classList.contains("on")));
    await freeze.click();
    assert.equal(await valueOf(page, "revFreeze"), false);

    const trigger = page.locator('.panel[data-panel="trigger"]');
    const sw = trigger.locator(".section-switch");
    assert.equal(await sw.getAttribute("title"), "Bypass this section");
    assert.equal(await trigger.evaluate((e) => e.classList.contains("bypassed")), false);
    await sw.click();
    assert.equal(await valueOf(page, "trigOn"), false);
    assert.equal(await trigger.evaluate((e) => e.classList.contains("bypassed")), true);
    assert.equal(await trigger.locator(".panel-body").evaluate((e) => getComputedStyle(e).opacity), "0.4");
    await sw.click();
    assert.equal(await valueOf(page, "trigOn"), true);

    await inPage(page, (ui) => { ui.setDimmed("dlyTime", true); ui.relabel("dlyTime", "Time"); ui.relabel("dlyDivision", "Division"); });
    assert.equal(await page.locator(KNOB("dlyTime")).evaluate((e) => getComputedStyle(e).opacity), "0.32");
    // A switched-out dial ignores the pointer: neither a drag nor the wheel moves it.
    const timeBefore = await valueOf(page, "dlyTime");
    await dragUp(page, `${KNOB("dlyTime")} .knob-dial`, 40);
    const box = await page.locator(`${KNOB("dlyTime")} .knob-dial`).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -100);
    await page.waitForTimeout(50);
    assert.equal(await valueOf(page, "dlyTime"), timeBefore, "a switched-out dial does not move");
    assert.equal(await page.locator(`${KNOB("dlyTime")} .knob-dial`).evaluate((e) => getComputedStyle(e).pointerEvents), "none");
    assert.equal(await page.locator(`${KNOB("dlyTime")} .knob-label`).textContent(), "Time");
    assert.equal(await page.locator('.combo[data-param="dlyDivision"] .combo-label').textContent(), "Division");
    await inPage(page, (ui) => ui.setDimmed("dlyTime", false));
    assert.equal(await page.locator(KNOB("dlyTime")).evaluate((e) => getComputedStyle(e).opacity), "1");
  });
});

test("the zoom menu offers six steps and keeps its label for in-between sizes", async () => {
  await withPage({}, async (page) => {
    const zoom = page.locator(".zoom select");
    assert.deepEqual(await zoom.locator("option").allTextContents(), ["70%", "80%", "90%", "100%", "110%", "120%"]);
    assert.equal(await zoom.inputValue(), "100");
    await inPage(page, (ui) => ui.showZoomPercent(95));
    assert.equal(await zoom.inputValue(), "100");
    await inPage(page, (ui) => ui.showZoomPercent(80));
    assert.equal(await zoom.inputValue(), "80");
    // Without a plug-in nothing else happens.
    await zoom.selectOption("110");
    const transform = await page.locator("#stage").evaluate((s) => s.style.transform);
    assert.equal(transform, "scale(1)");
  });
});
