// Where the page and the framework's interop library are found at test time.
// The interop library is never copied into the repository: it comes from the
// framework tree named by HALCYNE_JUCE_JS_DIR (the folder holding index.js and
// check_native_interop.js) or HALCYNE_JUCE_DIR (the framework's root).
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const webRoot = join(repoRoot, "WebUI");

const INTEROP_SUBFOLDER = "modules/juce_gui_extra/native/javascript";

export function juceJsDir() {
  const candidates = [
    process.env.HALCYNE_JUCE_JS_DIR,
    process.env.HALCYNE_JUCE_DIR && join(process.env.HALCYNE_JUCE_DIR, INTEROP_SUBFOLDER),
    join(repoRoot, "third_party/juce", INTEROP_SUBFOLDER),
  ].filter(Boolean);
  for (const dir of candidates)
    if (existsSync(join(dir, "index.js")) && existsSync(join(dir, "check_native_interop.js"))) return dir;
  throw new Error(`framework interop library not found (set HALCYNE_JUCE_JS_DIR or HALCYNE_JUCE_DIR); tried: ${candidates.join(", ")}`);
}

export function outputDir() {
  return join(process.env.HALCYNE_TEST_OUTPUT || join(repoRoot, "build/test-output"), "page");
}
