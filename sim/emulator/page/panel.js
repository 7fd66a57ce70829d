// The emulated MPC Sample's panel. The emulator is the only keeper of state: this page draws
// what the "/page" socket tells it and sends back presses and releases, so any number of pages
// (the Touch display, a desktop browser) show the same panel.
"use strict";

const PAD_COUNT = 16;
const QLINK_COUNT = 4;
const MAX_VALUE = 127;
const RECONNECT_MS = 1000;
const DIAGNOSTICS_MS = 5000;

const nativeAudio = new URLSearchParams(location.search).getAll("audio").includes("native");

const panel = {
    socket : null,
    buttonsByLed : new Map(),                       // LED id -> button elements
    padElements : [],                               // by pad index 0..15
    values : new Map(),                             // knob or wheel control -> value
    knobs : [],                                     // the known knob controls, the Q-Link fallback
    qlinkNames : new Array(QLINK_COUNT).fill(null), // set by the bridge's knob objects
    qlinkTouched : new Array(QLINK_COUNT).fill(false),
};

const byId = (id) => document.getElementById(id);

function element(tag, className, text) {
    const el = document.createElement(tag);
    if (className) {
        el.className = className;
    }
    if (text !== undefined) {
        el.textContent = text;
    }
    return el;
}

// ---- Page socket ----------------------------------------------------------------------------

function connectPanel() {
    const socket = new WebSocket(`ws://${location.host}/page`);
    panel.socket = socket;
    socket.onopen = () => showLink("panel-link", true, "Panel connected");
    socket.onmessage = (event) => {
        let message;
        try {
            message = JSON.parse(event.data);
        } catch {
            return; // the emulator only sends JSON; anything else is not for us
        }
        handleMessage(message);
    };
    // A closed socket always retries: the emulator may be restarting, and the Touch display has
    // nobody to press reload.
    socket.onclose = () => {
        showLink("panel-link", false, "Panel offline");
        releaseAllHeld();
        setTimeout(connectPanel, RECONNECT_MS);
    };
}

function send(type, control) {
    if (panel.socket && panel.socket.readyState === WebSocket.OPEN) {
        panel.socket.send(JSON.stringify({t : type, control}));
    }
}

function handleMessage(message) {
    switch (message.t) {
    case "panel":
        drawPanel(message);
        break;
    case "led":
        setLed(message.id, message.v);
        break;
    case "pad":
        setPad(message.i, message.rgb);
        break;
    case "value":
        setValue(message.control, message.v);
        break;
    case "bank":
        byId("bank").textContent = message.bank;
        break;
    case "ui":
        applyUi(message.ui);
        break;
    }
}

function showLink(id, up, text) {
    const link = byId(id);
    link.classList.toggle("up", up);
    link.lastChild.textContent = text;
}

// ---- Drawing --------------------------------------------------------------------------------

// A snapshot replaces everything: after a reconnect the emulator may have restarted with another
// table.
function drawPanel(snapshot) {
    const controls = snapshot.controls || {};
    drawButtons(controls.buttons || []);
    drawPads(new Set(controls.pads || []));
    panel.knobs = controls.knobs || [];
    panel.values = new Map(Object.entries(snapshot.values || {}));
    panel.qlinkNames.fill(null);
    panel.qlinkTouched.fill(false);

    for (const [id, level] of Object.entries(snapshot.leds || {})) {
        setLed(Number(id), level);
    }
    (snapshot.pads || []).forEach((rgb, index) => setPad(index, rgb));
    byId("bank").textContent = snapshot.bank || "?";
    byId("bridge").replaceChildren(element("span", "muted", "Bridge: no status yet"));
    if (snapshot.ui) {
        applyUi(snapshot.ui);
    }
    drawValues();
}

function drawButtons(buttons) {
    const box = byId("buttons");
    box.replaceChildren();
    panel.buttonsByLed.clear();
    for (const {name, led} of buttons) {
        const button = element("div", "button");
        button.dataset.control = name;
        button.append(element("span", "led"), element("span", "label", name));
        if (led === undefined) {
            button.classList.add("nolight");
        } else {
            const list = panel.buttonsByLed.get(led) || [];
            list.push(button);
            panel.buttonsByLed.set(led, list);
        }
        box.append(button);
    }
}

// As on an MPC: PAD 13..16 on the top row, PAD 1..4 on the bottom one.
function drawPads(known) {
    const box = byId("pads");
    box.replaceChildren();
    panel.padElements = [];
    for (let row = 3; row >= 0; row--) {
        for (let column = 0; column < 4; column++) {
            const name = `PAD ${row * 4 + column + 1}`;
            const pad = element("div", "pad");
            pad.append(element("span", "", name));
            if (known.has(name)) {
                pad.dataset.control = name;
            } else {
                pad.classList.add("inert");
            }
            panel.padElements[row * 4 + column] = pad;
            box.append(pad);
        }
    }
}

function setLed(id, level) {
    for (const button of panel.buttonsByLed.get(id) || []) {
        // Level 1 is the bridge's dim, anything higher fully lit.
        button.classList.toggle("dim", level === 1);
        button.classList.toggle("lit", level > 1);
    }
}

const toCss = (v) =>
    Math.round((Math.min(Math.max(Number(v) || 0, 0), MAX_VALUE) * 255) / MAX_VALUE);

function setPad(index, rgb) {
    const pad = panel.padElements[index];
    if (!pad || !Array.isArray(rgb)) {
        return;
    }
    const [r, g, b] = rgb.map(toCss);
    // A dark pad keeps the stylesheet's rubber grey, so it still reads as a pad.
    pad.style.background = r || g || b ? `rgb(${r}, ${g}, ${b})` : "";
    pad.style.boxShadow = r || g || b ? `0 0 18px rgba(${r}, ${g}, ${b}, 0.5)` : "";
}

function setValue(control, value) {
    panel.values.set(control, value);
    drawValues();
}

// The Q-Link boxes show the controls the bridge last said each knob drives, else the table's
// knobs in order, so they make sense before the bridge has turned anything.
function qlinkControl(index) { return panel.qlinkNames[index] || panel.knobs[index] || null; }

function drawValues() {
    const qlinks = byId("qlinks");
    qlinks.replaceChildren();
    for (let i = 0; i < QLINK_COUNT; i++) {
        const name = qlinkControl(i);
        const value = panel.values.get(name);
        const box = element("div", "qlink");
        box.classList.toggle("touched", panel.qlinkTouched[i]);
        const bar = element("div", "bar");
        const fill = element("div");
        fill.style.width = `${((value || 0) * 100) / MAX_VALUE}%`;
        bar.append(fill);
        box.append(
            element("div", "q", `Q${i + 1}`),
            element("div", "name", name || "—"),
            element("div", "v", value === undefined ? "—" : String(value)),
            bar,
        );
        qlinks.append(box);
    }

    const strip = byId("values");
    strip.replaceChildren();
    for (const [name, value] of panel.values) {
        const item = element("span", "", `${name} `);
        item.append(element("b", "", String(value)));
        strip.append(item);
    }
}

// ---- The bridge's "ui" objects --------------------------------------------------------------

const STATUS_LABELS = {
    touch : "Touch",
    fullLevel : "Full level",
    q4 : "Q4"
};

function applyUi(ui) {
    if (!ui || typeof ui !== "object") {
        return;
    }
    if (ui.kind === "knob") {
        applyKnob(ui);
    } else {
        drawStatus(ui);
    }
}

function applyKnob(knob) {
    const index = Number(String(knob.q || "").replace(/^Q/, "")) - 1;
    if (!(index >= 0 && index < QLINK_COUNT)) {
        return;
    }
    // A knob without a target is reported under its own name ("Q2"), which is no control.
    panel.qlinkNames[index] = knob.name && knob.name !== knob.q ? knob.name : null;
    panel.qlinkTouched[index] = knob.touched === true;
    drawValues();
}

function drawStatus(status) {
    const box = byId("bridge");
    box.replaceChildren();
    for (const [key, value] of Object.entries(status)) {
        if (key === "t" || key === "kind") {
            continue;
        }
        const item = element("span", "", `${STATUS_LABELS[key] || key}: `);
        const shown = typeof value === "boolean" ? (value ? "on" : "off") : JSON.stringify(value);
        item.append(element("b", "", typeof value === "string" ? value : shown));
        box.append(item);
    }
}

// ---- Presses --------------------------------------------------------------------------------

const heldByPointer = new Map(); // pointer id -> control element

function controlAt(target) {
    return target instanceof Element ? target.closest("[data-control]") : null;
}

function pressElement(el) {
    el.classList.add("held");
    send("press", el.dataset.control);
}

function releaseElement(el) {
    el.classList.remove("held");
    send("release", el.dataset.control);
}

function onPointerDown(event) {
    const el = controlAt(event.target);
    if (!el) {
        return;
    }
    event.preventDefault();
    // Capture keeps the release with this control even when the finger slides off it.
    el.setPointerCapture(event.pointerId);
    heldByPointer.set(event.pointerId, el);
    pressElement(el);
}

function onPointerEnd(event) {
    const el = heldByPointer.get(event.pointerId);
    if (el) {
        heldByPointer.delete(event.pointerId);
        releaseElement(el);
    }
}

// The touch driver's hook: a touch at window coordinates acts on the control under it. A touch
// that slides onto another control lets go of the first, as a finger on the hardware would.
let directHeld = null;

window.ostrelDirect = (phase, x, y) => {
    const el = phase === 3 ? null : controlAt(document.elementFromPoint(x, y));
    if (phase === 1 || phase === 2) {
        if (el === directHeld) {
            return;
        }
        if (directHeld) {
            releaseElement(directHeld);
        }
        directHeld = el;
        if (el) {
            pressElement(el);
        }
    } else if (phase === 3 && directHeld) {
        releaseElement(directHeld);
        directHeld = null;
    }
};

// A lost socket cannot deliver releases, so nothing stays held across a reconnect.
function releaseAllHeld() {
    for (const el of heldByPointer.values()) {
        el.classList.remove("held");
    }
    heldByPointer.clear();
    if (directHeld) {
        directHeld.classList.remove("held");
        directHeld = null;
    }
}

document.addEventListener("pointerdown", onPointerDown);
document.addEventListener("pointerup", onPointerEnd);
document.addEventListener("pointercancel", onPointerEnd);

// ---- Web Audio player (when the app does not play the stream natively) -----------------------

const STREAM_RATE = 44100;
const CHANNELS = 2;
const FRAME_BYTES = 4;         // int16 LE left, then right
const LEAD_SECONDS = 0.08;     // how far ahead a buffer is scheduled after a gap
const MAX_AHEAD_SECONDS = 0.5; // beyond this the player has fallen behind: drop, do not queue

const audio = {
    context : null,
    socket : null,
    connected : false,
    framesHeard : 0,
    nextTime : 0,
    carry : new Uint8Array(0), // a frame split across two messages
};

function startWebAudio() {
    audio.context = new AudioContext();
    // Browsers may hold a context until the user touches the page; any press starts it.
    const resume = () => audio.context.resume();
    document.addEventListener("pointerdown", resume, {once : true});
    document.addEventListener("keydown", resume, {once : true});
    resume();
    connectAudio();
}

function connectAudio() {
    const socket = new WebSocket(`ws://${location.hostname}:5557`);
    socket.binaryType = "arraybuffer";
    audio.socket = socket;
    socket.onopen = () => {
        audio.connected = true;
        showLink("audio-link", true, "Audio: web");
    };
    socket.onmessage = (event) => {
        if (event.data instanceof ArrayBuffer) {
            playBytes(new Uint8Array(event.data));
        }
    };
    socket.onclose = () => {
        audio.connected = false;
        audio.carry = new Uint8Array(0);
        showLink("audio-link", false, "Audio: web, offline");
        setTimeout(connectAudio, RECONNECT_MS);
    };
}

// Message boundaries need not fall on frame boundaries: the bytes of a partial frame wait for
// the next message.
function wholeFrames(bytes) {
    const all = new Uint8Array(audio.carry.length + bytes.length);
    all.set(audio.carry);
    all.set(bytes, audio.carry.length);
    const usable = all.length - (all.length % FRAME_BYTES);
    audio.carry = all.slice(usable);
    return all.subarray(0, usable);
}

function playBytes(bytes) {
    const frames = wholeFrames(bytes);
    const count = frames.length / FRAME_BYTES;
    if (count === 0) {
        return;
    }
    audio.framesHeard += count;
    const context = audio.context;
    if (context.state !== "running") {
        return; // a suspended context would only pile up latency
    }
    const buffer = context.createBuffer(CHANNELS, count, STREAM_RATE);
    const view = new DataView(frames.buffer, frames.byteOffset, frames.length);
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    let silent = true;
    for (let i = 0; i < count; i++) {
        const l = view.getInt16(i * FRAME_BYTES, true);
        const r = view.getInt16(i * FRAME_BYTES + 2, true);
        silent = silent && Math.abs(l) <= 1 && Math.abs(r) <= 1;
        left[i] = l / 32768;
        right[i] = r / 32768;
    }
    schedule(buffer, silent);
}

// Silence is a gap in what is scheduled, not a buffer of its own. A silent emulator sends its
// silence a few dozen milliseconds at a time, each batch that much after its time: the gap it
// leaves never takes the lead beyond its usual length, or the first sound after the silence would
// wait the longer for it.
function schedule(buffer, silent) {
    const now = audio.context.currentTime;
    if (audio.nextTime < now + LEAD_SECONDS / 2) {
        audio.nextTime = now + LEAD_SECONDS; // after an underrun or at the start: a fresh lead
    }
    if (silent) {
        audio.nextTime = Math.min(audio.nextTime + buffer.duration,
                                  Math.max(audio.nextTime, now + LEAD_SECONDS));
        return;
    }
    if (audio.nextTime > now + MAX_AHEAD_SECONDS) {
        return;
    }
    const source = audio.context.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.context.destination);
    source.start(audio.nextTime);
    audio.nextTime += buffer.duration;
}

// ---- Diagnostics for the app ----------------------------------------------------------------

function postDiagnostics() {
    const handler = window.webkit?.messageHandlers?.audioDiagnostics;
    if (!handler) {
        return;
    }
    handler.postMessage({
        mode : nativeAudio ? "native" : "web",
        framesHeard : audio.framesHeard,
        connected : audio.connected,
        panel : panel.socket?.readyState === WebSocket.OPEN,
    });
}

// ---- Start ----------------------------------------------------------------------------------

drawPads(new Set()); // the empty panel until the emulator answers
drawValues();
connectPanel();
if (nativeAudio) {
    showLink("audio-link", true, "Audio: native");
} else {
    showLink("audio-link", false, "Audio: web, connecting");
    startWebAudio();
}
setInterval(postDiagnostics, DIAGNOSTICS_MS);
