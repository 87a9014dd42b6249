// A real line for the page's tests and benchmark: PostgreSQL (test_postgres.sh), mosquitto
// on a free loopback port, the line server qn708-line with its page, and stations played by mosquitto_pub / mosquitto_sub publishing
// the messages of docs/line.md.
"use strict";

const { spawn, execFileSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

// Resolves with the first line of `child`'s standard output matching `pattern`.
const waitForLine = (child, pattern, what, streamName = "stdout") =>
  new Promise((resolve, reject) => {
    const stream = child[streamName];
    let buffer = "";
    const onData = (chunk) => {
      buffer += chunk;
      const lines = buffer.split("\n");
      buffer = lines.pop();
      for (const line of lines) {
        const match = line.match(pattern);
        if (match) {
          stream.off("data", onData);
          resolve(match);
          return;
        }
      }
    };
    stream.setEncoding("utf8");
    stream.on("data", onData);
    child.once("exit", (code) => reject(new Error(`${what} ended (${code}) before it was ready`)));
  });

const portLevel = (port) => port.replace(/[%/+#]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0"));

const envelope = (station, name, body) =>
  JSON.stringify({
    MessageName: name,
    Version: "1.7",
    TimeStamp: new Date().toISOString(),
    UniqueID: crypto.randomUUID(),
    Source: "qn708/" + station,
    Target: null,
    RequestID: null,
    MessageBody: body,
  });

class Line {
  constructor({ line, postgres, token }) {
    this.linePath = line;
    this.postgresScript = postgres;
    this.token = token || "";
    this.children = [];
  }

  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "qn708-line-page."));
    const pgPort = await freePort();
    const [pgDir, pgUser] = execFileSync("bash", [this.postgresScript, "start", String(pgPort)], { encoding: "utf8" }).trim().split(" ");
    this.pgDir = pgDir;
    this.conninfo = `host=127.0.0.1 port=${pgPort} user=${pgUser} dbname=postgres`;
    this.databaseUri = `postgresql://${pgUser}@127.0.0.1:${pgPort}/postgres`;

    this.mqttPort = await freePort();
    const conf = path.join(this.dir, "mosquitto.conf");
    fs.writeFileSync(conf, `listener ${this.mqttPort} 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stderr\nlog_type error\n`);
    this.broker = this.spawn("mosquitto", ["-c", conf]);
    await this.waitForBroker();

    // The real line server: it makes its schema, subscribes and serves the page.
    this.httpPort = await freePort();
    this.server = this.spawn(this.linePath, [
      "--broker", `mqtt://127.0.0.1:${this.mqttPort}`,
      "--database", this.databaseUri,
      "--http", `127.0.0.1:${this.httpPort}`,
    ], {
      env: { ...process.env, QN708_LINE_TOKEN: this.token },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.server.stderr.setEncoding("utf8");
    this.server.stderr.on("data", (chunk) => process.stderr.write(chunk));
    const subscribed = waitForLine(this.server, /subscribed to the line's topics/, "qn708-line", "stderr");
    await waitForLine(this.server, /connected to the database/, "qn708-line", "stderr");
    const ready = subscribed;
    this.url = `http://127.0.0.1:${this.httpPort}`;
    await ready;
    return this;
  }

  // Runs SQL as the database's owner through psql; `vars` become psql variables (:'name').
  sql(text, vars = {}) {
    const args = [this.conninfo, "-q", "-v", "ON_ERROR_STOP=1"];
    for (const [name, value] of Object.entries(vars)) args.push("-v", `${name}=${value}`);
    return execFileSync("psql", args, { input: text + "\n", encoding: "utf8" });
  }

  // An act at the audit trail's end, chained to the row before as the line chains them (the
  // page shows the chain, it does not check it).
  audit(actor, act, subject, detail) {
    this.sql(`
      INSERT INTO audit_trail
        SELECT id, now(), :'actor', :'act', :'subject', :'detail', previous,
               encode(sha256(convert_to(id || previous || :'subject', 'UTF8')), 'hex')
        FROM (SELECT coalesce(max(id), 0) + 1 AS id,
                     coalesce((SELECT row_sha256 FROM audit_trail ORDER BY id DESC LIMIT 1),
                              repeat('0', 64)) AS previous FROM audit_trail) n;`,
      { actor, act, subject, detail });
  }

  // An order as qn708-line --release keeps it (its image `sha`), with its "order released" act.
  release(number, target, engineer, sha) {
    this.sql(`
      INSERT INTO released_orders (order_number, order_text, signing_key, image, image_sha256, target)
        VALUES (:'number', '{}', 'engineer key', '\\x00', :'sha', :'target'::int);`,
      { number, target: String(target), sha });
    this.audit(engineer, "order released", number, "target " + target);
  }

  // qn708-line's one-shot commands on this line's database (--revoke N, --close N, ...).
  command(...args) {
    return execFileSync(this.linePath, ["--database", this.databaseUri, ...args], { encoding: "utf8" });
  }

  spawn(command, args, options = {}) {
    const child = spawn(command, args, { stdio: ["pipe", "pipe", "inherit"], ...options });
    this.children.push(child);
    return child;
  }

  async waitForBroker() {
    for (let i = 0; i < 100; i++) {
      const open = await new Promise((resolve) => {
        const socket = net.connect(this.mqttPort, "127.0.0.1", () => { socket.end(); resolve(true); });
        socket.on("error", () => resolve(false));
      });
      if (open) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error("mosquitto did not start");
  }

  publish(topic, payload, { retain = false, qos = 0 } = {}) {
    const args = ["-h", "127.0.0.1", "-p", String(this.mqttPort), "-t", topic, "-q", String(qos)];
    if (payload === "") args.push("-n");
    else args.push("-m", payload);
    if (retain) args.push("-r");
    execFileSync("mosquitto_pub", args);
  }

  // Messages on several topics through one connection per topic (mosquitto_pub -l).
  publishMany(topic, payloads, { qos = 0 } = {}) {
    execFileSync("mosquitto_pub", ["-h", "127.0.0.1", "-p", String(this.mqttPort), "-t", topic, "-q", String(qos), "-l"], {
      input: payloads.join("\n") + "\n",
    });
  }

  online(station, program = "qn708-tool", version = "v1.0.2_20210924") {
    this.publish(`qn708/line/${station}/presence`, envelope(station, "CFX.ResourcePerformance.StationOnline", { Station: station, Program: program, Version: version }), { retain: true, qos: 1 });
  }

  // A station's connection with its last will (StationOffline), as a station keeps one; the
  // returned child is the station: killing it makes the broker publish the will.
  connectWithWill(station, program = "qn708-flash") {
    const will = envelope(station, "CFX.ResourcePerformance.StationOffline", { Station: station, Program: program, Version: "v1.0.2_20210924" });
    const child = this.spawn("mosquitto_sub", [
      "-h", "127.0.0.1", "-p", String(this.mqttPort), "-i", "station-" + station, "-k", "5",
      "-t", `qn708/line/${station}/nothing`,
      "--will-topic", `qn708/line/${station}/presence`, "--will-payload", will, "--will-qos", "1", "--will-retain",
    ]);
    return child;
  }

  static portState(station, p) {
    return envelope(station, "CFX.ResourcePerformance.StationStateChanged", {
      Port: p.port, Slot: p.slot || "", State: p.state, Percent: p.percent || 0,
      Failure: p.failure || "", FailingPhase: p.failingPhase || "",
      Text: p.text || "", Colour: p.colour || "", Programmed: p.programmed || 0, Failed: p.failed || 0,
    });
  }

  portState(station, p) {
    this.publish(`qn708/line/${station}/ports/${portLevel(p.port)}`, Line.portState(station, p), { retain: true });
  }

  static record(station, r) {
    const id = r.record_id || crypto.randomUUID();
    // A record of an order may say the order's target; none without one.
    const target = r.order_target ? { OrderTarget: r.order_target } : {};
    return envelope(station, "CFX.Production.WorkCompleted", {
      ...target,
      TransactionID: id,
      Result: r.result === "ok" ? "Completed" : r.result === "stopped" ? "Aborted" : "Failed",
      Record: {
        record_id: id, time: r.time, port: r.port, image: r.image || "/srv/fw/vlt_app.fls",
        image_size: r.image_size || 1048576, image_sha256: r.image_sha256, rate: "2000000", erase: true,
        result: r.result, failing_phase: r.failing_phase || "", seconds: r.seconds || 6.2,
        nak_count: r.nak_count || 0, slot: r.slot || "", order: r.order || "",
        ...(r.unit_data === undefined ? {} : { unit_data: r.unit_data }),
      },
    });
  }

  // A station's request for a block of an order's board indices, naming the order's image.
  unitBlockRequest(station, { order, fingerprint, capacity = 65536, count = 32, image }) {
    this.publish(`qn708/line/${station}/units`, envelope(station, "QN708.Line.UnitBlockRequest", {
      RequestID: crypto.randomUUID(), Order: order, Fingerprint: fingerprint, Capacity: capacity, Count: count,
      ...(image ? { ImageSHA256: image } : {}),
    }), { qos: 1 });
  }

  // An act of the station for the line's audit trail, as a station sends it.
  act(station, act, subject, detail = "") {
    this.publish(`qn708/line/${station}/acts`, envelope(station, "QN708.Line.StationAct", {
      ActID: crypto.randomUUID(), Act: act, Subject: subject, Detail: detail,
      Time: new Date().toISOString(), Program: "qn708-flash",
    }), { qos: 1 });
  }

  records(station, records) {
    this.publishMany(`qn708/line/${station}/records`, records.map((r) => Line.record(station, r)), { qos: 1 });
  }

  async stop() {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await exited;
      }
    }
    if (this.pgDir) execFileSync("bash", [this.postgresScript, "stop", this.pgDir]);
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Local time as the stations write it: "YYYY-MM-DD HH:MM:SS".
const localTime = (date) => {
  const pad = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
};

// A test's own option from its command line ("--name value").
const option = (name) => {
  const i = process.argv.indexOf("--" + name);
  return i > 0 ? process.argv[i + 1] : undefined;
};

// Debian's chromium as the tests drive it: headless, without its own network traffic.
const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

module.exports = { Line, freePort, localTime, portLevel, option, CHROMIUM_ARGS };
