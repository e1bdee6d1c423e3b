// A fake plug-in with realistic, stateful answers to all 21 native functions,
// behind the fake interop backend: factory presets in categories and user
// presets whose loading rewrites the parameters, two A/B slots holding their
// own values, an impulse-response folder, a chunked upload that is counted,
// meters that move, and a view state. Lives in the page as
// `window.__fakePlugin`; every handler of the backend delegates to it.
//
//   const opened = await shared.open(fakePluginOptions({ view: { easyMode: false } }));
import { DEFAULT_VALUES, NATIVE_FUNCTIONS } from "./fake-backend-data.mjs";

function createFakePlugin(config) {
  const FACTORY = [
    ["Init", "Basics", {}],
    ["Big Hall", "Halls", { revDecay: 6, revSize: 90, revLevel: 60, dlyOn: false }],
    ["Dark Hall", "Halls", { revDecay: 4.5, revHighCut: 3000, revDamping: 80 }],
    ["Gated Snare", "Drums & Gates", { trigMode: 1, gateShape: 1, revDecay: 1.2, trigThreshold: -24 }],
    ["Dub Delay", "Delays", { dlyFeedback: 80, dlyPingPong: true, dlyDivision: 7, routing: 1 }],
    ["Convolved", "Spaces", { revEngine: 2, irLength: 60, eqLowType: 1, eqLowSlope: 3, eqLowFreq: 150 }],
  ];
  const s = {
    params: { ...config.defaults },
    current: "Init",
    user: [{ name: "My Wash", factory: false, category: "", values: { mix: 70, revDecay: 9 } }],
    slot: config.view.abSlot ?? 0,
    slots: [null, null],
    ir: { hasIR: false, name: "", available: ["Halls/Big Hall.wav", "Plate.aiff", "Room.wav"], folder: "/home/producer/Documents/Veltrane/Halcyne/Impulse Responses" },
    upload: [],
    uploadRefused: false,
    refusePieces: [],
    uploadedBytes: 0,
    view: { easyMode: true, version: "0.4.38", scalePercent: 100, designWidth: 1220, designHeight: 1008, sampleRate: 48000, abSlot: 0, updateCheck: true, update: "", ...config.view },
    t: 0,
  };
  const listing = () => ({
    current: s.current,
    presets: [...FACTORY.map(([name, category]) => ({ name, factory: true, category })),
      ...s.user.map(({ name, factory, category }) => ({ name, factory, category }))],
    folder: "/home/producer/Documents/Veltrane/Halcyne/Presets",
  });
  const irInfo = () => ({ ...s.ir, available: [...s.ir.available] });
  const api = {
    state: s,
    getMeters() {
      s.t += 0.033;
      const beat = s.t % 0.5;
      const level = beat < 0.1 ? Math.exp(-20 * beat) : 0.02;
      return { trigger: 20 * Math.log10(level), gain: 1 - 0.8 * level, wet: -12 };
    },
    getAllParams: () => ({ ...s.params }),
    getIRInfo: irInfo,
    getViewState: () => ({ ...s.view, abSlot: s.slot }),
    setEditorScale(p) { s.view.scalePercent = Math.min(200, Math.max(50, Math.trunc(p))); },
    releaseKeyboardFocus() {},
    openAccountPage() {},
    abSetSlot(slot) {
      const target = slot > 0 ? 1 : 0;
      if (target !== s.slot) {
        s.slots[s.slot] = { params: { ...s.params }, current: s.current };
        s.slot = target;
        if (s.slots[target]) ({ params: s.params, current: s.current } = { params: { ...s.slots[target].params }, current: s.slots[target].current });
        else s.slots[target] = { params: { ...s.params }, current: s.current };
      }
      return s.slot;
    },
    setUpdateCheck(on) { s.view.updateCheck = Boolean(on); return s.view.updateCheck; },
    setEasyMode(easy) { s.view.easyMode = Boolean(easy); },
    browseIR: irInfo,
    clearIR() { s.ir.hasIR = false; s.ir.name = ""; return irInfo(); },
    loadIRByName(name) {
      if (s.ir.available.includes(name)) { s.ir.hasIR = true; s.ir.name = name.split("/").pop(); }
      return irInfo();
    },
    revealIRFolder() {},
    getPresets: listing,
    loadPreset(name) {
      const factory = FACTORY.find(([n]) => n === name);
      const user = s.user.find((p) => p.name === name);
      if (factory || user) {
        s.params = { ...config.defaults, ...(factory ? factory[2] : user.values) };
        s.current = name;
      }
      return listing();
    },
    savePreset(name) {
      // As the processor: a factory preset's name is never saved over.
      if (FACTORY.some(([n]) => n === name)) return listing();
      if (!s.user.some((p) => p.name === name)) s.user.push({ name, factory: false, category: "", values: { ...s.params } });
      s.current = name;
      return listing();
    },
    deletePreset(name) {
      s.user = s.user.filter((p) => p.name !== name);
      return listing();
    },
    // Like the processor: a piece that does not decode, that does not start
    // where the upload so far ends, or that a test marks in `refusePieces`
    // (by its index) refuses the upload as a whole until the next irBegin.
    irBegin() { s.upload = []; s.uploadRefused = false; return true; },
    irChunk(text, offset) {
      let size = -1;
      try { size = atob(String(text)).length; } catch {}
      const sent = s.upload.reduce((a, b) => a + b, 0);
      if (s.uploadRefused || size < 0 || (offset !== undefined && offset !== sent) || s.refusePieces.includes(s.upload.length)) {
        s.upload = [];
        s.uploadRefused = true;
        return false;
      }
      s.upload.push(size);
      return true;
    },
    irCommit(name) {
      s.uploadedBytes = s.uploadRefused ? 0 : s.upload.reduce((a, b) => a + b, 0);
      if (s.uploadedBytes > 0) { s.ir.hasIR = true; s.ir.name = String(name ?? "Dropped IR"); }
      s.upload = [];
      s.uploadRefused = false;
      return irInfo();
    },
  };
  window.__fakePlugin = api;
}

// Options for openPage: the init script that creates the fake plug-in, and a
// backend whose every native function asks it.
export function fakePluginOptions({ view = {}, handlers = {}, ...rest } = {}) {
  const delegating = Object.fromEntries(NATIVE_FUNCTIONS.map((name) => [
    name, new Function(`return (...args) => window.__fakePlugin[${JSON.stringify(name)}](...args);`)(),
  ]));
  return {
    ...rest,
    setup: (page) => page.addInitScript({ content: `(${createFakePlugin.toString()})(${JSON.stringify({ defaults: DEFAULT_VALUES, view })});` }),
    backend: { handlers: { ...delegating, ...handlers } },
  };
}
