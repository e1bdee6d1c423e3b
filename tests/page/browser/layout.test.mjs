// The layout never jumps: long names and paths end in an ellipsis, engines
// keep the rows, content clears the plates' screws, and pop-ups keep their
// stacking order over the drop overlay. Measured on the page as drawn.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inPage, useBrowser } from "../lib/page-helpers.mjs";
import { fakePluginOptions } from "../lib/fake-plugin.mjs";

const shared = useBrowser();

async function withPage(options, body) {
  const opened = await shared.open(fakePluginOptions({ ...options, view: { easyMode: false, ...options.view } }));
  try {
    await opened.page.waitForFunction(() => !document.body.classList.contains("easy-mode"));
    await opened.page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "getPresets"));
    await opened.page.evaluate(() => document.fonts.ready);
    await body(opened.page);
    assert.deepEqual(opened.errors, [], "no script errors");
  } finally {
    await opened.close();
  }
}

export const LONG_NAME = "Cathedral Wash With Long Shimmering Tail And Ducked Ping-Pong 64";
export const LONG_FOLDER = "/home/producer/Documents/Veltrane/Halcyne/Impulse Responses/Studio Library/Halls/Large/Stereo";

// Every box that must stay put, keyed by a readable name.
const boxes = (page, selector) => page.evaluate((sel) => {
  const out = {};
  document.querySelectorAll(sel).forEach((e, i) => {
    const r = e.getBoundingClientRect();
    const key = `${e.dataset.panel ?? e.dataset.param ?? e.className ?? e.tagName}#${i}`;
    out[key] = [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 10) / 10).join(",");
  });
  return out;
}, selector);

const HEADER = "#header-controls, #header-controls > *, .preset-bar > :not(.preset-list), #header-controls .btn, #header-controls .select, .gear";

test("a long preset name ends in an ellipsis; nothing in the header moves and it stays on the stage", async () => {
  await withPage({}, async (page) => {
    const names = ["Init", "Sidechain Wash Large", LONG_NAME.slice(0, 32), LONG_NAME];
    let first = null;
    for (const name of names) {
      await inPage(page, (ui, n) => ui.applyPresetInfo({ ...ui.page.preset, current: n }), name);
      const now = await boxes(page, HEADER);
      if (first === null) first = now;
      else assert.deepEqual(now, first, `the header is laid out as with "Init" for "${name}"`);
      const look = await page.locator(".preset-display").evaluate((d) => ({
        title: d.title, text: d.textContent, cut: d.scrollWidth > d.clientWidth, overflow: getComputedStyle(d).textOverflow,
        right: document.getElementById("header-controls").getBoundingClientRect().right,
      }));
      assert.equal(look.title, name, "the whole name on hover");
      assert.equal(look.text, name);
      assert.equal(look.overflow, "ellipsis");
      assert.ok(look.right <= 1220 - 14 + 0.5, `the header ends on the stage (${look.right})`);
      if (name === LONG_NAME) assert.ok(look.cut, "a 64-character name is cut");
    }
  });
});

test("what the panels show never moves the grid: long folder paths, engines, a missing response", async () => {
  const cases = [
    // label, what to do in the page
    ["a 91-character folder path", (ui, folder) => ui.applyIRInfo({ ...ui.page.ir, folder })],
    ["the FDN engine", (ui) => ui.setValue("revEngine", 1)],
    ["the convolution engine with its warning", (ui) => ui.setValue("revEngine", 2)],
    ["the convolution engine with a long path", (ui, folder) => { ui.setValue("revEngine", 2); ui.applyIRInfo({ ...ui.page.ir, folder }); }],
    ["the convolution engine with a response", (ui) => { ui.setValue("revEngine", 2); ui.applyIRInfo({ ...ui.page.ir, hasIR: true, name: "Plate.aiff" }); }],
    ["ping-pong and a gate", (ui) => { ui.setValue("dlyPingPong", true); ui.setValue("trigMode", 1); }],
  ];
  await withPage({}, async (page) => {
    const panelBoxes = await boxes(page, "#grid > .panel");
    const reset = (ui) => {
      ui.setValue("revEngine", 0); ui.setValue("dlyPingPong", false); ui.setValue("trigMode", 0);
      ui.applyIRInfo({ ...ui.page.ir, hasIR: false, name: "", folder: "/home/producer/IR" });
    };
    for (const [label, act] of cases) {
      await inPage(page, reset);
      await inPage(page, act, LONG_FOLDER);
      assert.deepEqual(await boxes(page, "#grid > .panel"), panelBoxes, `${label}: the panels keep their places`);
      const outsideReverb = await page.evaluate(() => [...document.querySelectorAll("#grid > .panel:not([data-panel=reverb]) :is(.knob, .combo, .btn, .select)")]
        .map((e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width].map(Math.round).join(","); }));
      await inPage(page, reset);
      const outsideBaseline = await page.evaluate(() => [...document.querySelectorAll("#grid > .panel:not([data-panel=reverb]) :is(.knob, .combo, .btn, .select)")]
        .map((e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width].map(Math.round).join(","); }));
      assert.deepEqual(outsideReverb, outsideBaseline, `${label}: no control outside the reverb moves`);
    }
    // The long path really is cut, at its start, inside the panel.
    await inPage(page, (ui, folder) => { ui.setValue("revEngine", 2); ui.applyIRInfo({ ...ui.page.ir, folder }); }, LONG_FOLDER);
    const hint = await page.locator(".ir-folder").evaluate((h) => ({
      cut: h.scrollWidth > h.clientWidth, right: h.getBoundingClientRect().right,
      panelRight: h.closest(".panel").getBoundingClientRect().right, title: h.title,
    }));
    assert.ok(hint.cut, "the path is cut");
    assert.ok(hint.right <= hint.panelRight - 16 + 0.5, "inside the panel's padding");
    assert.equal(hint.title, LONG_FOLDER);
  });
});

test("the delay's choices stay on one row and the trigger panel has no empty space at the bottom", async () => {
  await withPage({}, async (page) => {
    for (const engine of [0, 1, 2]) {
      await inPage(page, (ui, e) => ui.setValue("revEngine", e), engine);
      const look = await page.evaluate(() => {
        const tops = [...document.querySelectorAll('[data-panel="delay"] .combo-row > *')].map((e) => Math.round(e.getBoundingClientRect().bottom));
        const trigger = document.querySelector('[data-panel="trigger"]');
        const last = trigger.querySelector(".panel-body > :last-child").getBoundingClientRect();
        return { rows: new Set(tops).size, gap: trigger.getBoundingClientRect().bottom - last.bottom };
      });
      assert.equal(look.rows, 1, `engine ${engine}: Division, Division R, Sync and Ping-Pong on one row`);
      assert.ok(look.gap <= 24 + 12, `engine ${engine}: the trigger panel ends with its content (${look.gap} px below it)`);
    }
  });
});

test("no text or control lies on a screw, in any engine or state", async () => {
  const states = [
    { revEngine: 0 }, { revEngine: 1 }, { revEngine: 2 }, { revEngine: 2, hasIR: true },
    { dlyPingPong: true, eqLowType: 1, eqHighType: 1 },
  ];
  await withPage({}, async (page) => {
    for (const state of states) {
      const overlaps = await inPage(page, (ui, s) => {
        for (const [id, v] of Object.entries(s)) if (id !== "hasIR") ui.setValue(id, v);
        ui.applyIRInfo({ ...ui.page.ir, hasIR: Boolean(s.hasIR), name: s.hasIR ? "Plate.aiff" : "" });
        const found = [];
        for (const panel of document.querySelectorAll("#grid > .panel")) {
          const p = panel.getBoundingClientRect();
          const screws = [[p.left + 7, p.top + 7], [p.right - 23, p.top + 7], [p.left + 7, p.bottom - 23], [p.right - 23, p.bottom - 23]];
          const leaves = [...panel.querySelectorAll("*")].filter((e) => e.getClientRects().length
            && (e.matches(".knob-dial, .btn, .select, .scope, .eq-plot, video, .section-switch")
              || [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())));
          for (const e of leaves) {
            const r = e.getBoundingClientRect();
            for (const [x, y] of screws)
              if (r.left < x + 16 && r.right > x && r.top < y + 16 && r.bottom > y) found.push(`${panel.dataset.panel}: ${e.className || e.tagName} "${e.textContent.trim().slice(0, 20)}"`);
          }
        }
        return found;
      }, state);
      assert.deepEqual(overlaps, [], JSON.stringify(state));
    }
  });
});

test("pop-ups keep their order on the page as drawn: notice and settings above the drop overlay", async () => {
  await withPage({}, async (page) => {
    await page.evaluate(() => document.getElementById("drop-overlay").classList.add("visible"));
    await inPage(page, (ui) => ui.showNotice({ title: "Notice", body: "over the overlay", dismissable: true, hold: 0 }));
    await page.waitForSelector(".notice.shown");
    await page.waitForTimeout(400);
    const topAt = (selector) => page.evaluate((sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return hit?.closest(sel) ? "it" : hit?.id || hit?.className || "";
    }, selector);
    assert.equal(await topAt(".notice"), "it", "the notice lies above the drop overlay");
    await inPage(page, (ui) => ui.toggleSettings());
    assert.equal(await topAt(".settings-panel"), "it", "the settings lie above the drop overlay");
    const order = await page.evaluate(() => {
      const r = document.querySelector(".notice").getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest(".settings-layer") ? "settings" : "notice";
    });
    assert.equal(order, "settings", "the settings layer lies above the notice");
    // The preset list stays below the overlay.
    await inPage(page, (ui) => ui.toggleSettings());
    await page.evaluate(() => { document.querySelector(".preset-list").hidden = false; });
    assert.notEqual(await topAt(".preset-list"), "it", "the preset list lies below the overlay");
    // The layer above the stage is fitted with it.
    await page.setViewportSize({ width: 854, height: 706 });
    await page.waitForTimeout(100);
    const [stage, top] = await page.evaluate(() => ["stage", "stage-top"].map((id) => document.getElementById(id).getBoundingClientRect())
      .map((r) => [r.x, r.y, r.width, r.height].map(Math.round).join(",")));
    assert.equal(top, stage);
  });
});

test("finish: a narrow heading face, the page's own checkbox, no rule above the first preset group", async () => {
  await withPage({}, async (page) => {
    const look = await page.evaluate(() => {
      const width = (family) => {
        const span = document.createElement("span");
        span.style.cssText = `font-family: ${family}; font-size: 11px; font-weight: bold; letter-spacing: 0; white-space: nowrap; position: absolute;`;
        span.textContent = "TRIGGER REVERB SHIMMER DELAY WET EQ OUTPUT";
        document.body.append(span);
        const w = span.getBoundingClientRect().width;
        span.remove();
        return w;
      };
      const box = document.querySelector(".settings-row input[type=checkbox]");
      const style = getComputedStyle(box);
      return {
        narrow: width("var(--font-condensed)") / width("'Liberation Sans', Arial, sans-serif"),
        appearance: style.appearance,
        checkbox: [style.width, style.height, style.backgroundColor],
        firstRule: getComputedStyle(document.querySelector(".preset-list > .preset-group")).borderTopStyle,
        laterRule: getComputedStyle(document.querySelectorAll(".preset-list > .preset-group")[1]).borderTopStyle,
      };
    });
    assert.ok(look.narrow < 0.9, `headings use a narrow face (${look.narrow.toFixed(2)} of the regular width)`);
    assert.equal(look.appearance, "none", "the checkbox is drawn by the page");
    assert.deepEqual(look.checkbox, ["14px", "14px", "rgba(181, 227, 208, 0.14)"], "checked at start: lit in the accent");
    assert.equal(look.firstRule, "none", "no rule above the first group");
    assert.equal(look.laterRule, "solid", "later groups keep their rule");
  });
});

test("up to the design size the pictures come as half-size copies; an enlarged window keeps the full ones", async () => {
  for (const { width, height, full } of [{ width: 1220, height: 1008, full: false }, { width: 854, height: 706, full: false }, { width: 1464, height: 1210, full: true }]) {
    const opened = await shared.open({ width, height, backend: {} });
    try {
      const pictures = await opened.page.evaluate(() => ({
        window: getComputedStyle(document.documentElement).backgroundImage,
        plate: getComputedStyle(document.querySelector(".panel")).backgroundImage,
      }));
      for (const [name, picture] of Object.entries(pictures)) {
        const halfSize = picture.includes("-1x.");
        assert.equal(halfSize, !full, `${width} x ${height}, ${name}: ${picture}`);
      }
    } finally {
      await opened.close();
    }
  }
});
