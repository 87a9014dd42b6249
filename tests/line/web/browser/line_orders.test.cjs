// Each order's boards on the line supervisor's page, in a real headless Chromium against the
// real qn708-line, mosquitto and PostgreSQL: no section before any record of an order; then
// per order its number, target, programmed and failed boards, counted once however often a
// record came, and a red mark on an order with more boards programmed than its target.
//   node line_orders.test.cjs --line QN708_LINE --postgres test_postgres.sh [--screenshot FILE]
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { Line, localTime, option, CHROMIUM_ARGS } = require("./line_fixture.cjs");

const RED = "rgb(211, 58, 44)"; // style.css's --red
const SHA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

let line, context, page, profile;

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

test("no section before any record of an order", async () => {
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/orders");
  await page.goto(line.url + "/");
  assert.deepEqual(await (await answered).json(), { orders: [], released: [] });
  await page.waitForSelector('#connection[data-state="live"]');
  assert.equal(await page.locator("#orders").isVisible(), false);
});

test("each order's boards against its target, the order beyond it marked in red", async () => {
  line.online("line1-pc01");
  line.online("line1-pc02");
  const now = localTime(new Date());
  const board = (order, target, result, extra = {}) =>
    ({ time: now, port: "COM1", image_sha256: SHA, order, order_target: target, result,
       failing_phase: result === "ok" ? "" : "transfer", ...extra });
  const twice = board("WO-2026-0042", 3, "ok", { record_id: crypto.randomUUID() });
  // WO-2026-0042: two programmed (one of them delivered twice), one failed, one stopped (no
  // board); WO-2026-0043 on two stations: three programmed of a target of two.
  line.records("line1-pc01", [twice, twice, board("WO-2026-0042", 3, "ok"),
    board("WO-2026-0042", 3, "failed"), board("WO-2026-0042", 3, "stopped"),
    board("WO-2026-0043", 2, "ok")]);
  line.records("line1-pc02", [board("WO-2026-0043", 2, "ok"), board("WO-2026-0043", 2, "ok")]);
  // Last, after the others on its station's stream: once it shows, they are stored too.
  line.records("line1-pc02", [board("WO-2026-0044", 0, "ok")]);
  await page.waitForSelector('#orders tr[data-order="WO-2026-0044"]', { timeout: 15000 });

  const row = (number) => page.locator(`#orders tr[data-order="${number}"]`);
  const cells = async (number) =>
    row(number).locator("td.number, td.target, td.programmed, td.failed").allTextContents();
  assert.deepEqual(await cells("WO-2026-0042"), ["WO-2026-0042", "3", "2", "1"]);
  assert.deepEqual(await cells("WO-2026-0043"), ["WO-2026-0043", "2", "3", "0"]);
  assert.deepEqual(await cells("WO-2026-0044"), ["WO-2026-0044", "--", "1", "0"], "no target said");

  const mark = row("WO-2026-0043").locator(".over-mark");
  assert.equal(await mark.isVisible(), true);
  assert.equal(await mark.textContent(), "超出目标 Over target");
  assert.equal(await mark.evaluate((e) => getComputedStyle(e).backgroundColor), RED);
  for (const number of ["WO-2026-0042", "WO-2026-0044"])
    assert.equal(await row(number).locator(".over-mark").count(), 0, number);

  const screenshot = option("screenshot");
  if (screenshot) await page.locator("#orders").screenshot({ path: screenshot });
});
