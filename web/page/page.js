// The station's page: polls /api/status, swaps the pictures when new ones are there, and shows
// the last result, the scale, the calibration, the parameters and the console.
"use strict";

const $ = (id) => document.getElementById(id);
const shown = { frame: 0, result: 0, consoleTotal: -1 };

function reportError(text) {
  const errors = $("errors");
  errors.hidden = false;
  errors.dataset.count = String(Number(errors.dataset.count) + 1);
  const line = document.createElement("div");
  line.textContent = text;
  errors.appendChild(line);
}
window.addEventListener("error", (e) => reportError("error: " + e.message));
window.addEventListener("unhandledrejection", (e) => reportError("rejected: " + e.reason));

function badge(element, text, kind) {
  element.textContent = text;
  element.className = "badge" + (kind ? " " + kind : "");
}

function number(value, digits) {
  return typeof value === "number" ? value.toFixed(digits) : "–";
}

// Fetches a picture and puts it in place only once it is whole, so the old one stays until then.
async function swapPicture(img, url) {
  const res = await fetch(url, { cache: "no-store" });
  if (!res.ok) return false;
  const blob = await res.blob();
  const next = URL.createObjectURL(blob);
  const old = img.dataset.url;
  await new Promise((resolve, reject) => {
    img.onload = resolve;
    img.onerror = () => reject(new Error("picture " + url + " did not decode"));
    img.src = next;
  });
  if (old) URL.revokeObjectURL(old);
  img.dataset.url = next;
  img.dataset.frames = String(Number(img.dataset.frames) + 1);
  return true;
}

function placeRegion(element, pictures) {
  const r = pictures.region;
  if (!r || !pictures.width || !pictures.height || r.width <= 0 || r.height <= 0) {
    element.style.display = "none";
    return;
  }
  element.style.display = "block";
  element.style.left = (100 * r.x / pictures.width) + "%";
  element.style.top = (100 * r.y / pictures.height) + "%";
  element.style.width = (100 * r.width / pictures.width) + "%";
  element.style.height = (100 * r.height / pictures.height) + "%";
}

async function showPictures(pictures) {
  if (pictures.frame && pictures.frame !== shown.frame) {
    shown.frame = pictures.frame;
    await Promise.all([swapPicture($("color"), "/api/pictures/color.jpg"),
                       swapPicture($("depth"), "/api/pictures/depth.jpg")]);
    placeRegion($("color-region"), pictures);
    placeRegion($("depth-region"), pictures);
    $("pictures-note").textContent = pictures.width + " × " + pictures.height + ", picture " +
        pictures.frame;
  }
  if (pictures.result && pictures.result !== shown.result) {
    shown.result = pictures.result;
    await swapPicture($("result-picture"), "/api/pictures/result.jpg");
  }
}

function showResult(last) {
  if (!last || !last.result) return;
  const r = last.result;
  for (const key of ["X", "Y", "Z", "W"]) {
    const cell = $(key.toLowerCase());
    cell.dataset.value = JSON.stringify(r[key]);
    cell.textContent = number(r[key], key === "W" ? 0 : 1);
  }
  const when = new Date(last.when);
  $("result-status").textContent = (r.STATUS ? "" : "STATUS false · ") +
      (last.source === "AUTOMEASURE" ? "automeasure" : "MEASURE") + " #" + last.number +
      " · " + last.method + " · " + when.toLocaleTimeString() +
      (last.trade_sequence ? " · log #" + last.trade_sequence : "") +
      (last.dim_weight_g !== undefined ? " · dimensional weight " + number(last.dim_weight_g, 0) + " g" : "");
  $("result-status").dataset.number = String(last.number);
  const flags = $("flags");
  flags.textContent = "";
  // Every flag, the raised ones marked.
  for (const [name, value] of Object.entries(r)) {
    if (/_ERROR_/.test(name)) {
      const item = document.createElement("li");
      item.textContent = name.replace(/^(MEASURE|SERVER)_ERROR_/, "");
      item.title = name;
      item.className = value === true ? "raised" : "clear";
      item.dataset.flag = name;
      flags.appendChild(item);
    }
  }
}

const scaleKinds = { stable: "ok", unstable: "warn", silent: "bad", missing: "bad", overload: "bad" };

function showStatus(s) {
  badge($("method"), s.method);
  badge($("automeasure"), s.automeasure ? "automeasure" : "on request");
  if (s.scale) {
    $("weight").textContent = number(s.scale.weight_g, 0);
    badge($("scale-state"), s.scale.state, scaleKinds[s.scale.state]);
  }
  $("platform").textContent = number(s.calibration.platform_distance_mm, 1);
  $("tilt").textContent =
    s.calibration.tilt_deg === null ? "–" : number(s.calibration.tilt_deg, 1);
  $("software-version").textContent = s.software.version;
  $("software-sha256").textContent = s.software.sha256;
  // The event counter exists in trade mode only.
  $("events-line").hidden = s.event_counter === null;
  if (s.event_counter !== null) $("event-counter").textContent = String(s.event_counter);
  const body = $("parameters").tBodies[0];
  body.textContent = "";
  for (const [name, value] of Object.entries(s.parameters)) {
    const row = body.insertRow();
    row.insertCell().textContent = name;
    row.insertCell().textContent = String(value);
  }
  if (s.console.total !== shown.consoleTotal) {
    shown.consoleTotal = s.console.total;
    const pre = $("console");
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    pre.textContent = s.console.lines.join("\n");
    if (atEnd) pre.scrollTop = pre.scrollHeight;
  }
  $("control").hidden = !s.control;
  showResult(s.last);
  showAlibi(s.alibi);
}

const alibiKinds = { intact: "ok", torn: "warn", mismatch: "bad" };

// Trade mode's result log: the chain's state and the last records, newest first.
function showAlibi(a) {
  $("alibi-card").hidden = !a;
  if (!a) return;
  badge($("alibi-state"), a.state, alibiKinds[a.state]);
  $("alibi-summary").textContent = a.summary;
  const body = $("alibi").tBodies[0];
  if (body.dataset.last === String(a.last_sequence)) return;
  body.dataset.last = String(a.last_sequence);
  body.textContent = "";
  for (const r of a.records.slice().reverse()) {
    const row = body.insertRow();
    for (const value of [r.seq, r.time, r.source, r.x, r.y, r.z, r.w, (r.flags || []).join(" "),
                         String(r.hash).slice(0, 12) + "…"]) {
      row.insertCell().textContent = String(value);
    }
  }
}

async function control(command) {
  const buttons = [$("measure"), $("calibrate")];
  buttons.forEach((b) => { b.disabled = true; });
  $("control-note").textContent = command + "…";
  try {
    const res = await fetch("/api/" + command, { method: "POST", headers: { "X-Dimcore-Control": "1" } });
    const doc = await res.json();
    $("control-note").textContent = res.ok ? (doc.STATUS ? "done" : "STATUS false") : doc.error;
  } catch (e) {
    $("control-note").textContent = String(e);
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
  }
}

async function poll() {
  try {
    const res = await fetch("/api/status", { cache: "no-store" });
    if (!res.ok) throw new Error("status " + res.status);
    const s = await res.json();
    badge($("link"), "live", "ok");
    showStatus(s);
    await showPictures(s.pictures);
  } catch (e) {
    badge($("link"), "no connection", "bad");
  }
  setTimeout(poll, 250);
}

$("measure").addEventListener("click", () => control("measure"));
$("calibrate").addEventListener("click", () => control("calibrate"));
poll();
