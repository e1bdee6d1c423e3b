// Start-up: read the view state from the plug-in and tie the mix control to
// its parameter, in both directions.
import { callNative, isNativeAvailable, sliderState } from "./juce-bridge.js";

const status = document.getElementById("status");
const mixInput = document.getElementById("mix");
const mixValue = document.getElementById("mixValue");

async function start() {
  if (!isNativeAvailable()) {
    status.textContent = "Not running inside the plug-in.";
    return;
  }
  const view = await callNative("getViewState");
  document.getElementById("viewState").textContent = JSON.stringify(view, null, 2);
  status.textContent = `HALCYNE ${view.version}`;
  document.body.dataset.ready = "true";

  const mix = sliderState("mix");
  const show = () => {
    mixInput.value = mix.getNormalisedValue();
    mixValue.textContent = `${mix.getScaledValue().toFixed(1)} %`;
  };
  mix.valueChangedEvent.addListener(show);
  mixInput.addEventListener("input", () => mix.setNormalisedValue(Number(mixInput.value)));
  show();
}

start();
