// The preset bar, the A/B switch, the impulse-response block, dropping and
// uploading a file, the update notice, the settings panel and the keyboard
// hand-back, against the realistic fake plug-in.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inPage, setValue, useBrowser, valueOf } from "../lib/page-helpers.mjs";
import { fakePluginOptions } from "../lib/fake-plugin.mjs";

const shared = useBrowser();

async function withPage(options, body) {
  const opened = await shared.open(fakePluginOptions({ ...options, view: { easyMode: false, ...options.view } }));
  try {
    await opened.page.waitForFunction(() => !document.body.classList.contains("easy-mode"));
    await opened.page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "getPresets"));
    await body(opened.page);
    assert.deepEqual(opened.errors, [], "no script errors");
  } finally {
    await opened.close();
  }
}

const callsOf = (page, name) => page.evaluate((n) => window.__fakeBackend.calls.filter((c) => c.name === n).map((c) => c.params), name);
const display = (page) => page.locator(".preset-display").textContent();

test("preset list: groups by category, user presets last, current highlighted", async () => {
  await withPage({}, async (page) => {
    await page.locator(".preset-display").click();
    const rows = await page.locator(".preset-list > *").evaluateAll((rs) => rs.map((r) => (r.classList.contains("preset-group") ? `# ${r.textContent}` : r.dataset.name)));
    assert.deepEqual(rows, ["# basics", "Init", "# halls", "Big Hall", "Dark Hall", "# drums & gates", "Gated Snare",
      "# delays", "Dub Delay", "# spaces", "Convolved", "# your presets", "My Wash"]);
    assert.deepEqual(await page.locator(".preset-entry.current").evaluateAll((es) => es.map((e) => e.dataset.name)), ["Init"]);
    assert.equal(await page.locator(".preset-group").first().evaluate((e) => getComputedStyle(e).textTransform), "uppercase");
    await page.mouse.click(600, 900);
    assert.equal(await page.locator(".preset-list").isVisible(), false, "a press outside closes the list");
  });
});

test("choosing a preset loads it, re-reads every value, and the dials follow", async () => {
  await withPage({}, async (page) => {
    await page.locator(".preset-display").click();
    await page.locator(".preset-entry-name", { hasText: "Big Hall" }).click();
    await page.waitForFunction(async () => (await import("./ui.js")).values.revDecay === 6);
    assert.deepEqual(await callsOf(page, "loadPreset"), [["Big Hall"]]);
    assert.equal(await display(page), "Big Hall");
    assert.equal(await page.locator('.reverb-dials .knob[data-param="revDecay"] .knob-readout').textContent(), "6.00 s");
    assert.equal(await page.locator('.panel[data-panel="delay"]').evaluate((p) => p.classList.contains("bypassed")), true);
    assert.equal(await page.locator(".preset-list").isVisible(), false);
  });
});

test("stepping goes round the listing; a current name not in it steps from outside", async () => {
  const cases = [
    // current, button, chosen
    ["Init", "›", "Big Hall"], ["Init", "‹", "My Wash"], ["My Wash", "›", "Init"],
    ["Lost Preset", "›", "Init"], ["Lost Preset", "‹", "Convolved"],
  ];
  await withPage({}, async (page) => {
    for (const [current, button, chosen] of cases) {
      await inPage(page, (ui, name) => ui.applyPresetInfo({ ...ui.page.preset, current: name }), current);
      const before = (await callsOf(page, "loadPreset")).length;
      await page.locator(".preset-step", { hasText: button }).click();
      await page.waitForFunction((n) => window.__fakeBackend.calls.filter((c) => c.name === "loadPreset").length > n, before);
      assert.deepEqual((await callsOf(page, "loadPreset")).at(-1), [chosen], `${current} ${button}`);
    }
  });
});

test("saving: Init opens an empty field; Escape and leaving it empty cancel; the name is trimmed", async () => {
  await withPage({}, async (page) => {
    await page.locator(".preset-bar .btn", { hasText: "Save" }).click();
    assert.equal(await page.locator(".preset-name").inputValue(), "");
    assert.ok(await page.locator(".preset-bar").evaluate((b) => b.classList.contains("saving")));
    assert.equal(await page.locator(".preset-display").isVisible(), false);
    await page.keyboard.type("Ignored");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".preset-name").isVisible(), false);
    assert.equal(await display(page), "Init");
    await page.locator(".preset-bar .btn", { hasText: "Save" }).click();
    await page.mouse.click(600, 900);
    assert.equal(await page.locator(".preset-name").isVisible(), false, "leaving the empty field cancels");
    assert.deepEqual(await callsOf(page, "savePreset"), []);
    await page.locator(".preset-bar .btn", { hasText: "Save" }).click();
    await page.keyboard.type("   Night Wash  ");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".preset-display").textContent === "Night Wash");
    assert.deepEqual(await callsOf(page, "savePreset"), [["Night Wash"]]);
    // A named preset fills the field with its name.
    await page.locator(".preset-bar .btn", { hasText: "Save" }).click();
    assert.equal(await page.locator(".preset-name").inputValue(), "Night Wash");
    await page.keyboard.press("Escape");
  });
});

// Saving as a producer expects: [what, current preset, steps, names sent to
// savePreset, what the display shows afterwards]. Steps: "save" presses
// Save, "type:<text>" replaces the field's text, a key name presses it,
// "away" clicks elsewhere, "replace"/"cancel" answer the question.
const SAVE_CASES = [
  ["a factory preset offers a copy's name", "Big Hall", ["save", "Enter"], [["Big Hall copy"]], "Big Hall copy"],
  ["a factory preset's name is refused with a notice, the field stays", "Init", ["save", "type:Dark Hall", "Enter", "check:refused"], [], null],
  ["an existing user preset is replaced only after asking (Enter twice)", "Init", ["save", "type:My Wash", "Enter", "check:asked", "Enter"], [["My Wash"]], "My Wash"],
  ["the Replace button answers the question", "Init", ["save", "type:My Wash", "Enter", "replace"], [["My Wash"]], "My Wash"],
  ["Escape at the question goes back to typing", "Init", ["save", "type:My Wash", "Enter", "Escape", "check:typing"], [], null],
  ["Cancel at the question sends nothing", "Init", ["save", "type:My Wash", "Enter", "cancel", "Escape"], [], "Init"],
  ["clicking elsewhere saves what was typed", "Init", ["save", "type:Night Wash", "away"], [["Night Wash"]], "Night Wash"],
  ["clicking elsewhere on an existing name asks first", "Init", ["save", "type:My Wash", "away", "check:asked", "replace"], [["My Wash"]], "My Wash"],
  ["clicking elsewhere on an untouched offer sends nothing", "My Wash", ["save", "away"], [], "My Wash"],
];

test("saving: offers a name that can be saved, asks before replacing, keeps a typed name", async () => {
  for (const [what, current, steps, sent, shown] of SAVE_CASES) {
    await withPage({}, async (page) => {
      if (current !== "Init") await inPage(page, (ui, name) => ui.choosePreset(name), current);
      for (const step of steps) {
        if (step === "save") await page.locator(".preset-bar .btn", { hasText: "Save" }).click();
        else if (step.startsWith("type:")) await page.locator(".preset-name").fill(step.slice(5));
        else if (step === "away") await page.mouse.click(600, 900);
        else if (step === "replace") await page.locator(".preset-confirm .btn", { hasText: "Replace" }).click();
        else if (step === "cancel") await page.locator(".preset-confirm .btn", { hasText: "Cancel" }).click();
        else if (step === "check:refused") {
          await page.waitForSelector(".notice");
          assert.match(await page.locator(".notice").textContent(), /factory preset/, what);
          assert.ok(await page.locator(".preset-name").isVisible(), `${what}: the field stays open`);
        } else if (step === "check:asked") {
          assert.ok(await page.locator(".preset-confirm").isVisible(), `${what}: the question shows`);
          assert.match(await page.locator(".preset-confirm").textContent(), /"My Wash" exists/);
          assert.deepEqual(await callsOf(page, "savePreset"), [], `${what}: nothing is saved before the answer`);
        } else if (step === "check:typing") {
          assert.equal(await page.locator(".preset-confirm").isVisible(), false, what);
          assert.ok(await page.locator(".preset-name").isVisible(), `${what}: the field stays open`);
        } else await page.keyboard.press(step);
      }
      await page.waitForTimeout(50);
      assert.deepEqual(await callsOf(page, "savePreset"), sent, what);
      if (shown !== null) {
        await page.waitForFunction((s) => document.querySelector(".preset-display").textContent === s, shown);
        assert.equal(await page.locator(".preset-name").isVisible(), false, `${what}: the bar is back to browsing`);
      }
    });
  }
});

test("deleting the current preset leaves no stale name in the display", async () => {
  await withPage({}, async (page) => {
    await inPage(page, (ui) => ui.choosePreset("My Wash"));
    assert.equal(await display(page), "My Wash");
    await page.locator(".preset-display").click();
    const row = page.locator('.preset-entry[data-name="My Wash"]');
    await row.hover();
    await row.locator(".preset-delete").click();
    await page.waitForFunction(() => !document.querySelector('.preset-entry[data-name="My Wash"]'));
    assert.equal(await display(page), "Init");
  });
});

test("a user preset's delete button shows on hover and deletes at once", async () => {
  await withPage({}, async (page) => {
    await page.locator(".preset-display").click();
    const row = page.locator('.preset-entry[data-name="My Wash"]');
    assert.equal(await page.locator('.preset-entry[data-name="Init"] .preset-delete').count(), 0, "factory presets have none");
    assert.equal(await row.locator(".preset-delete").evaluate((b) => getComputedStyle(b).visibility), "hidden");
    await row.hover();
    assert.equal(await row.locator(".preset-delete").evaluate((b) => getComputedStyle(b).visibility), "visible");
    assert.equal(await row.locator(".preset-delete").getAttribute("title"), "delete preset");
    await row.locator(".preset-delete").click();
    await page.waitForFunction(() => !document.querySelector('.preset-entry[data-name="My Wash"]'));
    assert.deepEqual(await callsOf(page, "deletePreset"), [["My Wash"]]);
    assert.deepEqual(await callsOf(page, "loadPreset"), [], "deleting does not choose the entry");
    assert.equal(await page.locator(".preset-group", { hasText: "your presets" }).count(), 0);
  });
});

test("A/B: the pressed slot is sent, values are read twice 120 ms apart, the colours turn", async () => {
  await withPage({}, async (page) => {
    await page.evaluate(() => {
      window.__reads = [];
      const original = window.__fakePlugin.getAllParams;
      window.__fakePlugin.getAllParams = () => (window.__reads.push(performance.now()), original());
    });
    const [a, b] = [page.locator(".ab-btn", { hasText: "A" }), page.locator(".ab-btn", { hasText: "B" })];
    assert.deepEqual([await a.getAttribute("title"), await b.getAttribute("title")], ["You are on A", "Switch to B"]);
    await a.click();
    await setValue(page, "mix", 20);
    await b.click();
    await page.waitForFunction(() => window.__reads.length >= 2);
    await page.waitForTimeout(100);
    assert.deepEqual(await callsOf(page, "abSetSlot"), [[1]], "pressing the active slot sends nothing");
    const reads = await page.evaluate(() => window.__reads);
    assert.equal(reads.length, 2);
    assert.ok(reads[1] - reads[0] >= 110, `re-reads ${reads[1] - reads[0]} ms apart`);
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains("slot-b")));
    assert.deepEqual([await a.getAttribute("title"), await b.getAttribute("title")], ["Switch to A", "You are on B"]);
    assert.equal(await page.locator(".ab-btn.on").textContent(), "B");
    const accent = await page.locator('.knob[data-param="mix"] .knob-pointer').evaluate((e) => getComputedStyle(e, "::after").backgroundColor);
    assert.equal(accent, "rgb(181, 212, 227)");
    const presetsAfter = await page.evaluate(() => window.__fakeBackend.calls.map((c) => c.name).lastIndexOf("getPresets"));
    const slotCall = await page.evaluate(() => window.__fakeBackend.calls.map((c) => c.name).indexOf("abSetSlot"));
    assert.ok(presetsAfter > slotCall, "the listing is read again after the switch");
    await b.click();
    assert.deepEqual(await callsOf(page, "abSetSlot"), [[1]]);
    // On B the processor holds a copy; change it, go back to A and see A's values.
    await setValue(page, "mix", 90);
    await page.evaluate(() => { window.__fakePlugin.state.params.mix = 90; });
    await a.click();
    await page.waitForFunction(async () => (await import("./ui.js")).values.mix === 20);
    assert.deepEqual(await callsOf(page, "abSetSlot"), [[1], [0]]);
    assert.ok(!(await page.evaluate(() => document.documentElement.classList.contains("slot-b"))));
  });
});

test("impulse-response list: folder files, the loaded one, and one from outside the folder", async () => {
  await withPage({}, async (page) => {
    await setValue(page, "revEngine", 2);
    const options = () => page.locator(".ir-select option").evaluateAll((os) => os.map((o) => [o.value, o.textContent, o.selected]));
    assert.deepEqual(await options(), [["", "select an impulse response...", true], ["Halls/Big Hall.wav", "Halls/Big Hall", false],
      ["Plate.aiff", "Plate", false], ["Room.wav", "Room", false]]);
    assert.ok(await page.locator(".engine-warning").isVisible());
    assert.equal(await page.locator(".engine-warning").textContent(), "Load an impulse response to hear the reverb.");
    await page.locator(".ir-select").selectOption("Plate.aiff");
    await page.waitForFunction(() => document.querySelector(".engine-warning").hidden);
    assert.deepEqual(await callsOf(page, "loadIRByName"), [["Plate.aiff"]]);
    assert.deepEqual((await options()).filter((o) => o[2]), [["Plate.aiff", "Plate", true]]);
    // One that came from the file dialog or a drop is not in the folder.
    await inPage(page, (ui) => ui.applyIRInfo({ ...ui.page.ir, hasIR: true, name: "Dropped.wav" }));
    assert.deepEqual((await options()).at(-1), ["", "Dropped.wav  (outside folder)", true]);
    assert.equal((await options()).length, 5);
    assert.match(await page.locator(".ir-folder").textContent(), /Impulse Responses/);
    await page.locator(".ir-actions .btn", { hasText: "Clear" }).click();
    await page.waitForFunction(() => !document.querySelector(".engine-warning").hidden);
    assert.equal((await options()).length, 4);
    await page.locator(".ir-actions .btn", { hasText: "Open folder" }).click();
    await page.locator(".ir-actions .btn", { hasText: "Load file" }).click();
    await page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "browseIR"));
    assert.deepEqual(await callsOf(page, "revealIRFolder"), [[]]);
    await setValue(page, "revEngine", 0);
    assert.equal(await page.locator(".ir-block").isVisible(), false);
  });
});

// The loaded response in the folder's list: [what, folder's files, name the
// processor reports, relative name last chosen, option selected, shown as
// outside the folder].
const IR_CASES = [
  ["a response in a subfolder", ["Halls/Big Hall.wav", "Room.wav"], "Big Hall.wav", "", "Halls/Big Hall.wav", false],
  ["the one chosen of two with the same name", ["A/Room.wav", "B/Room.wav"], "Room.wav", "B/Room.wav", "B/Room.wav", false],
  ["the first of two when none was chosen here", ["A/Room.wav", "B/Room.wav"], "Room.wav", "", "A/Room.wav", false],
  ["a top-level file", ["Halls/Room.wav", "Room.wav"], "Room.wav", "", "Room.wav", false],
  ["a file from elsewhere", ["Halls/Big Hall.wav"], "Dropped.wav", "", "", true],
];

test("responses in subfolders are found in the list, not shown as outside the folder", async () => {
  await withPage({}, async (page) => {
    await setValue(page, "revEngine", 2);
    // Chosen from the page's own list, as a producer does.
    await page.locator(".ir-select").selectOption("Halls/Big Hall.wav");
    await page.waitForFunction(() => document.querySelector(".engine-warning").hidden);
    const selected = () => page.locator(".ir-select").evaluate((s) => [s.value, s.selectedOptions[0].textContent]);
    assert.deepEqual(await selected(), ["Halls/Big Hall.wav", "Halls/Big Hall"]);
    assert.equal(await page.locator(".ir-select option", { hasText: "outside folder" }).count(), 0);
    for (const [what, available, name, chosen, value, outside] of IR_CASES) {
      await inPage(page, (ui, [files, n, c]) => {
        ui.page.irChosen = c;
        ui.applyIRInfo({ ...ui.page.ir, available: files, hasIR: true, name: n });
      }, [available, name, chosen]);
      assert.equal((await selected())[0], value, what);
      assert.equal(await page.locator(".ir-select option", { hasText: "outside folder" }).count(), outside ? 1 : 0, what);
    }
  });
});

test("dropping a file uploads it in 196608-byte chunks; an empty file sends no chunk", async () => {
  const cases = [
    // bytes, chunk sizes
    [500000, [196608, 196608, 106784]],
    [0, []],
  ];
  await withPage({}, async (page) => {
    for (const [size, chunks] of cases) {
      await page.evaluate(() => { window.__fakeBackend.calls.length = 0; });
      await page.evaluate((n) => {
        const data = new DataTransfer();
        data.items.add(new File([new Uint8Array(n).map((_, i) => i & 255)], "Big Room.wav"));
        document.querySelector(".knob").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
      }, size);
      await page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "irCommit"));
      const calls = await page.evaluate(() => window.__fakeBackend.calls.filter((c) => c.name.startsWith("ir")));
      assert.deepEqual(calls.map((c) => c.name), ["irBegin", ...chunks.map(() => "irChunk"), "irCommit"], `${size} bytes`);
      assert.deepEqual(calls.filter((c) => c.name === "irChunk").map((c) => atob(c.params[0]).length), chunks);
      assert.deepEqual(calls.at(-1).params, ["Big Room.wav"]);
    }
    assert.equal(await page.evaluate(() => window.__fakePlugin.state.ir.name), "Big Room.wav");
  });
});

async function dropFile(page, size, name) {
  await page.evaluate(([n, fileName]) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(n).map((_, i) => i & 255)], fileName));
    document.querySelector(".knob").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, [size, name]);
}

test("a refused piece ends the upload: nothing is committed and the loaded response stays shown", async () => {
  const cases = [
    // refused piece, calls after irBegin
    [0, ["irChunk", "getIRInfo"]],
    [1, ["irChunk", "irChunk", "getIRInfo"]],
    [2, ["irChunk", "irChunk", "irChunk", "getIRInfo"]],
  ];
  await withPage({}, async (page) => {
    await setValue(page, "revEngine", 2);
    await page.locator(".ir-select").selectOption("Room.wav");
    await page.waitForFunction(() => window.__fakePlugin.state.ir.name === "Room.wav");
    for (const [refused, expected] of cases) {
      await page.evaluate((n) => { window.__fakeBackend.calls.length = 0; window.__fakePlugin.state.refusePieces = [n]; }, refused);
      await dropFile(page, 500000, "Scrambled.wav");
      await page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "getIRInfo"));
      const calls = await page.evaluate(() => window.__fakeBackend.calls.filter((c) => c.name.startsWith("ir") || c.name === "getIRInfo"));
      assert.deepEqual(calls.map((c) => c.name), ["irBegin", ...expected], `piece ${refused} refused`);
      assert.deepEqual(calls.filter((c) => c.name === "irChunk").map((c) => c.params[1]), [0, 196608, 393216].slice(0, refused + 1));
      assert.equal(await page.evaluate(() => window.__fakePlugin.state.ir.name), "Room.wav");
      assert.deepEqual(await page.locator(".ir-select option:checked").evaluate((o) => [o.value, o.textContent]), ["Room.wav", "Room"]);
    }
  });
});

test("two drops in quick succession upload one after the other", async () => {
  await withPage({}, async (page) => {
    await page.evaluate(() => { window.__fakeBackend.calls.length = 0; });
    await dropFile(page, 400000, "First.wav");
    await dropFile(page, 200000, "Second.wav");
    await page.waitForFunction(() => window.__fakeBackend.calls.filter((c) => c.name === "irCommit").length === 2);
    // Each call with what identifies it: a slice by its offset, a commit by its name.
    const calls = await page.evaluate(() => window.__fakeBackend.calls.filter((c) => c.name.startsWith("ir"))
      .map((c) => [c.name, ...(c.name === "irChunk" ? c.params.slice(1) : c.params)]));
    assert.deepEqual(calls, [["irBegin"], ["irChunk", 0], ["irChunk", 196608], ["irChunk", 393216], ["irCommit", "First.wav"],
      ["irBegin"], ["irChunk", 0], ["irChunk", 196608], ["irCommit", "Second.wav"]]);
    assert.equal(await page.evaluate(() => window.__fakePlugin.state.ir.name), "Second.wav");
  });
});

test("the drop overlay stays up while dragging across children", async () => {
  await withPage({}, async (page) => {
    const fire = (type, selector) => page.evaluate(([t, s]) => document.querySelector(s).dispatchEvent(new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() })), [type, selector]);
    const shown = () => page.locator("#drop-overlay").evaluate((e) => e.classList.contains("visible"));
    await fire("dragenter", "#grid");
    assert.ok(await shown());
    await fire("dragenter", ".knob");
    await fire("dragleave", "#grid");
    assert.ok(await shown(), "still inside the window");
    await fire("dragleave", ".knob");
    assert.ok(!(await shown()), "left the window");
    await fire("dragenter", "#grid");
    await fire("drop", "#grid");
    assert.ok(!(await shown()), "a drop hides it");
    assert.deepEqual(await callsOf(page, "irBegin"), [], "a drop without a file does nothing");
  });
});

test("the update notice appears once, when a view state first carries an update", async () => {
  await withPage({ view: { version: "0.4.38" } }, async (page) => {
    // Empty at start and at 2500 ms; the check answers before 9000 ms.
    await page.evaluate(() => setTimeout(() => { window.__fakePlugin.state.view.update = "0.5.0"; }, 4000));
    await page.waitForTimeout(3200);
    assert.equal(await page.locator(".notice").count(), 0);
    await page.waitForSelector(".notice.shown", { timeout: 9000 });
    assert.equal(await page.locator(".notice-title").textContent(), "HALCYNE 0.5.0 is available");
    assert.equal(await page.locator(".notice-body").textContent(), "You are running 0.4.38. Download the new one from your account");
    assert.equal(await page.locator(".notice-dismiss").textContent(), "click to dismiss");
    await page.locator(".notice .site-link").click();
    assert.deepEqual(await callsOf(page, "openAccountPage"), [[]]);
    assert.equal(await page.locator(".notice").count(), 1, "the link does not dismiss");
    await inPage(page, (ui) => ui.noteUpdate({ update: "0.6.0" }));
    assert.equal(await page.locator(".notice-title").textContent(), "HALCYNE 0.5.0 is available", "never shown again");
    await page.locator(".notice").click();
    await page.waitForFunction(() => !document.querySelector(".notice"));
    // The settings panel knows about it.
    await page.locator(".gear").click();
    await page.waitForFunction(() => window.__fakeBackend.calls.filter((c) => c.name === "getViewState").length >= 4);
    assert.equal(await page.locator(".settings-update").textContent(), "Version 0.5.0 is available - download it from your account");
  });
});

test("settings: the update check setting, opened and closed by the gear, Close and the dark layer", async () => {
  await withPage({ view: { updateCheck: false } }, async (page) => {
    const layer = page.locator(".settings-layer");
    assert.equal(await layer.isVisible(), false);
    await page.locator(".gear").click();
    assert.ok(await layer.isVisible());
    assert.equal(await page.locator(".settings-row input").isChecked(), false, "from the view state");
    assert.equal(await page.locator(".settings-update").isVisible(), false);
    await page.locator(".settings-row").click();
    assert.deepEqual(await callsOf(page, "setUpdateCheck"), [[true]]);
    await page.locator(".settings-actions .btn", { hasText: "Close" }).click();
    assert.equal(await layer.isVisible(), false);
    await page.locator(".gear").click();
    await page.mouse.click(20, 500);
    assert.equal(await layer.isVisible(), false, "a press on the dark layer closes");
    await page.locator(".gear").click();
    await page.locator(".gear").click({ force: true }).catch(() => {});
  });
});

test("keyboard hand-back after a dial gesture, not while a name is being typed", async () => {
  await withPage({}, async (page) => {
    const released = () => callsOf(page, "releaseKeyboardFocus").then((c) => c.length);
    await page.waitForFunction(() => window.__fakeBackend.calls.some((c) => c.name === "releaseKeyboardFocus"));
    const atStart = await released();
    const dial = page.locator('.knob[data-param="mix"] .knob-dial');
    await dial.hover();
    await page.mouse.down();
    await page.mouse.move(0, -20, { steps: 2 });
    await page.mouse.up();
    await page.waitForFunction((n) => window.__fakeBackend.calls.filter((c) => c.name === "releaseKeyboardFocus").length > n, atStart);
    const afterDial = await released();
    await page.locator(".preset-bar .btn", { hasText: "Save" }).click();
    await page.keyboard.type("Typing");
    await page.waitForTimeout(100);
    assert.equal(await released(), afterDial, "the name field keeps the keys");
    await page.keyboard.press("Escape");
    await page.waitForFunction((n) => window.__fakeBackend.calls.filter((c) => c.name === "releaseKeyboardFocus").length > n, afterDial);
  });
});
