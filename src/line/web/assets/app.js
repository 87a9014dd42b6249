// The line supervisor's page: the live line from /events, the shift's figures from
// /api/stats, the refused and conflicting records from /api/problems and the orders' counts
// (those released on the line among them) from /api/orders; the record search and the audit
// trail have files of their own (the audit trail hears the trail's newest row from here). Everything from the network is shown as text (textContent),
// never as markup.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const yieldText = (passed, failed) =>
    passed + failed === 0 ? "--" : ((100 * passed) / (passed + failed)).toFixed(1) + "%";
  const byName = (a, b) => a.localeCompare(b, "en", { numeric: true });
  // A colour for a state the station sent none for.
  const colourOf = (port) => {
    if (port.colour) return port.colour;
    if (port.state === "done") return "green";
    if (port.state === "failed") return "red";
    if (port.state === "idle" || port.state === "stopped" || !port.state) return "grey";
    return "yellow";
  };

  // ---- The live line -------------------------------------------------------------------
  // model: station name -> {online, program, version, ports: Map(port name -> port)}
  const model = new Map();
  // view: station name -> {root, head parts, tiles: Map(port name -> tile)}
  const view = new Map();
  const dirtyPorts = new Set(); // "station\nport"
  const dirtyStations = new Set();
  let frameQueued = false;
  let lastHour = new Map(); // station -> boards in the last sixty minutes

  const stationModel = (name) => {
    let s = model.get(name);
    if (!s) {
      s = { online: false, program: "", version: "", ports: new Map() };
      model.set(name, s);
    }
    return s;
  };

  const queueFrame = () => {
    if (!frameQueued) {
      frameQueued = true;
      requestAnimationFrame(flush);
    }
  };

  const applyStation = (info) => {
    const s = stationModel(info.station);
    s.online = !!info.online;
    s.program = info.program || "";
    s.version = info.version || "";
    dirtyStations.add(info.station);
  };
  const applyPort = (station, port) => {
    stationModel(station).ports.set(port.port, port);
    dirtyPorts.add(station + "\n" + port.port);
    dirtyStations.add(station);
  };
  const removePort = (station, port) => {
    stationModel(station).ports.delete(port);
    dirtyPorts.add(station + "\n" + port);
    dirtyStations.add(station);
  };

  // The whole line, on connecting and after the page fell behind: "snapshot" (the stations),
  // every port as changes, then "synced". Applied as changes, so only what differs is redrawn.
  let unconfirmed = null; // ports shown before the snapshot and not in it yet
  const onSnapshot = (data) => {
    const stations = new Set(data.stations.map((s) => s.station));
    for (const s of data.stations) applyStation(s);
    for (const name of [...model.keys()]) {
      if (!stations.has(name)) {
        model.delete(name);
        view.get(name)?.root.remove();
        view.delete(name);
      }
    }
    unconfirmed = new Set();
    for (const [name, s] of model) for (const port of s.ports.keys()) unconfirmed.add(name + "\n" + port);
    noteRecords(data.records_stored);
    noteOrders(data.orders_changed);
    noteAudit(data.audit_newest);
    queueFrame();
  };
  const onSynced = () => {
    if (!unconfirmed) return;
    for (const key of unconfirmed) {
      const [station, port] = key.split("\n");
      removePort(station, port);
    }
    unconfirmed = null;
    queueFrame();
  };
  const onChange = (data) => {
    for (const s of data.stations) applyStation(s);
    for (const p of data.ports) {
      applyPort(p.station, p);
      if (unconfirmed) unconfirmed.delete(p.station + "\n" + p.port);
    }
    for (const r of data.removed) removePort(r.station, r.port);
    noteRecords(data.records_stored);
    noteOrders(data.orders_changed);
    noteAudit(data.audit_newest);
    queueFrame();
  };

  const stationsRoot = $("stations");

  const makeStationView = (name) => {
    const root = el("div", "station offline");
    root.dataset.station = name;
    const head = el("div", "station-head");
    const title = el("span", "name", name);
    const program = el("span", "program");
    const presence = el("span", "presence");
    head.append(title, program, presence);
    const ports = el("div", "ports");
    const totals = el("div", "station-totals");
    const figure = (zh, en) => {
      const span = el("span", null, zh + " ");
      span.append(el("span", "en", en), " ");
      const b = el("b", null, "0");
      span.append(b);
      totals.append(span);
      return b;
    };
    const v = {
      root, program, presence, ports, tiles: new Map(),
      passed: figure("合格", "Passed"),
      failed: figure("失败", "Failed"),
      yield: figure("良率", "Yield"),
      rate: figure("每小时", "Boards/h"),
      last: {},
    };
    root.append(head, ports, totals);
    // Stations in name order.
    const next = [...view.keys()].sort(byName).find((other) => byName(other, name) > 0);
    stationsRoot.insertBefore(root, next ? view.get(next).root : null);
    view.set(name, v);
    return v;
  };

  const setText = (node, text) => {
    if (node.textContent !== text) node.textContent = text;
  };

  const makeTile = (v, name) => {
    const tile = el("div", "tile");
    tile.dataset.port = name;
    tile.dataset.station = v.root.dataset.station;
    const portName = el("div", "port", name);
    const text = el("div", "text");
    const bar = el("div", "bar");
    const fill = el("i");
    bar.append(fill);
    const counts = el("span", "counts");
    // The port's first-pass yield: its boards since its station started (the shift's run).
    const portYield = el("span", "yield");
    const figures = el("div", "figures");
    figures.append(counts, portYield);
    tile.append(portName, text, bar, figures);
    const next = [...v.tiles.keys()].sort(byName).find((other) => byName(other, name) > 0);
    v.ports.insertBefore(tile, next ? v.tiles.get(next).tile : null);
    const t = { tile, text, fill, counts, portYield, last: {} };
    v.tiles.set(name, t);
    return t;
  };

  // Only what differs from what the tile shows is touched.
  const updateTile = (t, port) => {
    const colour = colourOf(port);
    const active = colour === "yellow" && port.state !== "waiting";
    const text = port.text || port.state || "";
    // A port of a station that is offline: what its station said last, beside.
    const title = "槽位 Slot: " + (port.slot || "—") + "\n" + port.port + "\n" + port.state +
      (port.failure ? " (" + port.failure + ")" : "") +
      (port.last_state ? "\n上次 Last: " + port.last_state : "");
    const counts = "✓" + port.programmed + " ✗" + port.failed;
    const portYield = port.programmed + port.failed > 0
      ? "良率 " + yieldText(port.programmed | 0, port.failed | 0) : "";
    const width = active ? Math.max(0, Math.min(100, port.percent | 0)) + "%" : colour === "green" ? "100%" : "0%";
    const last = t.last;
    if (last.colour !== colour) t.tile.dataset.colour = last.colour = colour;
    if (last.state !== port.state) t.tile.dataset.state = last.state = port.state;
    if (last.text !== text) t.text.textContent = last.text = text;
    if (last.title !== title) t.tile.title = last.title = title;
    if (last.counts !== counts) t.counts.textContent = last.counts = counts;
    if (last.portYield !== portYield) t.portYield.textContent = last.portYield = portYield;
    if (last.width !== width) t.fill.style.width = last.width = width;
  };

  const flush = () => {
    frameQueued = false;
    for (const key of dirtyPorts) {
      const [station, portName] = key.split("\n");
      if (!model.has(station)) continue;
      const v = view.get(station) || makeStationView(station);
      const port = model.get(station)?.ports.get(portName);
      let t = v.tiles.get(portName);
      if (!port) {
        if (t) {
          t.tile.remove();
          v.tiles.delete(portName);
        }
        continue;
      }
      if (!t) t = makeTile(v, portName);
      updateTile(t, port);
    }
    dirtyPorts.clear();
    for (const name of dirtyStations) updateStation(name);
    if (dirtyStations.size) updateLineTotals();
    dirtyStations.clear();
  };

  const stationCounts = (s) => {
    let passed = 0, failed = 0;
    for (const p of s.ports.values()) {
      passed += p.programmed | 0;
      failed += p.failed | 0;
    }
    return { passed, failed };
  };

  const updateStation = (name) => {
    const s = model.get(name);
    if (!s) return;
    const v = view.get(name) || makeStationView(name);
    v.root.classList.toggle("offline", !s.online);
    v.root.classList.toggle("online", s.online);
    setText(v.presence, s.online ? "在线 Online" : "离线 Offline");
    setText(v.program, [s.program, s.version].filter(Boolean).join(" "));
    const c = stationCounts(s);
    setText(v.passed, String(c.passed));
    setText(v.failed, String(c.failed));
    setText(v.yield, yieldText(c.passed, c.failed));
    setText(v.rate, String(lastHour.get(name) ?? 0));
  };

  const updateLineTotals = () => {
    let passed = 0, failed = 0, online = 0, rate = 0;
    for (const [name, s] of model) {
      const c = stationCounts(s);
      passed += c.passed;
      failed += c.failed;
      if (s.online) online++;
      rate += lastHour.get(name) ?? 0;
    }
    setText($("line-passed"), String(passed));
    setText($("line-failed"), String(failed));
    setText($("line-yield"), yieldText(passed, failed));
    setText($("line-rate"), statsLoaded ? String(rate) : "--");
    setText($("line-stations"), online + " / " + model.size);
  };

  // ---- The audit trail's newest row, for the trail's own file -----------------------------
  // Kept on the window for a trail set up after the first word, told as an event after.
  const noteAudit = (newest) => {
    if (typeof newest !== "number" || newest === window.qn708AuditNewest) return;
    window.qn708AuditNewest = newest;
    document.dispatchEvent(new CustomEvent("qn708-audit-newest", { detail: newest }));
  };

  // ---- Connection ----------------------------------------------------------------------
  // Lost: every tile greys (what it shows is from before) and the page says since when, the
  // last time it heard from the server.
  const connection = $("connection");
  const lostBanner = $("lost");
  const clockText = (ms) => {
    const d = new Date(ms);
    const pad = (n) => String(n).padStart(2, "0");
    return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  };
  const showConnection = (state) => {
    if (connection.dataset.state === state) return;
    connection.dataset.state = state;
    connection.textContent = "";
    const words = { connecting: ["连接中", "Connecting"], live: ["实时", "Live"], lost: ["连接中断", "Disconnected"] }[state];
    const lost = state === "lost";
    const since = lost ? clockText(lastMessage || Date.now()) : "";
    connection.append(words[0] + (lost ? " 自 " + since + " 起" : "") + " ",
      el("span", "en", words[1] + (lost ? " since " + since : "")));
    if (lost) connection.dataset.since = since;
    else delete connection.dataset.since;
    stationsRoot.classList.toggle("lost", lost);
    lostBanner.hidden = !lost;
    if (lost) {
      lostBanner.textContent = "与服务器的连接自 " + since + " 起中断，工位与端口显示的是当时的状态 ";
      lostBanner.append(el("span", "en", "No connection to the server since " + since + ": the stations and ports show what was known then"));
    }
  };
  let lastMessage = 0;
  const events = new EventSource("/events");
  const heard = () => {
    lastMessage = Date.now();
    showConnection("live");
  };
  events.addEventListener("snapshot", (e) => { heard(); onSnapshot(JSON.parse(e.data)); });
  events.addEventListener("change", (e) => { heard(); onChange(JSON.parse(e.data)); });
  events.addEventListener("synced", () => { heard(); onSynced(); });
  events.addEventListener("heartbeat", heard);
  events.addEventListener("error", () => showConnection("lost"));
  // The server sends at least a heartbeat every few seconds.
  setInterval(() => {
    if (lastMessage && Date.now() - lastMessage > 15000) showConnection("lost");
  }, 2000);

  // ---- The shift's figures and chart -----------------------------------------------------
  let statsLoaded = false;
  let lastStats = null; // the figures the chart shows
  let recordsSeen = -1;
  let statsTimer = null;
  let statsInFlight = false;
  const chartStatus = $("chart-status");

  const loadStats = async () => {
    statsTimer = null;
    if (statsInFlight) return;
    statsInFlight = true;
    loadProblems();
    loadOrders();
    loadRefusals();
    try {
      const hours = $("chart-hours").value;
      const response = await fetch("/api/stats?hours=" + encodeURIComponent(hours));
      const body = await response.json();
      if (!response.ok) throw new Error(body.error || response.statusText);
      statsLoaded = true;
      lastHour = new Map(body.last_hour.map((r) => [r.station, r.boards]));
      for (const name of model.keys()) dirtyStations.add(name);
      dirtyStations.add("");
      queueFrame();
      lastStats = body;
      window.qn708Chart.draw($("chart"), body);
      chartStatus.textContent = "";
      chartStatus.classList.remove("error");
    } catch (error) {
      chartStatus.textContent = "图表不可用 Chart unavailable: " + error.message;
      chartStatus.classList.add("error");
    } finally {
      statsInFlight = false;
    }
  };
  // New records refresh the figures, at most every few seconds.
  const noteRecords = (count) => {
    if (count === recordsSeen) return;
    recordsSeen = count;
    if (!statsTimer) statsTimer = setTimeout(loadStats, statsLoaded ? 3000 : 0);
  };
  $("chart-hours").addEventListener("change", loadStats);
  // The chart is drawn for its box's width: drawn again when that changes (a phone turned).
  let chartWidth = $("chart").clientWidth;
  new ResizeObserver(() => {
    const width = $("chart").clientWidth;
    if (width === chartWidth) return;
    chartWidth = width;
    if (lastStats) window.qn708Chart.draw($("chart"), lastStats);
  }).observe($("chart"));
  setInterval(loadStats, 60000);

  // ---- Refused and conflicting records, per station ---------------------------------------
  const problems = $("problems");
  const localTimeText = window.qn708LocalTime;
  const detail = (zh, en, value) => {
    const span = el("span", "detail", zh + " ");
    span.append(el("span", "en", en + ":"), " " + value);
    return span;
  };
  const showProblems = (body) => {
    // station -> {refused, conflicts, last}: one row per station, the newest first.
    const byStation = new Map();
    const entry = (station) => {
      if (!byStation.has(station)) byStation.set(station, { station, last: "" });
      return byStation.get(station);
    };
    for (const r of body.refused) {
      const e = entry(r.station);
      e.refused = r;
      if (r.last_at > e.last) e.last = r.last_at;
    }
    for (const c of body.conflicts) {
      const e = entry(c.station);
      e.conflicts = c;
      if (c.last_at > e.last) e.last = c.last_at;
    }
    const rows = [...byStation.values()].sort((a, b) =>
      a.last === b.last ? byName(a.station, b.station) : a.last < b.last ? 1 : -1);
    const list = document.createDocumentFragment();
    for (const e of rows) {
      const li = el("li");
      li.dataset.station = e.station;
      li.append(el("span", "station-name", e.station));
      if (e.refused) {
        const count = el("span", "count refused", "拒收记录 " + e.refused.messages);
        count.title = "最后 Last: " + localTimeText(e.refused.last_at);
        li.append(count, detail("最后原因", "Last reason", e.refused.last_reason));
      }
      if (e.conflicts) {
        const count = el("span", "count conflicts", "冲突记录 " + e.conflicts.records);
        count.title = "最后 Last: " + localTimeText(e.conflicts.last_at);
        li.append(count, detail("最后记录", "Last record", e.conflicts.last_record_id));
      }
      list.append(li);
    }
    $("problem-list").replaceChildren(list);
    problems.hidden = rows.length === 0;
  };
  // Refreshed with the shift's figures; while the database is away the last answer stays
  // (the chart says it is away).
  const loadProblems = async () => {
    try {
      const response = await fetch("/api/problems");
      if (response.ok) showProblems(await response.json());
    } catch (error) {
      // The next refresh tries again.
    }
  };

  // ---- Connections the page refused (a client holding too many at once) --------------------
  const refusals = $("refusals");
  const loadRefusals = async () => {
    try {
      const response = await fetch("/api/connections");
      if (!response.ok) return;
      const body = await response.json();
      refusals.hidden = body.refused === 0;
      if (body.refused === 0) return;
      refusals.textContent = "拒绝连接 " + body.refused + " ";
      refusals.append(el("span", "en", "Refused connections"));
      refusals.title = "每个地址最多 " + body.per_client + " 个连接 At most " + body.per_client +
        " connections per address\n" +
        body.clients.map((c) => `${c.client}: ${c.refused} (${localTimeText(c.last_refused_at)})`).join("\n");
    } catch (error) {
      // The next refresh tries again.
    }
  };

  // ---- Each order's boards, counted from the stored records -------------------------------
  const orders = $("orders");
  // An order released on the line: one count for every station, and its state.
  const released = $("released-orders");
  const stateTexts = {
    released: ["已发布", "Released"], revoked: ["已撤销", "Revoked"], closed: ["已关闭", "Closed"],
  };
  const overMark = (why) => {
    const over = el("span", "over-mark", "超出目标 ");
    over.append(el("span", "en", "Over target"));
    over.title = "合格板数超过工单目标" + why + " Programmed boards exceed the order's target";
    return over;
  };
  const showReleased = (list) => {
    const rows = document.createDocumentFragment();
    for (const o of list) {
      const tr = el("tr", "state-" + o.state + (o.over_target ? " over" : ""));
      tr.dataset.order = o.number;
      const [zh, en] = stateTexts[o.state] || [o.state, ""];
      const state = el("td", "state", zh + " ");
      state.append(el("span", "en", en));
      const programmed = el("td", "num programmed", String(o.programmed));
      if (o.over_target) programmed.append(" ", overMark("（有工位按工单文件运行了此工单号？）"));
      const since = o.state === "released" ? o.released_at : o.ended_at;
      tr.append(
        el("td", "number", o.number),
        el("td", "num target", String(o.target)),
        programmed,
        el("td", "num failed", String(o.failed)),
        el("td", "num remaining", String(o.remaining)),
        el("td", "stations", o.stations.length ? o.stations.join(", ") : "--"),
        state,
        el("td", "time", since ? localTimeText(since) : ""));
      rows.append(tr);
    }
    const table = $("released-table");
    table.tBodies[0].replaceChildren(rows);
    window.qn708LabelCells(table);
    released.hidden = list.length === 0;
  };
  const showOrders = (body) => {
    const rows = document.createDocumentFragment();
    for (const o of body.orders) {
      const tr = el("tr", o.over_target ? "over" : null);
      tr.dataset.order = o.number;
      tr.append(
        el("td", "number", o.number),
        el("td", "num target", o.target === null ? "--" : String(o.target)),
        el("td", "num programmed", String(o.programmed)),
        el("td", "num failed", String(o.failed)),
        el("td", "time", o.last_time));
      const mark = el("td", "mark");
      if (o.over_target) mark.append(overMark("（计数文件被重置或修改？）"));
      tr.append(mark);
      rows.append(tr);
    }
    const table = $("order-table");
    table.tBodies[0].replaceChildren(rows);
    window.qn708LabelCells(table);
    orders.hidden = body.orders.length === 0;
    showReleased(body.released || []);
  };
  // Refreshed with the shift's figures, as the problems are, and at once when the server says
  // an order was released, revoked or closed.
  let ordersSeen = null;
  const noteOrders = (count) => {
    if (count === undefined || count === ordersSeen) return;
    const known = ordersSeen !== null;
    ordersSeen = count;
    if (known) loadOrders();
  };
  // Only the last asked answer is shown: one asked before an order was revoked may come after.
  let ordersAsked = 0;
  const loadOrders = async () => {
    const asked = ++ordersAsked;
    try {
      const response = await fetch("/api/orders");
      const body = response.ok ? await response.json() : null;
      if (body && asked === ordersAsked) showOrders(body);
    } catch (error) {
      // The next refresh tries again.
    }
  };
})();
