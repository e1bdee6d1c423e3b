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
