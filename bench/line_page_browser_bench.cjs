// The line page in headless Chromium under a full line (line_page_bench --serve): frames
// per second, tile updates the page applies per second, and the page's main-thread time.
//   NODE_PATH=build/default/browser-tests/node_modules \
//     node bench/line_page_browser_bench.cjs build/default/bench/line_page_bench [seconds]
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const USAGE = "usage: line_page_browser_bench.cjs LINE_PAGE_BENCH [SECONDS] [--stations N] [--ports N] [--rate N]";
// As the benches' own command lines: --help (status 0), a bad value named (status 2).
const refuse = (why) => {
  console.error("line_page_browser_bench: " + why + "\n" + USAGE);
  process.exit(2);
};
if (process.argv.includes("--help") || process.argv.includes("-h")) {
  console.log(USAGE);
  process.exit(0);
}
if (!process.argv[2]) refuse("LINE_PAGE_BENCH needs the path of line_page_bench");
if (process.argv[3] !== undefined && !(Number(process.argv[3]) > 0))
  refuse(`SECONDS needs a number above 0, not '${process.argv[3]}'`);

(async () => {
  const { chromium } = require("playwright-core");
  const bench = process.argv[2];
  const seconds = Number(process.argv[3] || 10);
  const extra = process.argv.slice(4); // passed on: --stations N --ports N --rate N
  const setting = (name, fallback) => (extra.includes(name) ? Number(extra[extra.indexOf(name) + 1]) : fallback);
  const tiles = setting("--stations", 50) * setting("--ports", 32);
  const server = spawn(bench, ["--serve", "3600", ...extra], { stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  // Before it serves: line_page_bench refuses a bad option itself (status 2), saying which.
  const endedEarly = (code) => process.exit(code || 1);
  server.once("exit", endedEarly);
  const port = await new Promise((resolve) => {
    server.stdout.on("data", (chunk) => {
      output += chunk;
      const match = output.match(/^http (\d+)$/m);
      if (match) {
        server.off("exit", endedEarly);
        resolve(Number(match[1]));
      }
    });
  });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qn708-chromium."));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    viewport: { width: 1920, height: 1080 },
  });
  const page = context.pages()[0] || (await context.newPage());
  // Counts what the page's event stream delivers, by kind.
  await page.addInitScript(() => {
    window.qn708Events = { snapshot: 0, change: 0, ports: 0 };
    const Original = window.EventSource;
    window.EventSource = function (url) {
      const source = new Original(url);
      source.addEventListener("snapshot", () => window.qn708Events.snapshot++);
      source.addEventListener("change", (e) => {
        window.qn708Events.change++;
        window.qn708Events.ports += JSON.parse(e.data).ports.length;
      });
      return source;
    };
  });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction((n) => document.querySelectorAll(".tile").length >= n, tiles, { timeout: 20000 });
  await page.waitForTimeout(2000);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async (name) => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === name).value;
  // The server's CPU (it feeds the line too) from its utime + stime, in clock ticks.
  const serverCpu = () => {
    const fields = fs.readFileSync(`/proc/${server.pid}/stat`, "utf8").split(") ")[1].split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;
  };
  const cpu0 = serverCpu();
  const task0 = await metric("TaskDuration");
  const result = await page.evaluate((ms) => new Promise((resolve) => {
    let frames = 0, tiles = 0;
    const events0 = { ...window.qn708Events };
    const observer = new MutationObserver((records) => { tiles += records.length; });
    for (const text of document.querySelectorAll(".tile .text")) observer.observe(text, { childList: true, characterData: true, subtree: true });
    const frame = () => { frames++; requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    setTimeout(() => { observer.disconnect(); resolve({ frames, tiles, snapshots: window.qn708Events.snapshot - events0.snapshot, batches: window.qn708Events.change - events0.change, ports: window.qn708Events.ports - events0.ports }); }, ms);
  }), seconds * 1000);
  const busy = (await metric("TaskDuration")) - task0;
  const cpu = serverCpu() - cpu0;
  console.log(`browser: ${(result.batches / seconds).toFixed(1)} change events/s with ${(result.ports / seconds).toFixed(0)} port states/s received, ${result.snapshots} snapshots (reconnects); ${(result.frames / seconds).toFixed(1)} frames/s, ${(result.tiles / seconds).toFixed(0)} tile updates/s applied, main thread busy ${(100 * busy / seconds).toFixed(1)} %; server and feeder ${(100 * cpu / seconds).toFixed(1)} % of one core; over ${seconds} s`);
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
  server.kill("SIGTERM");
})();
