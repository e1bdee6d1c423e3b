// A stand-in for the plug-in behind the page, speaking the framework's interop
// protocol: `window.__JUCE__` with its initialisation data (a non-empty
// platform list, the native function names and the relay names), a
// postMessage that receives everything the page emits, relays that answer the
// page's initial-update requests, and "__juce__invoke" answered with
// "__juce__complete". Installed with page.addInitScript, so it exists before
// the page's scripts run.
//
// In the page, `window.__fakeBackend` holds what was captured:
//   sent      every { eventId, payload } the page emitted
//   calls     every native call as { name, params }
//   relays    the last value the page wrote per relay name
//   emit(eventId, object)  sends an event to the page as the backend would
//
// Native answers are pluggable: `handlers` maps a function name to a function
// (an arrow function or function expression, serialised into the page) that
// takes the call's arguments and returns the answer (or a promise of it).
import { COMBO_CHOICES, NATIVE_FUNCTIONS, SLIDER_PARAMS, SLIDER_PROPERTIES, TOGGLE_PARAMS, defaultAnswers } from "./fake-backend-data.mjs";

function installInPage(config, handlers) {
  const sent = [];
  const calls = [];
  const relays = {};
  const PREFIXES = [
    ["__juce__slider", "slider"], ["__juce__comboBox", "comboBox"], ["__juce__toggle", "toggle"],
  ];

  const emit = (eventId, object) => {
    setTimeout(() => window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(object)), 0);
  };

  const answerInitialUpdate = (kind, name, eventId) => {
    if (kind === "slider" && config.sliderProperties[name]) {
      const p = config.sliderProperties[name];
      emit(eventId, { eventType: "propertiesChanged", start: p.start, end: p.end, skew: p.skew, name, label: "", numSteps: 1000, interval: 0, parameterIndex: 0 });
      emit(eventId, { eventType: "valueChanged", value: p.value });
    } else if (kind === "comboBox" && config.comboChoices[name]) {
      const choices = config.comboChoices[name];
      emit(eventId, { eventType: "propertiesChanged", name, parameterIndex: 0, choices });
      emit(eventId, { eventType: "valueChanged", value: 0 });
    } else if (kind === "toggle") {
      emit(eventId, { eventType: "propertiesChanged", name, parameterIndex: 0 });
      emit(eventId, { eventType: "valueChanged", value: false });
    }
  };

  const invoke = async ({ name, params, resultId }) => {
    calls.push({ name, params });
    const handler = handlers[name];
    const result = handler ? await handler(...params) : undefined;
    emit("__juce__complete", { promiseId: resultId, result });
  };

  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: config.functions,
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: config.sliders,
      __juce__toggles: config.toggles,
      __juce__comboBoxes: Object.keys(config.comboChoices),
    },
    postMessage(message) {
      const { eventId, payload } = JSON.parse(message);
      sent.push({ eventId, payload });
      if (eventId === "__juce__invoke") {
        invoke(payload);
        return;
      }
      for (const [prefix, kind] of PREFIXES) {
        if (!eventId.startsWith(prefix)) continue;
        const name = eventId.slice(prefix.length);
        if (payload && payload.eventType === "requestInitialUpdate" && config.answerRelays) answerInitialUpdate(kind, name, eventId);
        if (payload && payload.eventType === "valueChanged") relays[name] = payload.value;
        return;
      }
    },
  };
  window.__fakeBackend = { sent, calls, relays, handlers, emit };
}

// Installs the fake backend in a Playwright page (before any of its scripts).
//   options.handlers          name -> function, added to / replacing the defaults
//   options.sliderProperties  name -> { start, end, skew, value }: what the
//                             slider relays answer (default: the plug-in's
//                             ranges; {} leaves them at the placeholders)
//   options.answerRelays      false keeps every relay silent
export async function installFakeBackend(page, options = {}) {
  const handlers = { ...defaultAnswers, ...(options.handlers ?? {}) };
  const handlerSource = "{" + Object.entries(handlers)
    .map(([name, fn]) => `${JSON.stringify(name)}: (${fn.toString()})`).join(",\n") + "}";
  const config = {
    functions: NATIVE_FUNCTIONS,
    sliders: SLIDER_PARAMS,
    toggles: TOGGLE_PARAMS,
    comboChoices: COMBO_CHOICES,
    sliderProperties: options.sliderProperties ?? SLIDER_PROPERTIES,
    answerRelays: options.answerRelays !== false,
  };
  await page.addInitScript({ content: `(${installInPage.toString()})(${JSON.stringify(config)}, ${handlerSource});` });
}
