// The orders released on the line and the audit trail on the supervisor's page, in a real
// headless Chromium against the real qn708-line, mosquitto and PostgreSQL: each released order
// with its target, programmed, failed and remaining boards, the stations running it and its
// state (one revoked and one closed by qn708-line itself); a file order kept in its own table;
// the audit trail newest first, searched, refused when the search is wrong, exported as CSV,
// paged, a station's act shown as text whatever it holds, and new acts followed live (at the
// top of the first page; marked, the rows kept, on a search or a later page); at a desk's
// width and at 400 px without the page scrolling sideways.
//   node line_released_orders.test.cjs --line QN708_LINE --postgres test_postgres.sh [--screenshot FILE]
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { Line, localTime, option, CHROMIUM_ARGS } = require("./line_fixture.cjs");

const SHA = "3b1f2c5e8a9d0c4b7f6e1a2d3c4b5a69788796a5b4c3d2e1f0a9b8c7d6e5f4a3";

let line, context, page, profile;

const release = (number, target, engineer) => line.release(number, target, engineer, SHA);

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

  release("WO-2027-0100", 20, "zhang.wei");
  release("WO-2027-0101", 10, "zhang.wei");
  release("WO-2027-0102", 5, "li.na");
  release("WO-2027-0103", 1, "li.na");
  line.command("--revoke", "WO-2027-0101");
  line.command("--close", "WO-2027-0102");
});

after(async () => {
  if (context) await context.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  if (line) await line.stop();
});

const noSidewaysScroll = () =>
  page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth);

test("each released order with its boards, stations and state; a file order apart", async () => {
  await page.goto(line.url + "/");
  await page.waitForSelector('#connection[data-state="live"]');
  const now = localTime(new Date());
  const board = (order, result) => ({ time: now, port: "COM1", image_sha256: SHA, order, order_target: 20,
    result, failing_phase: result === "ok" ? "" : "transfer" });
  for (const station of ["line1-pc01", "line1-pc02", "line1-pc03"]) line.online(station);
  // line1-pc03 was given board places of the order and has not finished a board yet.
  line.unitBlockRequest("line1-pc03", { order: "WO-2027-0100", fingerprint: "f".repeat(64), capacity: 20, count: 4, image: SHA });
  line.records("line1-pc01", [board("WO-2027-0100", "ok"), board("WO-2027-0100", "ok"),
    board("WO-2027-0100", "failed"), board("WO-2027-0101", "ok")]);
  line.records("line1-pc02", [board("WO-2027-0100", "ok"), board("WO-2027-0100", "stopped"), board("WO-7", "ok")]);
  // Two boards of an order of one: a station ran its number from an order file as well.
  line.records("line1-pc03", [board("WO-2027-0103", "ok"), board("WO-2027-0103", "ok")]);
  const row = (number) => page.locator(`#released-orders tr[data-order="${number}"]`);
  await page.waitForFunction(() => {
    const cell = document.querySelector('#released-orders tr[data-order="WO-2027-0100"] td.stations');
    return cell && cell.textContent.includes("line1-pc03") &&
      document.querySelector('#orders tr[data-order="WO-7"]');
  }, null, { timeout: 15000 });

  const cells = (number) =>
    row(number).locator("td.number, td.target, td.programmed, td.failed, td.remaining, td.stations, td.state")
      .allTextContents();
  assert.deepEqual(await cells("WO-2027-0100"),
    ["WO-2027-0100", "20", "3", "1", "17", "line1-pc01, line1-pc02, line1-pc03", "已发布 Released"]);
  assert.deepEqual(await cells("WO-2027-0101"),
    ["WO-2027-0101", "10", "1", "0", "9", "line1-pc01", "已撤销 Revoked"]);
  assert.deepEqual(await cells("WO-2027-0102"), ["WO-2027-0102", "5", "0", "0", "5", "--", "已关闭 Closed"]);
  await page.waitForSelector('#released-orders tr.over[data-order="WO-2027-0103"]');
  assert.deepEqual(await cells("WO-2027-0103"),
    ["WO-2027-0103", "1", "2 超出目标 Over target", "0", "0", "line1-pc03", "已发布 Released"]);
  assert.deepEqual(await page.locator("#released-orders tr.over").evaluateAll((rows) => rows.map((r) => r.dataset.order)),
    ["WO-2027-0103"]);
  assert.match(await row("WO-2027-0102").locator("td.time").textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  // The released orders, the running one first; the file order only in the orders' table.
  assert.deepEqual(await page.locator("#released-orders tbody tr").evaluateAll((rows) => rows.map((r) => r.dataset.order)),
    ["WO-2027-0103", "WO-2027-0100", "WO-2027-0102", "WO-2027-0101"]);
  assert.deepEqual(await page.locator("#orders tbody tr").evaluateAll((rows) => rows.map((r) => r.dataset.order)), ["WO-7"]);
  assert.equal(await noSidewaysScroll(), true, "no sideways scroll at 1440 px");

  const screenshot = option("screenshot");
  if (screenshot) {
    const boxes = [await page.locator("#released-orders").boundingBox(), await page.locator("#orders").boundingBox()];
    const top = Math.min(...boxes.map((b) => b.y)) - 8;
    const bottom = Math.max(...boxes.map((b) => b.y + b.height)) + 8;
    await page.screenshot({ path: screenshot, clip: { x: 0, y: top, width: 1440, height: bottom - top } });
  }
});

test("the audit trail newest first, searched, refused when wrong, exported as CSV", async () => {
  const acts = () => page.locator("#audit-table tbody tr td.act").allTextContents();
  await page.reload();
  await page.waitForSelector("#audit-table tbody tr");
  assert.deepEqual(await acts(), ["order closed", "order revoked", ...Array(4).fill("order released")]);
  assert.equal(await page.locator("#audit-table tbody tr").first().locator("td.subject").textContent(), "WO-2027-0102");

  const form = page.locator("#audit-search");
  await form.locator('input[name="act"]').fill("order released");
  await form.locator('input[name="actor"]').fill("zhang");
  await form.locator('button[type="submit"]').click();
  await page.waitForFunction(() => document.getElementById("audit-status").textContent.startsWith("共 2 条"));
  assert.deepEqual(await page.locator("#audit-table tbody tr td.subject").allTextContents(), ["WO-2027-0101", "WO-2027-0100"]);
  assert.equal(await page.locator("#audit-status").textContent(), "共 2 条 · 2 rows");

  const href = await page.locator("#audit-csv").getAttribute("href");
  assert.equal(href, "/api/audit.csv?act=order+released&actor=zhang");
  const csv = await page.evaluate(async (url) => {
    const response = await fetch(url);
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { disposition: response.headers.get("content-disposition"), bom: [...bytes.slice(0, 3)],
      text: new TextDecoder().decode(bytes.slice(3)) };
  }, href);
  assert.deepEqual(csv.bom, [0xef, 0xbb, 0xbf]);
  assert.match(csv.disposition, /filename="qn708-audit_act-order_released_actor-zhang_\d{8}-\d{6}\.csv"/);
  const lines = csv.text.trim().split("\r\n");
  assert.equal(lines[0], "id,at,actor,act,subject,detail,previous_sha256,row_sha256");
  assert.deepEqual(lines.slice(1).map((l) => l.split(",")[4]), ["WO-2027-0101", "WO-2027-0100"]);

  // A time range that ends before it begins: refused, and no earlier rows left standing.
  await form.locator('input[name="from"]').fill("2027-01-05T10:00");
  await form.locator('input[name="to"]').fill("2027-01-05T09:00");
  await form.locator('button[type="submit"]').click();
  await page.waitForSelector("#audit-status.error");
  assert.match(await page.locator("#audit-status").textContent(), /^查询无效 Search refused: from must be before to/);
  assert.equal(await page.locator("#audit-table tbody tr").count(), 0);
  assert.equal(await noSidewaysScroll(), true, "no sideways scroll at 1440 px");
});

test("a station's act is shown as the text it is, and the trail goes page by page", async () => {
  // Any station may write an act: markup in it stays text.
  const act = { actor: "line1-pc02 <b>", act: "order <i>opened</i>", subject: "WO-2027-0100 & co",
    detail: '<img src=x onerror="window.injected = 1">\n"quoted", \'single\'' };
  line.audit(act.actor, act.act, act.subject, act.detail);
  for (let i = 0; i < 24; i++) line.audit("line1-pc0" + (1 + (i % 3)), i % 2 ? "order closed" : "order opened", "WO-2027-0100", "");
  await page.reload();
  await page.waitForFunction(() => document.getElementById("audit-status").textContent.startsWith("共 31 条"));
  const shown = await page.locator('#audit-table tr[data-id="7"]').evaluate((tr) =>
    Object.fromEntries(["actor", "act", "subject", "detail"].map((c) => [c, tr.querySelector("td." + c).textContent])));
  assert.deepEqual(shown, act);
  assert.equal(await page.locator("#audit-table img, #audit-table b, #audit-table i").count(), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);

  // 31 rows at 25 a page: the newest 25, then the 6 oldest; the pager says where it stands.
  const pager = () => page.evaluate(() => ({
    info: document.getElementById("audit-page-info").textContent,
    prev: document.getElementById("audit-prev").disabled, next: document.getElementById("audit-next").disabled,
    ids: [...document.querySelectorAll("#audit-table tbody tr")].map((tr) => Number(tr.dataset.id)),
  }));
  await page.locator('#audit-search select[name="page_size"]').selectOption("25");
  await page.locator('#audit-search button[type="submit"]').click();
  await page.waitForFunction(() => document.querySelectorAll("#audit-table tbody tr").length === 25);
  const first = await pager();
  assert.deepEqual({ ...first, ids: [first.ids[0], first.ids.at(-1)] },
    { info: "第 1 / 2 页 · Page 1 of 2", prev: true, next: false, ids: [31, 7] });
  await page.click("#audit-next");
  await page.waitForFunction(() => document.getElementById("audit-page-info").textContent.startsWith("第 2 "));
  assert.deepEqual(await pager(), { info: "第 2 / 2 页 · Page 2 of 2", prev: false, next: true, ids: [6, 5, 4, 3, 2, 1] });
  await page.click("#audit-prev");
  await page.waitForFunction(() => document.getElementById("audit-page-info").textContent.startsWith("第 1 "));
  assert.equal((await pager()).ids.length, 25);
});

test("at 400 px the orders and the audit trail are cards that fit without sideways scroll", async () => {
  await page.setViewportSize({ width: 400, height: 800 });
  await page.reload();
  await page.waitForSelector('#released-orders tr[data-order="WO-2027-0100"]');
  await page.waitForSelector("#audit-table tbody tr");
  for (const id of ["released-orders", "audit-search", "audit-csv"])
    assert.equal(await page.locator("#" + id).isVisible(), true, id);
  assert.equal(await noSidewaysScroll(), true, "no sideways scroll at 400 px");
  // The sections themselves stay within the page: a wide table scrolls inside its frame.
  const widest = await page.evaluate(() =>
    Math.max(...[...document.querySelectorAll("section.panel")].map((s) => s.getBoundingClientRect().right)));
  assert.ok(widest <= 400, `a section reaches ${widest} px`);
  // Each order and each act is a card: every cell in sight, said what it is, without
  // scrolling the table's box sideways.
  const cards = await page.evaluate(() => ["released-table", "order-table", "audit-table"].map((id) => {
    const table = document.getElementById(id);
    const box = table.closest(".table-wrap").getBoundingClientRect();
    const cells = [...table.tBodies[0].querySelectorAll("td")].filter((td) => td.textContent !== "");
    const wrap = table.closest(".table-wrap");
    return {
      id,
      // The page scrolls a phone's cards: none held out of sight in a box of its own.
      hidden: wrap.scrollHeight > wrap.clientHeight + 1,
      out: cells.filter((td) => { const r = td.getBoundingClientRect(); return r.left < box.left || r.right > box.right; })
        .map((td) => td.className),
      spilling: cells.filter((td) => td.scrollWidth > td.clientWidth + 1).map((td) => td.className),
      unlabelled: cells.filter((td) => !getComputedStyle(td, "::before").content.includes(td.dataset.label || "?"))
        .map((td) => td.className),
    };
  }));
  assert.deepEqual(cards, ["released-table", "order-table", "audit-table"].map((id) =>
    ({ id, hidden: false, out: [], spilling: [], unlabelled: [] })));
  const state = await page.locator('#released-orders tr[data-order="WO-2027-0100"] td.state').evaluate((td) =>
    getComputedStyle(td, "::before").content);
  assert.equal(state, '"状态 State"');
});

test("an order revoked while the page is open shows revoked at once, no board needed", async () => {
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.reload();
  const state = page.locator('#released-orders tr[data-order="WO-2027-0103"] td.state');
  await page.waitForFunction(() =>
    document.querySelector('#released-orders tr[data-order="WO-2027-0103"] td.state')?.textContent === "已发布 Released");
  line.command("--revoke", "WO-2027-0103");
  // The page reads its figures only every minute when no board comes: the server's word that
  // an order changed brings it within seconds.
  await page.waitForFunction(() =>
    document.querySelector('#released-orders tr[data-order="WO-2027-0103"] td.state')?.textContent === "已撤销 Revoked",
  null, { timeout: 5000 });
  assert.match(await state.locator("xpath=..").getAttribute("class"), /\bstate-revoked\b/);
});

test("new acts follow live: at the top of the first page, marked on a search or a later page", async () => {
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.reload();
  const ids = () => page.locator("#audit-table tbody tr").evaluateAll((rows) => rows.map((r) => Number(r.dataset.id)));
  const topId = async () => (await ids())[0];
  await page.waitForSelector("#audit-table tbody tr");
  await page.waitForSelector('#connection[data-state="live"]');
  const before = await topId();
  await page.evaluate(() => { window.notReloaded = true; });

  // The first page without a search: the act the real qn708-line writes comes at the top.
  line.command("--close", "WO-2027-0100");
  await page.waitForFunction((id) => document.querySelector("#audit-table tbody tr")?.dataset.id === String(id),
    before + 1);
  const first = page.locator("#audit-table tbody tr").first();
  assert.deepEqual([await first.locator("td.act").textContent(), await first.locator("td.subject").textContent()],
    ["order closed", "WO-2027-0100"]);
  assert.equal(await page.locator("#audit-new").isVisible(), false);

  // A search open: its rows stay, and the mark says the trail has rows it would find.
  const form = page.locator("#audit-search");
  await form.locator('input[name="actor"]').fill("line1-pc01");
  await form.locator('button[type="submit"]').click();
  await page.waitForFunction(() => document.getElementById("audit-status").textContent.startsWith("共 8 条"));
  const searched = await ids();
  line.act("line1-pc01", "order opened", "WO-2027-0100", "from the station");
  await page.waitForSelector("#audit-new", { state: "visible" });
  assert.deepEqual(await ids(), searched);
  assert.equal(await page.locator("#audit-status").textContent(), "共 8 条 · 8 rows");
  // Asked for, the search's first page with the new row; the mark gone.
  await page.click("#audit-new");
  await page.waitForFunction(() => document.getElementById("audit-status").textContent.startsWith("共 9 条"));
  assert.equal(await topId(), before + 2);
  assert.equal(await page.locator("#audit-new").isVisible(), false);
  assert.equal(await form.locator('input[name="actor"]').inputValue(), "line1-pc01");

  // A later page of the whole trail: its rows stay, marked.
  await form.locator('input[name="actor"]').fill("");
  await form.locator('select[name="page_size"]').selectOption("25");
  await form.locator('button[type="submit"]').click();
  await page.waitForFunction((id) => document.querySelector("#audit-table tbody tr")?.dataset.id === String(id) &&
    document.getElementById("audit-page-info").textContent.startsWith("第 1 "), before + 2);
  await page.click("#audit-next");
  await page.waitForFunction(() => document.getElementById("audit-page-info").textContent.startsWith("第 2 "));
  const later = await ids();
  line.act("line1-pc02", "order closed", "WO-2027-0100");
  await page.waitForSelector("#audit-new", { state: "visible" });
  assert.deepEqual(await ids(), later);
  assert.match(await page.locator("#audit-page-info").textContent(), /^第 2 /);
  assert.equal(await page.evaluate(() => window.notReloaded), true);
});
