// Screenshots of both views at 70 %, 100 % and 120 % with the fake plug-in
// behind the page (a preset listing, the convolution engine's block, a pass
// filter on the EQ), for a person to compare with the design, in
// $HALCYNE_TEST_OUTPUT/page/. Fails only if the page errs or nothing is drawn.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { outputDir } from "../lib/paths.mjs";
import { inPage, useBrowser } from "../lib/page-helpers.mjs";
import { fakePluginOptions } from "../lib/fake-plugin.mjs";

const shared = useBrowser();

test("both views at three zoom steps", async () => {
  const dir = outputDir();
  mkdirSync(dir, { recursive: true });
  for (const easy of [true, false]) {
    for (const percent of [70, 100, 120]) {
      const opened = await shared.open(fakePluginOptions({
        width: Math.round(12.2 * percent), height: Math.round(10.08 * percent), view: { easyMode: easy, scalePercent: percent },
      }));
      try {
        await opened.page.waitForFunction((e) => document.body.classList.contains("easy-mode") === e, easy);
        if (!easy) {
          await inPage(opened.page, async (ui) => {
            await ui.choosePreset("Convolved");
            ui.setValue("eqHiMidGain", 6);
          });
        }
        await opened.page.evaluate(() => document.fonts.ready);
        await opened.page.waitForTimeout(600);
        const path = join(dir, `${easy ? "easy" : "advanced"}-${percent}.png`);
        await opened.page.screenshot({ path });
        assert.ok(statSync(path).size > 10000, `${path} has content`);
        assert.deepEqual(opened.errors, []);
      } finally {
        await opened.close();
      }
    }
  }
});

// Each engine's Reverb panel, a 64-character preset name and a long folder
// path, at 100 %.
const LONG_NAME = "Cathedral Wash With Long Shimmering Tail And Ducked Ping-Pong 64";
const LONG_FOLDER = "/home/producer/Documents/Veltrane/Halcyne/Impulse Responses/Studio Library/Halls/Large/Stereo";

test("each engine's reverb panel, a 64-character preset name and a long folder path", async () => {
  const dir = outputDir();
  mkdirSync(dir, { recursive: true });
  const opened = await shared.open(fakePluginOptions({ view: { easyMode: false } }));
  try {
    const { page } = opened;
    await page.waitForFunction(() => !document.body.classList.contains("easy-mode"));
    await page.evaluate(() => document.fonts.ready);
    for (const [engine, name] of [[0, "hall"], [1, "fdn"], [2, "convolution"]]) {
      await inPage(page, (ui, e) => ui.setValue("revEngine", e), engine);
      await page.waitForTimeout(200);
      const path = join(dir, `reverb-${name}.png`);
      await page.locator('.panel[data-panel="reverb"]').screenshot({ path });
      assert.ok(statSync(path).size > 5000, `${path} has content`);
    }
    await inPage(page, (ui, [name, folder]) => {
      ui.applyPresetInfo({ ...ui.page.preset, current: name });
      ui.applyIRInfo({ ...ui.page.ir, folder });
    }, [LONG_NAME, LONG_FOLDER]);
    await page.waitForTimeout(200);
    const path = join(dir, "long-name-and-folder.png");
    await page.screenshot({ path });
    assert.ok(statSync(path).size > 10000, `${path} has content`);
    assert.deepEqual(opened.errors, []);
  } finally {
    await opened.close();
  }
});
