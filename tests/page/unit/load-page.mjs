// Loads the page's two modules in node, without a document: copies them with
// the framework's interop library (under juce/) into a fresh folder, so every
// load is a new module instance that sees the `window` given here.
import { copyFileSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { juceJsDir, webRoot } from "../lib/paths.mjs";

export async function loadPage({ juce } = {}) {
  globalThis.window = juce === undefined ? {} : { __JUCE__: juce };
  const dir = mkdtempSync(join(tmpdir(), "halcyne-page-"));
  mkdirSync(join(dir, "juce"));
  for (const name of ["ui.js", "juce-bridge.js"]) copyFileSync(join(webRoot, name), join(dir, name));
  for (const name of ["index.js", "check_native_interop.js"]) copyFileSync(join(juceJsDir(), name), join(dir, "juce", name));
  const ui = await import(pathToFileURL(join(dir, "ui.js")).href);
  const bridgeModule = await import(pathToFileURL(join(dir, "juce-bridge.js")).href);
  return { ui, bridgeModule };
}

// A backend in node speaking the framework's protocol: everything the page
// emits lands in `sent`; native calls are answered by `answers[name]`.
export function nodeBackend({ functions = [], sliders = [], comboBoxes = [], toggles = [], answers = {} } = {}) {
  const sent = [];
  const juce = {
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: functions,
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: sliders,
      __juce__toggles: toggles,
      __juce__comboBoxes: comboBoxes,
    },
    postMessage(message) {
      const { eventId, payload } = JSON.parse(message);
      sent.push({ eventId, payload });
      if (eventId === "__juce__invoke") {
        const answer = answers[payload.name];
        const result = answer ? answer(...payload.params) : null;
        setTimeout(() => juce.backend.emitByBackend("__juce__complete", JSON.stringify({ promiseId: payload.resultId, result })), 0);
      }
    },
  };
  const emit = (eventId, object) => juce.backend.emitByBackend(eventId, JSON.stringify(object));
  const valuesSentTo = (eventId) => sent.filter((m) => m.eventId === eventId && m.payload.eventType === "valueChanged").map((m) => m.payload.value);
  return { juce, sent, emit, valuesSentTo };
}
