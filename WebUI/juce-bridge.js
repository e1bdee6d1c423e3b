// The page's way to the plug-in: native functions by name and parameters by
// identifier, through the framework's interop library.
import * as Juce from "./juce/index.js";

export function callNative(name, ...args) {
  return Juce.getNativeFunction(name)(...args);
}

export function sliderState(id) {
  return Juce.getSliderState(id);
}

// Writes a continuous parameter by its normalised position (0..1).
export function setParameterNormalised(id, position) {
  Juce.getSliderState(id).setNormalisedValue(position);
}

export function isNativeAvailable() {
  return typeof window.__JUCE__ !== "undefined" && typeof window.__JUCE__.backend !== "undefined";
}
