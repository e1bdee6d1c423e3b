// Headless Chromium (the system's, never a downloaded one) driven by
// playwright-core, and a page opened on the loopback server with its console
// errors collected.
import { mkdirSync } from "node:fs";
import { chromium } from "playwright-core";
import { installFakeBackend } from "./fake-backend.mjs";

export const chromiumPath = process.env.HALCYNE_CHROMIUM || "/usr/bin/chromium";

export function launchBrowser() {
  // Tests run with a temporary HOME that may not exist yet; Chromium keeps
  // its caches there.
  if (process.env.HOME) mkdirSync(process.env.HOME, { recursive: true });
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--font-render-hinting=none"],
  });
}

// Opens the page at a window size. options.backend: undefined for no
// backend, or the options of installFakeBackend. Returns { page, errors },
// errors being console errors and uncaught exceptions seen so far.
// options.setup(page), when given, runs before the page loads (init scripts).
export async function openPage(browser, url, { width = 1220, height = 1008, backend, deviceScaleFactor = 1, setup } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor });
  const page = await context.newPage();
  const errors = [];
  page.on("console", (message) => { if (message.type() === "error") errors.push(message.text()); });
  page.on("pageerror", (error) => errors.push(String(error)));
  if (setup) await setup(page);
  if (backend) await installFakeBackend(page, backend);
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  return { page, errors, close: () => context.close() };
}
