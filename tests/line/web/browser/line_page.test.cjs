// The line supervisor's page in a real headless Chromium, against the page's server fed by a
// real mosquitto and a real PostgreSQL: tiles follow the boards, a failure shows the
// station's words in red, a station gone (its last will) turns dark, the search finds a
// record by the start of its SHA-256 or its order and exports it, bad input is refused and
// clears the rows; the page fits a phone (400 px) and a wide screen (1600 px), and with its
// server stopped every tile greys and the page says since when.
//   node line_page.test.cjs --line QN708_LINE --postgres test_postgres.sh [--screenshot FILE]
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { Line, localTime, option, CHROMIUM_ARGS } = require("./line_fixture.cjs");

const TOKEN = "line-" + crypto.randomBytes(12).toString("hex");
const SHA = crypto.createHash("sha256").update("vlt_app.fls v7").digest("hex");
const OTHER_SHA = crypto.createHash("sha256").update("vlt_app.fls v6").digest("hex");

let line, context, page, profile;
const tile = (station, port) => `.tile[data-station="${station}"][data-port="${port}"]`;

// The colour a person sees behind `selector`, named by its hue: red, yellow, green, grey (no
// hue, light) or dark. Runs in the page.
const colourBehind = (selector) => {
  const element = document.querySelector(selector);
  if (!element) return "nothing";
  const [r, g, b] = getComputedStyle(element).backgroundColor.match(/[\d.]+/g).slice(0, 3).map((v) => v / 255);
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  if (max - min < 0.15) return (max + min) / 2 < 0.35 ? "dark" : "grey";
  const hue = (360 + 60 * (max === r ? (g - b) / (max - min) : max === g ? (b - r) / (max - min) + 2 : (r - g) / (max - min) + 4)) % 360;
  if (hue < 20 || hue >= 340) return "red";
  if (hue >= 35 && hue < 70) return "yellow";
  if (hue >= 90 && hue < 170) return "green";
  return "hue " + Math.round(hue);
};

// Waits until `selector` shows `name` (a tile marked with a colour the style does not paint
// never does).
const shows = async (selector, name) => {
  const deadline = Date.now() + 5000;
  let seen;
  while ((seen = await page.evaluate(colourBehind, selector)) !== name && Date.now() < deadline)
    await new Promise((r) => setTimeout(r, 50));
  assert.equal(seen, name, "the colour shown behind " + selector);
};

// What the page's server answers to `target` (with the token), as JSON.
const api = async (target) => {
  const response = await fetch(line.url + target, { headers: { Authorization: "Bearer " + TOKEN } });
  assert.equal(response.status, 200, target);
  return response.json();
};

// Waits until the line has stored every record in `ids` (the server takes them from the
// broker on its own time).
const stored = async (station, ids) => {
  const deadline = Date.now() + 10000;
  for (;;) {
    const found = new Set((await api(`/api/records?station=${station}&page_size=500`)).records.map((r) => r.record_id));
    if (ids.every((id) => found.has(id))) return;
    assert.ok(Date.now() < deadline, `records of ${station} not stored: ${ids.filter((id) => !found.has(id))}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

before(async () => {
  line = await new Line({ line: option("line"), postgres: option("postgres"), token: TOKEN }).start();
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "qn708-chromium."));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1440, height: 1000 },
    acceptDownloads: true,
  });
  page = context.pages()[0] || (await context.newPage());
  page.on("pageerror", (error) => console.error("page error:", error));
  // Nothing may be fetched from anywhere but the page's own server.
  await context.route("**/*", (route) =>
    route.request().url().startsWith(line.url + "/") ? route.continue() : route.abort());
});

after(async () => {
  if (context) await context.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  if (line) await line.stop();
});

test("without the token nothing is served; one visit with it lets the page in", async () => {
  const denied = await fetch(line.url + "/api/line");
  assert.equal(denied.status, 401);
  await page.goto(line.url + "/?token=" + TOKEN);
  assert.equal(new URL(page.url()).search, "", "the token leaves the address bar");
  await page.waitForSelector('#connection[data-state="live"]');
});

test("tiles take the station's colours as boards are programmed", async () => {
  line.online("line1-pc01");
  const usb0 = { port: "/dev/ttyUSB0", slot: "1-1.2" };
  line.portState("line1-pc01", { ...usb0, state: "idle", colour: "grey" });
  await page.waitForSelector(`${tile("line1-pc01", "/dev/ttyUSB0")}[data-colour="grey"]`);
  await shows(tile("line1-pc01", "/dev/ttyUSB0"), "grey");
  assert.match(await page.locator('.station[data-station="line1-pc01"]').getAttribute("class"), /\bonline\b/);

  line.portState("line1-pc01", { ...usb0, state: "transferring", percent: 42, text: "正在下载 [42%]", colour: "yellow" });
  const t = page.locator(tile("line1-pc01", "/dev/ttyUSB0"));
  await page.waitForSelector(`${tile("line1-pc01", "/dev/ttyUSB0")}[data-colour="yellow"]`);
  await shows(tile("line1-pc01", "/dev/ttyUSB0"), "yellow");
  assert.equal(await t.locator(".text").textContent(), "正在下载 [42%]");
  assert.match(await t.getAttribute("title"), /1-1\.2/, "the slot on hover");

  line.portState("line1-pc01", { ...usb0, state: "done", percent: 100, text: "下载完成", colour: "green", programmed: 1 });
  await page.waitForSelector(`${tile("line1-pc01", "/dev/ttyUSB0")}[data-colour="green"]`);
  await shows(tile("line1-pc01", "/dev/ttyUSB0"), "green");
  assert.equal(await t.locator(".counts").textContent(), "✓1 ✗0");
  await page.waitForFunction(() => document.getElementById("line-passed").textContent === "1");
});

test("a failed board turns its tile red with the station's words", async () => {
  line.portState("line1-pc01", {
    port: "/dev/ttyUSB1", slot: "1-1.3", state: "failed", failure: "transfer failed",
    failingPhase: "transfer", text: "下载失败", colour: "red", failed: 1,
  });
  const selector = `${tile("line1-pc01", "/dev/ttyUSB1")}[data-colour="red"]`;
  await page.waitForSelector(selector);
  await shows(selector, "red");
  assert.equal(await page.locator(selector + " .text").textContent(), "下载失败");
  await page.waitForFunction(() => document.getElementById("line-yield").textContent === "50.0%");
});

test("each port shows its first-pass yield, and a port out of service is marked apart", async () => {
  const ttyUSB2 = tile("line1-pc01", "/dev/ttyUSB2");
  line.portState("line1-pc01", {
    port: "/dev/ttyUSB2", slot: "1-1.4", state: "out of service", text: "端口已停用: 连续 3 块失败",
    colour: "red", programmed: 9, failed: 3,
  });
  await page.waitForSelector(`${ttyUSB2}[data-state="out of service"]`);
  const t = page.locator(ttyUSB2);
  assert.equal(await t.locator(".yield").textContent(), "良率 75.0%");
  assert.equal(await t.locator(".text").textContent(), "端口已停用: 连续 3 块失败");
  const mark = await t.evaluate((e) => ({
    outline: getComputedStyle(e).outlineStyle,
    label: getComputedStyle(e.querySelector(".port"), "::after").content,
  }));
  assert.equal(mark.outline, "dashed");
  assert.match(mark.label, /Out of service/);
  // The port of the first test: its one board programmed.
  assert.equal(await page.locator(tile("line1-pc01", "/dev/ttyUSB0") + " .yield").textContent(), "良率 100.0%");
});

test("a station whose connection dies goes dark by its last will", async () => {
  const station = line.connectWithWill("line1-pc03");
  line.online("line1-pc03", "qn708-flash");
  line.portState("line1-pc03", { port: "COM7", state: "waiting", text: "等待设备进入烧录模式", colour: "yellow" });
  await page.waitForSelector('.station.online[data-station="line1-pc03"]');
  station.kill("SIGKILL");
  await page.waitForSelector('.station.offline[data-station="line1-pc03"]', { timeout: 10000 });
  assert.equal(await page.locator('.station[data-station="line1-pc03"] .presence').textContent(), "离线 Offline");
  await shows(tile("line1-pc03", "COM7"), "dark");
  // Nothing at work there any more: the tile says offline, not what the station said last.
  await page.waitForSelector(`${tile("line1-pc03", "COM7")}[data-state="offline"]`);
  assert.equal(await page.locator(tile("line1-pc03", "COM7") + " .text").textContent(), "离线");
  assert.ok((await page.locator(tile("line1-pc03", "COM7")).getAttribute("title")).includes("waiting"));
});

test("the search finds a record by the start of its SHA-256 and exports it as CSV", async () => {
  const id = crypto.randomUUID();
  const other = crypto.randomUUID();
  const now = new Date();
  line.records("line1-pc01", [
    { record_id: id, time: localTime(now), port: "/dev/ttyUSB0", slot: "1-1.2", image_sha256: SHA, result: "ok", order: "PO-2026-118" },
    { record_id: other, time: localTime(now), port: "/dev/ttyUSB1", slot: "1-1.3", image_sha256: OTHER_SHA, result: "failed", failing_phase: "transfer" },
  ]);
  await stored("line1-pc01", [id, other]);
  await page.fill('input[name="sha"]', SHA.slice(0, 10).toUpperCase());
  await page.click('#search button[type="submit"]');
  await page.waitForFunction(() => document.querySelectorAll("#results tbody tr").length === 1);
  const row = await page.locator("#results tbody tr").first().textContent();
  assert.ok(row.includes(id), row);
  assert.ok(row.includes("PO-2026-118"), row);

  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#records-csv")]);
  assert.match(download.suggestedFilename(), /^qn708-records_sha-[0-9a-f]{10}_\d{8}-\d{6}\.csv$/);
  const text = fs.readFileSync(await download.path(), "utf8");
  assert.ok(text.startsWith("\uFEFF"), "the export starts with UTF-8's byte order mark");
  const csv = text.slice(1).trim().split("\r\n");
  assert.equal(csv[0], "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,nak_count,slot,record_id,order,unit_data,station");
  assert.equal(csv.length, 2, csv.join("\n"));
  assert.ok(csv[1].includes(SHA) && csv[1].includes(id) && csv[1].endsWith(",PO-2026-118,,line1-pc01"), csv[1]);

  // By its order's number instead.
  await page.fill('input[name="sha"]', "");
  await page.fill('input[name="order"]', "PO-2026-118");
  await page.click('#search button[type="submit"]');
  await page.waitForFunction((id) => {
    const rows = document.querySelectorAll("#results tbody tr");
    return rows.length === 1 && rows[0].textContent.includes(id);
  }, id);
  await page.fill('input[name="order"]', "");
});

test("the search finds a board by its serial number or its MAC address", async () => {
  const boards = [5, 6].map((n) => ({
    record_id: crypto.randomUUID(), time: localTime(new Date()), port: `/dev/ttyUSB${n}`,
    image_sha256: SHA, result: "ok", order: "PO-2027-001",
    unit_data: `mac=02:00:00:00:00:0${n === 5 ? "5" : "c"};sn=0000000${n}`,
  }));
  line.records("line1-pc02", boards);
  await stored("line1-pc02", boards.map((b) => b.record_id));
  const finds = async (value, board) => {
    await page.fill('input[name="sha"]', "");
    await page.fill('input[name="unit"]', value);
    await page.click('#search button[type="submit"]');
    await page.waitForFunction((id) => {
      const rows = document.querySelectorAll("#results tbody tr");
      return rows.length === 1 && rows[0].textContent.includes(id);
    }, board.record_id);
    const row = await page.locator("#results tbody tr").first().textContent();
    assert.ok(row.includes(board.record_id) && row.includes(board.unit_data), row);
  };
  await finds("00000006", boards[1]);
  await finds("02:00:00:00:00:0C", boards[1]);  // a MAC as a person types it
  await finds("02:00:00:00:00:05", boards[0]);
  await page.fill('input[name="unit"]', "");

  // By the image the order pins: each board got its own bytes (its values written in), the
  // order's block request named the image they came from.
  const pinned = crypto.createHash("sha256").update("vlt_app.fls v7 before its values").digest("hex");
  line.unitBlockRequest("line1-pc02", { order: "PO-2027-001", fingerprint: "f".repeat(64), image: pinned });
  const deadline = Date.now() + 10000;
  while ((await api("/api/records?order_sha=" + pinned.slice(0, 12))).total !== 2) {
    assert.ok(Date.now() < deadline, "the order's block with its image is not stored");
    await new Promise((r) => setTimeout(r, 50));
  }
  await page.fill('input[name="order_sha"]', pinned.slice(0, 12).toUpperCase());
  await page.click('#search button[type="submit"]');
  await page.waitForFunction((ids) => {
    const rows = [...document.querySelectorAll("#results tbody tr")].map((r) => r.textContent);
    return rows.length === 2 && ids.every((id) => rows.some((r) => r.includes(id)));
  }, boards.map((b) => b.record_id));
  assert.equal((await api("/api/records?sha=" + pinned)).total, 0, "no board got the pinned bytes themselves");
  await page.fill('input[name="order_sha"]', "");
});

// Three hours of one station, each more than an hour from the next: every hour's boards and
// yield, and the boards of the last sixty minutes, are known.
test("the hourly figures and yield follow the records' times and results", async () => {
  const station = "line2-pc09";
  line.online(station);
  line.portState(station, { port: "/dev/ttyUSB0", state: "idle", colour: "grey" });
  const now = Date.now();
  const at = (minutesAgo) => localTime(new Date(now - minutesAgo * 60000));
  const hours = [
    { time: at(170), results: ["ok", "ok", "ok", "ok"], passed: 4, failed: 0 },
    { time: at(90), results: ["ok", "failed", "stopped"], passed: 1, failed: 1 },
    { time: at(10), results: ["ok", "ok", "ok", "timed out"], passed: 3, failed: 1 },
  ];
  const records = hours.flatMap((h) => h.results.map((result) => ({
    record_id: crypto.randomUUID(), time: h.time, port: "/dev/ttyUSB0", image_sha256: SHA, result,
    failing_phase: result === "ok" || result === "stopped" ? "" : "transfer",
  })));
  line.records(station, records);
  await stored(station, records.map((r) => r.record_id));

  const stats = await api("/api/stats?hours=4");
  assert.deepEqual(
    stats.per_hour.filter((row) => row.station === station),
    hours.map((h) => ({ hour: h.time.slice(0, 13) + ":00", station, passed: h.passed, failed: h.failed })));
  assert.deepEqual(stats.last_hour.filter((row) => row.station === station), [{ station, boards: 4 }]);

  // On the page: the station's boards in the last hour, and its yield line through 100%,
  // 50% and 75%, read off the chart's own yield axis.
  const rate = `.station[data-station="${station}"] .station-totals b`;
  await page.waitForFunction((rate) => document.querySelectorAll(rate)[3]?.textContent === "4", rate, { timeout: 10000 });
  const yields = await page.evaluate((station) => {
    const svg = document.querySelector("#chart svg");
    const axis = (label) => Number([...svg.querySelectorAll("text")].find((t) => t.textContent === label).getAttribute("y"));
    const top = axis("100%"), bottom = axis("0%");
    const path = [...svg.querySelectorAll("path.yield")].find((p) => p.querySelector("title").textContent === station);
    const colour = path.getAttribute("stroke");
    return [...svg.querySelectorAll(`circle[fill="${colour}"]`)]
      .sort((a, b) => a.getAttribute("cx") - b.getAttribute("cx"))
      .map((c) => Math.round((100 * (bottom - 4 - Number(c.getAttribute("cy")))) / (bottom - top)));
  }, station);
  assert.deepEqual(yields, [100, 50, 75]);
});

test("the chart's boards axis labels each gridline with its exact value, in round steps", async () => {
  const maxima = [0, 1, 3, 7, 10, 13, 99, 1234];
  const axes = await page.evaluate((maxima) => maxima.map((max) => {
    const hour = "2026-01-05 08:00";
    const box = document.createElement("div");
    window.qn708Chart.draw(box, { from: hour, hours: 1, per_hour: max ? [{ hour, station: "s", passed: max, failed: 0 }] : [] });
    const y = (e) => Number(e.getAttribute("y"));
    const bar = max ? box.querySelector("rect.passed") : null; // the hour's bar, drawn before the legend's swatch
    return {
      max,
      grid: [...box.querySelectorAll("line.grid")].map((l) => Number(l.getAttribute("y1"))),
      labels: [...box.querySelectorAll("text.boards")].map((t) => ({ y: y(t) - 4, value: Number(t.textContent) })),
      bar: bar && { top: y(bar), bottom: y(bar) + Number(bar.getAttribute("height")) },
    };
  }), maxima);
  for (const { max, grid, labels, bar } of axes) {
    const near = (a, b) => Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));
    assert.deepEqual(labels.map((l) => l.y), grid, `max ${max}: one label per gridline`);
    const zero = labels.find((l) => l.value === 0), top = labels.reduce((a, b) => (b.value > a.value ? b : a));
    assert.ok(zero && top.value >= Math.max(max, 1), `max ${max}: the axis runs from 0 to at least the maximum`);
    const valueAt = (y) => (top.value * (zero.y - y)) / (zero.y - top.y);
    for (const l of labels) assert.ok(near(valueAt(l.y), l.value), `max ${max}: label ${l.value} sits at ${valueAt(l.y)}`);
    if (bar) assert.ok(near(bar.bottom, zero.y) && near(valueAt(bar.top), max), `max ${max}: the bar reads ${valueAt(bar.top)}`);
    const values = labels.map((l) => l.value).sort((a, b) => a - b);
    const step = values[1] - values[0];
    assert.match(String(step), /^[125]0*$/, `max ${max}: step ${step}`);
    values.forEach((v, k) => assert.equal(v, k * step, `max ${max}: labels ${values}`));
    assert.ok(top.value - step < Math.max(max, 1), `max ${max}: top ${top.value} a step above what it needs`);
  }
});

test("bad query input is answered with 400 and said on the page, the earlier rows cleared", async () => {
  await page.click('#search button[type="submit"]');
  await page.waitForFunction(() => document.querySelectorAll("#results tbody tr").length > 0);
  await page.fill('input[name="sha"]', "12' OR '1'='1");
  await page.click('#search button[type="submit"]');
  await page.waitForSelector("#records-status.error");
  assert.match(await page.locator("#records-status").textContent(), /sha must be 1 to 64 hex digits/);
  assert.equal(await page.locator("#results tbody tr").count(), 0, "rows of the earlier search stand under the refusal");
  assert.equal(await page.locator("#records-page-info").textContent(), "");
  const statuses = await page.evaluate(async () => {
    const targets = ["/api/records?page_size=100000", "/api/records?from=2026-02-30", "/api/records?station=a%3Bb", "/api/records.csv?result=passed"];
    return Promise.all(targets.map(async (t) => (await fetch(t)).status));
  });
  assert.deepEqual(statuses, [400, 400, 400, 400]);
  await page.fill('input[name="sha"]', "");
});

test("a realistic line reads well", async () => {
  // Three more stations with a shift behind them: records over the last hours for the chart.
  const now = Date.now();
  const stations = ["line1-pc02", "line1-pc04", "line1-pc05"];
  // Orders released on the line: one run by two stations, and on the third one done and
  // closed after its first hours and one run since.
  const orderOf = (k, h) => (k < 2 ? "WO-2027-0100" : h >= 5 ? "WO-2027-0097" : "WO-2027-0099");
  const programmed = {};
  const records = stations.map((station, k) => {
    const list = [];
    for (let h = 7; h >= 0; h--) {
      const boards = 18 + ((h * 7 + k * 5) % 11);
      for (let b = 0; b < boards; b++) {
        const failed = (b + h + k) % (9 + k * 3) === 0;
        list.push({
          time: localTime(new Date(now - h * 3600000 - b * 60000 * (h === 0 ? 0.5 : 2.5))), port: "/dev/ttyUSB" + (b % 8),
          image_sha256: SHA, result: failed ? "failed" : "ok", failing_phase: failed ? "transfer" : "",
          order: orderOf(k, h),
        });
        if (!failed) programmed[orderOf(k, h)] = (programmed[orderOf(k, h)] || 0) + 1;
      }
    }
    return list;
  });
  line.release("WO-2027-0100", 500, "zhang.wei", SHA);
  line.release("WO-2027-0097", programmed["WO-2027-0097"], "li.na", SHA);
  line.release("WO-2027-0099", 200, "li.na", SHA);
  stations.forEach((station, k) => {
    line.online(station, k === 2 ? "qn708-flash" : "qn708-tool");
    line.audit(station, "order opened", orderOf(k, 7), "");
    line.records(station, records[k]);
  });
  line.command("--close", "WO-2027-0097");
  line.audit("line1-pc05", "order opened", "WO-2027-0099", "");
  const states = [
    { state: "transferring", percent: 37, text: "正在下载 [37%]", colour: "yellow" },
    { state: "done", percent: 100, text: "下载完成", colour: "green" },
    { state: "waiting", text: "等待设备进入烧录模式（拉低bootmode pin并重启）", colour: "yellow" },
    { state: "done", percent: 100, text: "下载完成", colour: "green" },
    { state: "transferring", percent: 81, text: "正在下载 [81%]", colour: "yellow" },
    { state: "failed", failure: "erase timeout", text: "擦除超时", colour: "red" },
    { state: "erasing", text: "正在擦除", colour: "yellow" },
    { state: "idle", text: "", colour: "grey" },
  ];
  stations.forEach((station, k) => {
    for (let i = 0; i < 8; i++) {
      const s = states[(i + k * 3) % states.length];
      line.portState(station, { port: "/dev/ttyUSB" + i, slot: `1-1.${i + 1}`, ...s, programmed: 20 + ((i * 13 + k * 7) % 17), failed: (i + k) % 3 });
    }
  });
  await page.waitForFunction(() => document.querySelectorAll(".tile").length >= 27);
  await page.selectOption("#chart-hours", "8");
  await page.waitForFunction(() => document.querySelectorAll("#chart path.yield").length >= 4);
  await page.click('#search button[type="submit"]');
  await page.waitForFunction(() => document.querySelectorAll("#results tbody tr").length >= 10);
  assert.ok(Number(await page.locator("#line-rate").textContent()) > 0);
  // Every released order's boards counted on the page.
  const shownProgrammed = () => page.evaluate((orders) => Object.fromEntries(orders.map((order) =>
    [order, Number(document.querySelector(`#released-orders tr[data-order="${order}"] td.programmed`)?.textContent)])),
  Object.keys(programmed));
  const deadline = Date.now() + 15000;
  while (JSON.stringify(await shownProgrammed()) !== JSON.stringify(programmed) && Date.now() < deadline)
    await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(await shownProgrammed(), programmed);
  // The audit trail searched afresh: the orders' releases, the stations' acts and the close.
  await page.click('#audit-search button[type="submit"]');
  await page.waitForFunction(() => document.querySelectorAll("#audit-table tbody tr").length === 8);
  const screenshot = option("screenshot");
  if (screenshot) {
    // The whole page at a desk's width: the stations, the orders, the chart, the record search
    // and the audit trail.
    await page.setViewportSize({ width: 1440, height: 1350 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshot, fullPage: true });
  }
});

// What overflows at the current width: the page itself sideways, a tile past the window's
// edge; and how the tables' boxes and the search form lie. Runs in the page.
const layout = () => {
  const width = window.innerWidth;
  const wrap = document.querySelector("#results").closest(".table-wrap");
  const box = wrap.getBoundingClientRect();
  const fields = [...document.querySelectorAll("#search > *")].map((e) => e.getBoundingClientRect());
  const tiles = [...document.querySelectorAll(".tile")].map((t) => t.getBoundingClientRect());
  wrap.scrollLeft = wrap.scrollWidth;
  const lastHead = [...wrap.querySelectorAll("th")].pop().getBoundingClientRect();
  const result = {
    width,
    pageWidth: document.documentElement.scrollWidth,
    tilesPastEdge: tiles.filter((t) => t.right > width + 0.5).length,
    tileRows: new Set(tiles.map((t) => Math.round(t.top))).size,
    tableBox: { right: box.right, scrolls: wrap.scrollWidth > wrap.clientWidth, overflowX: getComputedStyle(wrap).overflowX },
    lastColumnReachable: lastHead.right <= box.right + 1 && lastHead.left >= box.left - 1,
    searchRows: fields.filter((f) => f.top >= fields[0].bottom || f.bottom <= fields[0].top).length + 1,
    // The chart's smallest text as drawn, and its texts outside its drawing (a legend cut off).
    chartTextHeight: Math.min(...[...document.querySelectorAll("#chart text")].map((t) => t.getBoundingClientRect().height)),
    chartTextsOutside: (() => {
      const svg = document.querySelector("#chart svg").getBoundingClientRect();
      return [...document.querySelectorAll("#chart text")].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.top < svg.top - 0.5 || r.bottom > svg.bottom + 0.5 || r.left < svg.left - 0.5 || r.right > svg.right + 0.5;
      }).map((t) => t.textContent);
    })(),
  };
  wrap.scrollLeft = 0;
  return result;
};

// The top of the page, and the record search's panel on its own beside it.
const screenshotAt = async (width, file) => {
  if (!file) return;
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: file });
  await page.locator("#search").locator("xpath=..").screenshot({ path: file.replace(/\.png$/, "-search.png") });
};
const shotName = (suffix) => {
  const screenshot = option("screenshot");
  return screenshot && screenshot.replace(/\.png$/, suffix + ".png");
};

test("on a phone (400 px) the tiles wrap and the table scrolls in its own box", async () => {
  await page.setViewportSize({ width: 400, height: 1100 });
  await page.waitForFunction(() => document.documentElement.scrollWidth <= window.innerWidth);
  // The chart is drawn again once its box has its new width, a frame after the layout.
  await page.waitForFunction(() => {
    const chart = document.getElementById("chart"), svg = chart.querySelector("svg");
    return svg && Number(svg.getAttribute("viewBox").split(" ")[2]) <= Math.max(280, chart.clientWidth);
  });
  const l = await page.evaluate(layout);
  assert.ok(l.pageWidth <= l.width, `the page is ${l.pageWidth} px wide in ${l.width}`);
  assert.equal(l.tilesPastEdge, 0);
  assert.ok(l.tileRows > 5, `the tiles stand in ${l.tileRows} rows`);
  assert.ok(l.tableBox.right <= l.width && l.tableBox.scrolls && l.tableBox.overflowX === "auto", JSON.stringify(l.tableBox));
  assert.ok(l.lastColumnReachable, "the table's last column cannot be scrolled to");
  // The chart is drawn for the phone's width, not the desk's shrunk to it.
  assert.ok(l.chartTextHeight >= 10, `the chart's text is ${l.chartTextHeight} px high`);
  assert.deepEqual(l.chartTextsOutside, []);
  await screenshotAt(400, shotName("-phone"));
});

test("on a wide screen (1600 px) the search is one row and every column can be reached", async () => {
  await page.setViewportSize({ width: 1600, height: 1200 });
  await page.waitForFunction(() => document.documentElement.scrollWidth <= window.innerWidth);
  const l = await page.evaluate(layout);
  assert.ok(l.pageWidth <= l.width, `the page is ${l.pageWidth} px wide in ${l.width}`);
  assert.equal(l.searchRows, 1, "the search form wraps");
  assert.ok(l.tableBox.right <= l.width && l.lastColumnReachable, JSON.stringify(l.tableBox));
  // A cell named as a part of the live line (td.station, td.stations) is a cell like the others
  // in its row, not styled as that part.
  const odd = await page.evaluate(() => [...document.querySelectorAll("main tbody tr")].flatMap((tr) => {
    const first = getComputedStyle(tr.cells[0]);
    return [...tr.cells].filter((td) => {
      const c = getComputedStyle(td);
      return c.display !== "table-cell" || c.paddingTop !== first.paddingTop || c.borderTopWidth !== first.borderTopWidth;
    }).map((td) => td.closest("table").id + " td." + td.className);
  }));
  assert.deepEqual([...new Set(odd)], []);
  await screenshotAt(1600, shotName("-wide"));
});

test("with its server stopped every tile greys and the page says since when", async () => {
  await page.setViewportSize({ width: 1440, height: 1000 });
  await page.waitForSelector('#connection[data-state="live"]');
  const exited = new Promise((r) => line.server.once("exit", r));
  line.server.kill("SIGTERM");
  await exited;
  await page.waitForSelector('#connection[data-state="lost"]', { timeout: 10000 });
  const since = await page.locator("#connection").getAttribute("data-since");
  assert.match(since, /^\d\d:\d\d:\d\d$/);
  assert.ok(await page.locator("#lost").isVisible());
  assert.match(await page.locator("#lost").textContent(), new RegExp("自 " + since + " 起"));
  const tiles = await page.evaluate(() => [...document.querySelectorAll(".tile")].map((t) => [t.dataset.station, t.dataset.port]));
  const colours = [];
  for (const [station, port] of tiles) colours.push(await page.evaluate(colourBehind, tile(station, port)));
  assert.ok(colours.length >= 27);
  assert.deepEqual([...new Set(colours)], ["grey"], "a tile keeps its colour with the server gone");
  const shot = shotName("-lost");
  if (shot) {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: shot });
  }
});
