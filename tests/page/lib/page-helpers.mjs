// Helpers for the browser tests: a shared server and browser per test file,
// and short ways to reach the page's own module from the test.
import { after, before } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { startServer } from "./server.mjs";

export function useBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await startServer();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  shared.open = (options) => openPage(shared.browser, shared.server.url, options);
  return shared;
}

// Runs `body(ui, arg)` in the page with the page's own ui.js module.
export function inPage(page, body, arg) {
  return page.evaluate(
    async ([source, argument]) => {
      const ui = await import("./ui.js");
      return (0, eval)(`(${source})`)(ui, argument);
    },
    [body.toString(), arg],
  );
}

// Switches to the advanced view without telling the processor, as a view
// state with easyMode false does.
export const showAdvanced = (page) => inPage(page, (ui) => ui.applyMode(false, false));

export const valueOf = (page, id) => inPage(page, (ui, key) => ui.values[key], id);
export const setValue = (page, id, value) => inPage(page, (ui, [key, v]) => ui.setValue(key, v), [id, value]);

// The centre of an element in window coordinates.
export async function centreOf(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} is not on the page`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

// A vertical pointer drag in small steps; dy > 0 moves up.
export async function dragUp(page, selector, dy, { shift = false, steps = 10 } = {}) {
  const { x, y } = await centreOf(page, selector);
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - dy, { steps });
  await page.mouse.up();
  if (shift) await page.keyboard.up("Shift");
}
