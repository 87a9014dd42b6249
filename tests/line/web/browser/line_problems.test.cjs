// Refused and conflicting records on the line supervisor's page, in a real headless Chromium
// against the real qn708-line, mosquitto and PostgreSQL: no section while there are none;
// once the database holds some, the next refresh of the shift's figures shows them per
// station, the newest first, in red, the database's words as text.
//   node line_problems.test.cjs --line QN708_LINE --postgres test_postgres.sh [--screenshot FILE]
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { Line, localTime, option, CHROMIUM_ARGS } = require("./line_fixture.cjs");

const RED = "rgb(211, 58, 44)"; // style.css's --red
const SHA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const CONFLICT_ID = "5b0e7c1e-3a52-4bb5-9a7c-2f1d0c3b8f61";
const MARKUP_REASON = 'field "port" must be text <img src=x onerror="document.title=1">';

let line, context, page, profile;

// A row as the server keeps it, given as JSON and read by the table's own row type (columns
// the table has beyond these are the server's bookkeeping: given, or passed over); psql
// quotes the value itself.
const keep = (table, row) =>
  execFileSync("psql", [line.conninfo, "-q", "-v", "ON_ERROR_STOP=1", "-v", "row=" + JSON.stringify(row)], {
    input: `INSERT INTO ${table} SELECT (jsonb_populate_record(NULL::${table}, ` +
      `jsonb_build_object('id', nextval('${table}_id_seq')) || :'row'::jsonb)).*;\n`,
  });
const hoursAgo = (hours) => new Date(Date.now() - hours * 3600000).toISOString();
const refused = (station, recordId, reason, payload, hours) =>
  keep("refused_messages", {
    station, topic: `qn708/line/${station}/records`, record_id: recordId, reason, payload,
    payload_size: Buffer.byteLength(payload), fingerprint: payload,
    received_at: hoursAgo(hours), last_received_at: hoursAgo(hours), times: 1,
  });

before(async () => {
  line = await new Line({ line: option("line"), postgres: option("postgres") }).start();
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "qn708-chromium."));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1440, height: 900 },
  });
  page = context.pages()[0] || (await context.newPage());
  page.on("pageerror", (error) => console.error("page error:", error));
  await context.route("**/*", (route) =>
    route.request().url().startsWith(line.url + "/") ? route.continue() : route.abort());
});

after(async () => {
  if (context) await context.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  if (line) await line.stop();
});

test("no section while nothing was refused or in conflict", async () => {
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/problems");
  await page.goto(line.url + "/");
  const response = await answered;
  assert.deepEqual(await response.json(), { refused: [], conflicts: [] });
  await page.waitForSelector('#connection[data-state="live"]');
  assert.equal(await page.locator("#problems").isVisible(), false);
});

test("refused and conflicting records show per station in red, the newest first", async () => {
  line.online("line1-pc03");
  line.online("line1-pc07");
  refused("line1-pc03", "", "not JSON", "\\x00ff", 2);
  refused("line1-pc03", "r-2", MARKUP_REASON, "\\x7b7d", 1);
  refused("line1-pc07", "r-3", "seconds is not a number", "\\x7b2278227d", 3);
  keep("record_conflicts", {
    record_id: CONFLICT_ID, station: "line1-pc07", record: { record_id: CONFLICT_ID, result: "failed" }, received_at: hoursAgo(1 / 6),
  });

  // A stored record refreshes the shift's figures, and the problems with them.
  line.records("line1-pc01", [{ time: localTime(new Date()), port: "COM1", image_sha256: SHA, result: "ok" }]);
  await page.waitForSelector("#problems", { state: "visible", timeout: 15000 });

  const rows = page.locator("#problem-list li");
  assert.deepEqual(await rows.evaluateAll((lis) => lis.map((li) => li.dataset.station)), ["line1-pc07", "line1-pc03"]);
  const pc07 = rows.nth(0);
  assert.equal(await pc07.locator(".count.refused").textContent(), "拒收记录 1");
  assert.match(await pc07.locator(".detail").nth(0).textContent(), /seconds is not a number$/);
  assert.equal(await pc07.locator(".count.conflicts").textContent(), "冲突记录 1");
  assert.match(await pc07.locator(".detail").nth(1).textContent(), new RegExp(CONFLICT_ID + "$"));
  const pc03 = rows.nth(1);
  assert.equal(await pc03.locator(".count.refused").textContent(), "拒收记录 2");
  assert.equal(await pc03.locator(".count.conflicts").count(), 0);
  assert.ok((await pc03.locator(".detail").textContent()).endsWith(MARKUP_REASON), "the reason as text, not markup");
  assert.equal(await page.locator("#problems img").count(), 0);

  for (const count of await page.locator("#problems .count").all())
    assert.equal(await count.evaluate((e) => getComputedStyle(e).color), RED);

  const screenshot = option("screenshot");
  if (screenshot) {
    line.portState("line1-pc03", { port: "COM3", state: "done", percent: 100, text: "下载完成", colour: "green", programmed: 12 });
    line.portState("line1-pc07", { port: "COM1", state: "failed", failure: "transfer failed", failingPhase: "transfer", text: "下载失败", colour: "red", failed: 1 });
    await page.waitForSelector('.tile[data-station="line1-pc07"][data-colour="red"]');
    await page.screenshot({ path: screenshot });
  }
});
