// The teller page: scans cheques through kx72-service and shows each one as it comes.
// Plain JavaScript, no build step: copy it into your own application and keep the
// calls (see docs/service-api.yaml).
"use strict";

const serviceMeta = document.querySelector('meta[name="kx72-service"]').content;
const service = new URL(serviceMeta || window.location.origin);
const $ = (id) => document.getElementById(id);
let events = null;  // the WebSocket of the running scan

// The token lives for this browser tab only; pairing again is one paste.
function token() { return sessionStorage.getItem("kx72-token") || ""; }

function say(element, text, error) {
  element.textContent = text;
  element.classList.toggle("error", Boolean(error));
}

// The Authorization header, when the page is paired.
function authorization() { return token() ? { Authorization: "Bearer " + token() } : {}; }

async function call(path, options = {}) {
  const headers = Object.assign(authorization(), options.headers);
  const response = await fetch(new URL(path, service), Object.assign({}, options, { headers }));
  const type = response.headers.get("Content-Type") || "";
  const body = type.startsWith("application/json") ? await response.json() : null;
  if (!response.ok) throw new Error((body && body.error) || response.statusText);
  return body;
}

// Images need the token too: fetched, then shown from a blob URL.
async function showImage(cell, path, label) {
  if (!path) { cell.textContent = "-"; return; }
  const img = document.createElement("img");
  img.className = "side";
  img.alt = label;
  cell.append(img);
  try {
    const response = await fetch(new URL(path, service),
                                 { headers: authorization() });
    if (!response.ok) throw new Error(response.statusText);
    img.addEventListener("load", () => { img.dataset.loaded = "true"; }, { once: true });
    img.src = URL.createObjectURL(await response.blob());
  } catch (e) {
    img.alt = label + " not available: " + e.message;
  }
}

function fieldsText(fields) {
  if (!fields) return "";
  if (fields.zones) return fields.zones.map((z) => z.text).join(" | ");
  return ["auxiliary", "transit", "on_us", "amount"]
    .filter((k) => fields[k]).map((k) => k.replace("_", "-") + " " + fields[k]).join(", ");
}

// The image checks a document failed, in words: "skew 2.0 deg (limit 0.8)".
function failedChecks(checks) {
  return (checks || []).filter((f) => !f.pass).map((f) =>
    f.name + (f.side === "rear" ? " (rear)" : "") + " " + Number(f.value.toFixed(2)) + " " +
    f.unit + " (limit " + f.limit + ")");
}

function addRow(doc) {
  const row = $("documents").tBodies[0].insertRow();
  row.dataset.id = doc.id;
  const problems = doc.problems.concat(failedChecks(doc.checks));
  if (problems.length) row.classList.add("problem");
  const cells = [doc.id, doc.codeline || "-", fieldsText(doc.fields), doc.pocket,
                 problems.join("; ")];
  const classes = ["id", "codeline", "fields", "pocket", "problems"];
  cells.forEach((text, i) => {
    const cell = row.insertCell();
    cell.className = classes[i];
    cell.textContent = text;
  });
  showImage(row.insertCell(), doc.front, "front of document " + doc.id);
  showImage(row.insertCell(), doc.rear, "rear of document " + doc.id);
}

function finished(summary) {
  $("scan").disabled = false;
  $("cancel").disabled = true;
  const text = summary.documents + " document" + (summary.documents === 1 ? "" : "s") +
               " scanned" + (summary.failed ? ", " + summary.failed + " with problems" : "") +
               (summary.checks_failed ? ", " + summary.checks_failed + " failed image checks" : "") +
               (summary.reason ? " (" + summary.reason + ")" : "") + ".";
  say($("status"), text, summary.end_result !== 0 && summary.end_result !== -18);
}

async function scan(event) {
  event.preventDefault();
  $("scan").disabled = true;
  say($("status"), "Starting…");
  try {
    const started = await call("/v1/scans", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ count: Number($("count").value), font: $("font").value,
                             sides: $("sides").value, format: $("format").value,
                             checks: $("checks").checked }),
    });
    const url = new URL(started.events, service);
    url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
    // A browser cannot set headers on a WebSocket: the token rides as a protocol.
    events = new WebSocket(url, ["kx72-events", "bearer." + token()]);
    events.onopen = () => { $("cancel").disabled = false; say($("status"), "Scanning…"); };
    events.onmessage = (message) => {
      const data = JSON.parse(message.data);
      if (data.type === "document") addRow(data);
      else if (data.type === "summary") finished(data);
    };
    events.onclose = () => { events = null; $("scan").disabled = false; $("cancel").disabled = true; };
  } catch (e) {
    $("scan").disabled = false;
    say($("status"), "Scan refused: " + e.message, true);
  }
}

async function printer(name, body) {
  const paths = { id: "/v1/printer/id", cheque: "/v1/printer/cheque",
                  "stripe-read": "/v1/printer/stripe/read",
                  "stripe-write": "/v1/printer/stripe/write" };
  say($("printer-result"), "Working…");
  try {
    const options = name === "id" ? {} : {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body || {}) };
    const answer = await call(paths[name], options);
    const text = answer.codeline ?? answer.data ?? answer.id;
    say($("printer-result"), text === undefined ? "Done." : text);
  } catch (e) {
    say($("printer-result"), "Printer: " + e.message, true);
  }
}

$("pairing").addEventListener("submit", async (event) => {
  event.preventDefault();
  sessionStorage.setItem("kx72-token", $("token").value.trim());
  $("token").value = "";
  try {
    const status = await call("/v1/scanner/status");
    say($("status"), status.scanning ? "Paired; a scan is running." :
        "Paired. Scanner: " + status.state_text + ".");
  } catch (e) {
    say($("status"), "Pairing refused: " + e.message, true);
  }
});
$("scan-form").addEventListener("submit", scan);
$("cancel").addEventListener("click", () => {
  if (events) events.send(JSON.stringify({ type: "cancel" }));
});
document.querySelectorAll("[data-printer]").forEach((button) =>
  button.addEventListener("click", () => printer(button.dataset.printer)));
$("stripe-form").addEventListener("submit", (event) => {
  event.preventDefault();
  printer("stripe-write", { data: $("stripe").value });
});
if (token()) say($("status"), "Paired.");
