// The building page: the whole building arrives first, in parts (the rows
// the table shows first, then the rest), then what changed; every text from
// the bus is set as text (textContent), never as markup.
"use strict";

const MAX_ROWS = 200;  // rows drawn at once; the filters narrow the rest
const UPDATE_DRAW_PAUSE = 1000;  // ms between two redraws for updates
const rows = new Map();  // "gateway#id" -> row
let clockOffset = 0;     // serve's clock minus this browser's
let sortKey = "gw";
let sortUp = true;
let selected = null;     // key of the row shown in the detail
let drawPending = false;
let detailLoading = false;
let buildingLoading = false;  // parts of the building are still to come

const $ = (id) => document.getElementById(id);
const keyOf = (row) => row.gw + "#" + row.id;
const now = () => Date.now() + clockOffset;

function ago(ms) {
  const s = Math.max(0, Math.round((now() - ms) / 1000));
  if (s < 60) return s + " s";
  if (s < 3600) return Math.floor(s / 60) + " min";
  if (s < 86400) return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
  return Math.floor(s / 86400) + " d";
}

function stateText(row) {
  if (row.online === null) return "unknown";
  return (row.online ? "online" : "offline") + " for " + ago(row.since);
}

function failureText(row) {
  if (!row.failure) return "";
  return row.failure.text + " (" + ago(row.failure.at) + " ago)";
}

// What a column sorts by.
const sortValue = {
  gw: (r) => r.gw, id: (r) => r.id, model: (r) => r.model, name: (r) => r.name, uri: (r) => r.uri,
  state: (r) => (r.online === null ? 1 : r.online ? 2 : 0), values: (r) => r.values,
  answered: (r) => r.answered ?? -1, share: (r) => r.share ?? -1, median: (r) => r.median ?? -1,
  failure: (r) => (r.failure ? r.failure.text : ""),
};

// Plain comparisons: a building may have tens of thousands of rows.
function order(x, y) {
  return x < y ? -1 : x > y ? 1 : 0;
}

function compare(a, b) {
  const by = sortValue[sortKey];
  const first = order(by(a), by(b)) || order(a.gw, b.gw) || a.id - b.id;
  return sortUp ? first : -first;
}

function matches(row, gateway, text, problems) {
  if (gateway && row.gw !== gateway) return false;
  if (problems && row.online !== false && !row.failing) return false;
  if (!text) return true;
  const haystack = [row.gw, "#" + row.id, row.model, row.name, row.uri, row.values, failureText(row)];
  return haystack.some((field) => field.toLowerCase().includes(text));
}

function cell(tr, className, text) {
  const td = document.createElement("td");
  td.className = className;
  td.textContent = text;
  tr.appendChild(td);
  return td;
}

const answeredText = (row) => (row.answered === null ? "never" : ago(row.answered) + " ago");

function rowElement(row) {
  const tr = document.createElement("tr");
  tr.dataset.key = keyOf(row);
  if (row.online === false) tr.classList.add("offline");
  if (row.failing) tr.classList.add("failing");
  if (keyOf(row) === selected) tr.classList.add("selected");
  cell(tr, "c-gw", row.gw);
  cell(tr, "c-id", row.id);
  cell(tr, "c-model", row.model);
  cell(tr, "c-name", row.name);
  cell(tr, "c-uri wide", row.uri);
  const state = cell(tr, "c-state", stateText(row));
  if (row.online) state.classList.add("online");
  cell(tr, "c-values", row.values);
  cell(tr, "c-answered", answeredText(row));
  cell(tr, "c-share", row.share === null ? "–" : Math.round(row.share * 100) + " %");
  cell(tr, "c-median wide", row.median === null ? "–" : row.median.toFixed(1) + " ms");
  cell(tr, "c-failure", failureText(row));
  return tr;
}

// The "for how long" and "ago" texts of the rows drawn, as time passes.
function drawTimes() {
  for (const tr of $("devices").tBodies[0].rows) {
    const row = rows.get(tr.dataset.key);
    if (!row) continue;
    tr.querySelector(".c-state").textContent = stateText(row);
    tr.querySelector(".c-answered").textContent = answeredText(row);
    tr.querySelector(".c-failure").textContent = failureText(row);
  }
}

function drawGatewayChoices(gateways) {
  const select = $("gateway-filter");
  gateways.sort();
  const shown = [...select.options].slice(1).map((o) => o.value);
  if (gateways.join("\n") === shown.join("\n")) return;
  const chosen = select.value;
  select.length = 1;
  for (const gw of gateways) select.add(new Option(gw, gw));
  select.value = gateways.includes(chosen) ? chosen : "";
}

// The filters as they are set now.
function currentFilter() {
  const gateway = $("gateway-filter").value;
  const text = $("text-filter").value.trim().toLowerCase();
  const problems = $("problems-filter").checked;
  return (row) => matches(row, gateway, text, problems);
}

// What the table shows now: its filter, the keys drawn, and the last row
// drawn when the table is full.
const drawn = { filter: () => true, keys: new Set(), last: null };

// Whether a changed row changes the table: it is drawn, or will be.
function changesTable(row) {
  return drawn.keys.has(keyOf(row)) || (drawn.filter(row) && (drawn.last === null || compare(row, drawn.last) < 0));
}

function draw() {
  drawPending = false;
  drawn.filter = currentFilter();
  const shown = [...rows.values()].filter(drawn.filter).sort(compare);
  const body = document.createElement("tbody");
  drawn.keys.clear();
  for (const row of shown.slice(0, MAX_ROWS)) {
    body.appendChild(rowElement(row));
    drawn.keys.add(keyOf(row));
  }
  drawn.last = shown.length > MAX_ROWS ? shown[MAX_ROWS - 1] : null;
  $("devices").replaceChild(body, $("devices").tBodies[0]);
  $("more").textContent = shown.length > MAX_ROWS
    ? "Showing " + MAX_ROWS + " of " + shown.length + " rows: narrow them with the filters." : "";
  drawCounts();
  for (const th of document.querySelectorAll("th[data-sort]")) {
    th.classList.toggle("sorted-up", th.dataset.sort === sortKey && sortUp);
    th.classList.toggle("sorted-down", th.dataset.sort === sortKey && !sortUp);
  }
}

function drawCounts() {
  $("empty").hidden = rows.size > 0;
  const gateways = new Set();
  let offline = 0;
  let failing = 0;
  for (const row of rows.values()) {
    gateways.add(row.gw);
    if (row.online === false) offline++;
    if (row.failing) failing++;
  }
  $("counts").textContent = gateways.size + " gateways, " + rows.size + " sub-devices, " + offline + " offline, " +
    failing + " failing" + (buildingLoading ? ", loading…" : "");
  drawGatewayChoices([...gateways]);
}

function redraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(draw);
}

// Updates from serve redraw at most once a second, so that a large
// building's stream of changes leaves the page free for the person using it.
let lastUpdateDraw = 0;
let updateDrawTimer = null;
function redrawForUpdate() {
  if (updateDrawTimer !== null) return;
  const wait = Math.max(0, lastUpdateDraw + UPDATE_DRAW_PAUSE - Date.now());
  updateDrawTimer = setTimeout(() => {
    updateDrawTimer = null;
    lastUpdateDraw = Date.now();
    redraw();
  }, wait);
}

// The plot spans the last hour, or less when the values seen began later.
function drawPlot(plot) {
  const svg = $("plot");
  svg.replaceChildren();
  $("plot-box").hidden = !plot || plot.points.length === 0;
  if ($("plot-box").hidden) return;
  const points = plot.points;
  const end = now();
  const start = Math.max(end - 3600 * 1000, points[0][0] - 1000);
  const values = points.map((p) => p[1]);
  let low = Math.min(...values);
  let high = Math.max(...values);
  if (high === low) { high += 1; low -= 1; }
  const x = (t) => 40 + ((t - start) / (end - start)) * 550;
  const y = (v) => 150 - ((v - low) / (high - low)) * 135;
  const ns = "http://www.w3.org/2000/svg";
  const add = (name, attributes, text) => {
    const element = document.createElementNS(ns, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    if (text !== undefined) element.textContent = text;
    svg.appendChild(element);
  };
  add("polyline", { points: points.map((p) => x(p[0]).toFixed(1) + "," + y(p[1]).toFixed(1)).join(" ") });
  for (const [at, value] of points) add("circle", { cx: x(at).toFixed(1), cy: y(value).toFixed(1), r: 2.5 });
  add("text", { x: 2, y: 12 }, String(Math.round(high * 100) / 100));
  add("text", { x: 2, y: 156 }, String(Math.round(low * 100) / 100));
  const unit = plot.unit ? " " + plot.unit : "";
  $("plot-title").textContent = plot.name + " over the last " + (end - start >= 3600 * 1000 ? "hour" : ago(start)) +
    ", now " + points[points.length - 1][1] + unit;
}

async function loadDetail() {
  if (!selected || detailLoading) return;
  detailLoading = true;
  const row = rows.get(selected);
  try {
    const query = "gw=" + encodeURIComponent(row.gw) + "&id=" + row.id;
    const answer = await fetch("/device?" + query, { cache: "no-store" });
    if (!answer.ok) return;
    const detail = await answer.json();
    if (selected !== keyOf(detail)) return;
    $("detail-title").textContent = (row.name || "(no name)") + " — " + row.gw + " #" + row.id + " " + row.model;
    const history = $("history");
    history.replaceChildren();
    for (const line of [...detail.history].reverse()) {
      const div = document.createElement("div");
      div.textContent = line;
      if (line.includes("FAILED:")) div.className = "failed";
      history.appendChild(div);
    }
    drawPlot(detail.plot);
    $("detail").hidden = false;
  } catch (failure) {
    // serve went away; the stream reconnects and the next update asks again
  } finally {
    detailLoading = false;
  }
}

function select(key) {
  selected = key;
  if (!key) $("detail").hidden = true;
  redraw();
  loadDetail();
}

function setBroker(broker) {
  const badge = $("broker-state");
  badge.textContent = "broker: " + broker.text;
  badge.className = "badge " + (broker.watching ? "up" : "down");
}

function setPageState(up, text) {
  const badge = $("page-state");
  badge.textContent = text;
  badge.className = "badge " + (up ? "up" : "down");
}

function listen() {
  const events = new EventSource("/events");
  events.onopen = () => setPageState(true, "live");
  events.onerror = () => setPageState(false, "serve unreachable, reconnecting…");
  // The building's first part draws the table at once; the rest redraw it
  // as updates do, and the selection is checked once the building is whole.
  const buildingPart = (part) => {
    for (const row of part.rows) rows.set(keyOf(row), row);
    buildingLoading = part.more;
    if (buildingLoading) return;
    if (selected && !rows.has(selected)) select(null);
    loadDetail();
  };
  events.addEventListener("building", (event) => {
    const building = JSON.parse(event.data);
    clockOffset = building.now - Date.now();
    rows.clear();
    setBroker(building.broker);
    buildingPart(building);
    redraw();
  });
  events.addEventListener("building-rows", (event) => {
    buildingPart(JSON.parse(event.data));
    if (buildingLoading) {
      redrawForUpdate();
    } else {
      redraw();
    }
  });
  events.addEventListener("rows", (event) => {
    const update = JSON.parse(event.data);
    clockOffset = update.now - Date.now();
    // A large building changes all the time, mostly out of sight: the table
    // is redrawn only for rows it shows or will show.
    let table = update.removed.some((gone) => drawn.keys.has(keyOf(gone)));
    for (const row of update.rows) {
      rows.set(keyOf(row), row);
      table = table || changesTable(row);
    }
    for (const gone of update.removed) rows.delete(keyOf(gone));
    if (selected && !buildingLoading && !rows.has(selected)) select(null);
    if (selected && update.rows.some((row) => keyOf(row) === selected)) loadDetail();
    if (table) {
      redrawForUpdate();
    } else {
      drawCounts();
    }
  });
  events.addEventListener("broker", (event) => setBroker(JSON.parse(event.data)));
}

function start() {
  for (const th of document.querySelectorAll("th[data-sort]")) {
    th.addEventListener("click", () => {
      sortUp = th.dataset.sort === sortKey ? !sortUp : true;
      sortKey = th.dataset.sort;
      redraw();
    });
  }
  $("devices").addEventListener("click", (event) => {
    const tr = event.target.closest("tr[data-key]");
    if (tr) select(tr.dataset.key);
  });
  $("detail-close").addEventListener("click", () => select(null));
  for (const id of ["gateway-filter", "text-filter", "problems-filter"]) $(id).addEventListener("input", redraw);
  setInterval(drawTimes, 5000);
  listen();
}

start();
