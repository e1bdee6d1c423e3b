// The panels' wide inner shadow and the scope's inner shadow are drawn once
// into pictures, because a blur under the scope was blurred again on every
// repaint. Each picture must look like the style sheet's own blur.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inPage, showAdvanced, useBrowser } from "../lib/page-helpers.mjs";
import { pictureDifference, readPng } from "../lib/png.mjs";

const shared = useBrowser();

// A level or two of 255 apart, from rounding the picture, except in the
// anti-aliased rounded corners (a few pixels each).
const MEAN = 0.1;
const APART = 24;
const alike = ({ mean, apart }) => mean <= MEAN && apart <= APART;
const describe = ({ largest, mean, apart }) => `differs by up to ${largest} (mean ${mean.toFixed(3)}, ${apart} pixels more than 2 apart)`;

test("each panel looks the same with its pre-drawn inner shadow as with the style sheet's blur", async () => {
  const opened = await shared.open({ width: 1220, height: 1008, backend: {} });
  try {
    const { page } = opened;
    await showAdvanced(page);
    await page.waitForFunction(() => [...document.querySelectorAll(".panel")].every((p) => p.classList.contains("pre-shaded")));
    // The scope and the video change from frame to frame: stop them.
    await inPage(page, (ui) => { ui.meterScope().push = () => {}; });
    await page.evaluate(() => { for (const v of document.querySelectorAll("video")) v.style.visibility = "hidden"; });
    for (const name of ["trigger", "reverb", "shimmer", "wet-eq"]) {
      const panel = page.locator(`.panel[data-panel="${name}"]`);
      const drawn = readPng(await panel.screenshot());
      // Without its picture, as before the picture is ready.
      const picture = await panel.evaluate((p) => {
        const shade = p.style.getPropertyValue("--panel-inner-shade");
        p.classList.remove("pre-shaded");
        p.style.removeProperty("--panel-inner-shade");
        return shade;
      });
      const blurred = readPng(await panel.screenshot());
      await panel.evaluate((p, shade) => {
        p.style.setProperty("--panel-inner-shade", shade);
        p.classList.add("pre-shaded");
      }, picture);
      const difference = pictureDifference(drawn, blurred);
      assert.ok(alike(difference), `${name}: ${describe(difference)}`);
    }
    assert.deepEqual(opened.errors, []);
  } finally {
    await opened.close();
  }
});

test("a scope that draws its own inner shadow looks like one with the style sheet's", async () => {
  const opened = await shared.open({ width: 1220, height: 1008, backend: {} });
  try {
    const { page } = opened;
    // Two empty scopes side by side on a plain ground, one shadowed by the
    // style sheet, one by the picture the scope draws beneath its trace;
    // white inside, where the scope's near-black would hide a difference.
    await inPage(page, (ui) => {
      const ground = document.createElement("div");
      ground.id = "shadow-ground";
      Object.assign(ground.style, { position: "fixed", left: "0", top: "0", width: "700px", height: "200px", background: "#323225", zIndex: "1000" });
      for (const shaded of [false, true]) {
        const canvas = document.createElement("canvas");
        canvas.className = shaded ? "scope self-shaded" : "scope";
        Object.assign(canvas.style, { position: "absolute", top: "20px", left: shaded ? "360px" : "20px", width: "320px", height: "130px", background: "#fff" });
        ground.append(canvas);
        if (!shaded) continue;
        canvas.width = 318;
        canvas.height = 128;
        ui.paintInnerShadow(canvas.getContext("2d"), 318, 128, 1, ui.SCOPE_INNER_SHADOW);
      }
      document.body.append(ground);
    });
    const [css, drawn] = await Promise.all([0, 1].map(async (k) => readPng(await page.locator("#shadow-ground canvas").nth(k).screenshot())));
    const difference = pictureDifference(drawn, css);
    assert.ok(alike(difference), describe(difference));
  } finally {
    await opened.close();
  }
});
