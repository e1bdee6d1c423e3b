// Screenshots of the page at 100 % and 70 % (and slot B) for a person to
// look at, in $HALCYNE_TEST_OUTPUT/page/. Fails only if the page errs or the
// pictures cannot be written.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { outputDir } from "../lib/paths.mjs";
import { useBrowser } from "../lib/page-helpers.mjs";

const shared = useBrowser();

const SHOTS = [
  { name: "page-100.png", width: 1220, height: 1008 },
  { name: "page-70.png", width: 854, height: 706 },
  { name: "page-100-slot-b.png", width: 1220, height: 1008, slotB: true },
];

test("screenshots at 100 % and 70 %", async () => {
  const dir = outputDir();
  mkdirSync(dir, { recursive: true });
  for (const shot of SHOTS) {
    const opened = await shared.open({ width: shot.width, height: shot.height, backend: {} });
    try {
      if (shot.slotB) await opened.page.evaluate(() => document.documentElement.classList.add("slot-b"));
      await opened.page.evaluate(() => document.fonts.ready);
      await opened.page.waitForTimeout(300);
      const path = join(dir, shot.name);
      await opened.page.screenshot({ path });
      assert.ok(statSync(path).size > 10000, `${shot.name} has content`);
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.close();
    }
  }
});
