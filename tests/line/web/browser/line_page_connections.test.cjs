// The page of a real qn708-line held down as a careless or hostile client would try: 300
// connections from one address, each holding half a request. The client's own limit refuses
// the rest at once (503), another client address is still answered, and the refusals are
// counted where a person finds them (/api/connections and the server's log).
//   node line_page_connections.test.cjs --line QN708_LINE --postgres test_postgres.sh
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const net = require("node:net");
const { Line, option } = require("./line_fixture.cjs");

const FLOOD = 300;
let line;
let serverLog = "";

// Waits for `condition` (checked every 20 ms) for at most `ms`.
const until = async (condition, ms, what) => {
  const deadline = Date.now() + ms;
  while (!condition()) {
    assert.ok(Date.now() < deadline, what);
    await new Promise((r) => setTimeout(r, 20));
  }
};

// A GET from `localAddress` (a loopback address of its own), its status and body.
const get = (target, localAddress) =>
  new Promise((resolve, reject) => {
    const request = http.request({
      host: "127.0.0.1", port: line.httpPort, path: target, localAddress, agent: false,
      headers: { Host: `127.0.0.1:${line.httpPort}` }, timeout: 5000,
    }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => resolve({ status: response.statusCode, body }));
    });
    request.on("timeout", () => request.destroy(new Error(`${target} from ${localAddress}: no answer in 5 s`)));
    request.on("error", reject);
    request.end();
  });

before(async () => {
  line = await new Line({ line: option("line"), postgres: option("postgres") }).start();
  line.server.stderr.on("data", (chunk) => (serverLog += chunk));
});

after(async () => {
  if (line) await line.stop();
});

test("300 half-requests from one client leave the page to everyone else", async () => {
  const sockets = [];
  const refused = new Set();
  const ended = new Set();
  for (let i = 0; i < FLOOD; i++) {
    const socket = net.connect({ host: "127.0.0.1", port: line.httpPort, localAddress: "127.0.0.1" });
    let received = "";
    socket.setEncoding("utf8");
    socket.on("connect", () => socket.write(`GET /api/line HTTP/1.1\r\nHost: 127.0.0.1:${line.httpPort}\r\nX-Half: `));
    socket.on("data", (chunk) => {
      received += chunk;
      if (received.startsWith("HTTP/1.1 503 ")) refused.add(i);
    });
    socket.on("close", () => ended.add(i));
    socket.on("error", () => {});
    sockets.push(socket);
  }
  try {
    // All but the client's own few are answered 503 and closed promptly.
    await until(() => refused.size >= FLOOD - 32 && ended.size >= refused.size, 10000,
      `refused ${refused.size}, closed ${ended.size} of ${FLOOD}`);
    const held = FLOOD - ended.size;
    assert.ok(held > 0 && held <= 32, `${held} connections held by one client`);

    // Another client is served meanwhile, and the page says what it refused.
    const other = await get("/api/line", "127.0.0.2");
    assert.equal(other.status, 200, other.body);
    const report = JSON.parse((await get("/api/connections", "127.0.0.3")).body);
    assert.equal(report.per_client, 32);
    assert.ok(report.refused >= FLOOD - 32, JSON.stringify(report));
    assert.equal(report.clients[0].client, "127.0.0.1");
    assert.ok(report.clients[0].refused >= FLOOD - 32);
    // The same client is refused while it holds its limit.
    assert.equal((await get("/api/line", "127.0.0.1")).status, 503);
    await until(() => /refused a connection from 127\.0\.0\.1/.test(serverLog), 5000, "the refusal is not in the server's log");
    assert.equal(serverLog.match(/refused a connection from 127\.0\.0\.1/g).length, 1, "said once, not per connection");
  } finally {
    for (const socket of sockets) socket.destroy();
  }
  // Given back, the client is served again.
  await until(() => ended.size === FLOOD, 5000, "sockets not closed");
  let status = 0;
  for (const deadline = Date.now() + 5000; status !== 200 && Date.now() < deadline;)
    if ((status = (await get("/api/line", "127.0.0.1")).status) !== 200) await new Promise((r) => setTimeout(r, 50));
  assert.equal(status, 200);
});
