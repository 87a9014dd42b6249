// The shift's chart, drawn as SVG: boards per hour as bars (passed and failed stacked, left
// axis) and each station's yield per hour as lines (right axis), the whole line's dashed.
"use strict";

window.qn708Chart = (() => {
  const NS = "http://www.w3.org/2000/svg";
  const DESK_WIDTH = 960, H = 300, left = 48, right = 52, top = 24, bottom = 56;
  // A narrow box (a phone) gets the chart drawn at its own width, its text at its own size; a
  // wider one the desk's drawing scaled to it.
  const widthOf = (container) => {
    const width = container.clientWidth;
    return width > 0 && width < DESK_WIDTH ? Math.max(280, width) : DESK_WIDTH;
  };
  const palette = ["#1f77b4", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2",
    "#7f7f7f", "#bcbd22", "#2ca02c", "#d62728"];

  const node = (tag, attrs, text) => {
    const e = document.createElementNS(NS, tag);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const pad = (n) => String(n).padStart(2, "0");
  // "YYYY-MM-DD HH:MM" of the stations' clock, one per hour from `from`.
  const hoursFrom = (from, count) => {
    const [date, time] = from.split(" ");
    const [y, m, d] = date.split("-").map(Number);
    const start = new Date(y, m - 1, d, Number(time.split(":")[0]));
    const hours = [];
    for (let i = 0; i < count; i++) {
      const t = new Date(start.getTime());
      t.setHours(start.getHours() + i);
      hours.push(t.getFullYear() + "-" + pad(t.getMonth() + 1) + "-" + pad(t.getDate()) + " " + pad(t.getHours()) + ":00");
    }
    return hours;
  };
  // The boards axis: the smallest round step (1, 2 or 5 times a power of ten, never below one
  // board) that reaches the busiest hour in at most five gridlines above zero, and a top that is
  // a whole number of steps, so every label is exactly its gridline's value.
  const boardsAxis = (n) => {
    for (let power = 1; ; power *= 10) {
      for (const f of [1, 2, 5]) {
        const step = f * power, intervals = Math.max(1, Math.ceil(n / step));
        if (intervals <= 5) return { step, intervals, top: step * intervals };
      }
    }
  };

  const draw = (container, stats) => {
    const W = widthOf(container);
    const hours = hoursFrom(stats.from, stats.hours);
    const index = new Map(hours.map((h, i) => [h, i]));
    const passed = new Array(hours.length).fill(0);
    const failed = new Array(hours.length).fill(0);
    const stations = new Map(); // station -> [{passed, failed} per hour]
    for (const row of stats.per_hour) {
      const i = index.get(row.hour);
      if (i === undefined) continue;
      passed[i] += row.passed;
      failed[i] += row.failed;
      if (!stations.has(row.station)) stations.set(row.station, hours.map(() => null));
      stations.get(row.station)[i] = row;
    }
    const axis = boardsAxis(Math.max(0, ...hours.map((_, i) => passed[i] + failed[i])));
    const maxBoards = axis.top;
    const plotW = W - left - right, plotH = H - top - bottom;
    const slot = plotW / hours.length;
    const x = (i) => left + slot * i + slot / 2;
    const yBoards = (n) => top + plotH - (n / maxBoards) * plotH;
    const yYield = (p) => top + plotH - (p / 100) * plotH;

    const svg = node("svg", { viewBox: `0 0 ${W} ${H}`, role: "img" });
    svg.append(node("title", {}, "每小时板数与良率 Boards per hour and yield"));
    // Gridlines at the boards axis's steps; the yield axis has its own ticks at quarters.
    for (let k = 0; k <= axis.intervals; k++) {
      const y = yBoards(k * axis.step);
      svg.append(node("line", { x1: left, x2: W - right, y1: y, y2: y, class: "axis grid" }));
      svg.append(node("text", { x: left - 6, y: y + 4, "text-anchor": "end", class: "boards" }, String(k * axis.step)));
    }
    for (let p = 0; p <= 100; p += 25) {
      const y = yYield(p);
      svg.append(node("line", { x1: W - right, x2: W - right + 4, y1: y, y2: y, class: "axis" }));
      svg.append(node("text", { x: W - right + 6, y: y + 4 }, p + "%"));
    }
    svg.append(node("text", { x: 4, y: 11 }, "板/小时 boards/h"));
    svg.append(node("text", { x: W - 4, y: 11, "text-anchor": "end" }, "良率 yield"));
    // Bars.
    const barW = Math.max(2, slot * 0.6);
    hours.forEach((h, i) => {
      const bx = x(i) - barW / 2;
      if (passed[i]) svg.append(node("rect", { x: bx, y: yBoards(passed[i]), width: barW, height: yBoards(0) - yBoards(passed[i]), class: "passed" }, undefined));
      if (failed[i]) svg.append(node("rect", { x: bx, y: yBoards(passed[i] + failed[i]), width: barW, height: yBoards(passed[i]) - yBoards(passed[i] + failed[i]), class: "failed" }));
      const every = Math.ceil(hours.length / Math.min(12, Math.floor(plotW / 44)));
      if (i % every === 0) svg.append(node("text", { x: x(i), y: top + plotH + 14, "text-anchor": "middle" }, h.slice(11)));
    });
    // Yield lines: one per station, and the line's.
    const polyline = (values, cls, colour, label) => {
      let path = "";
      values.forEach((v, i) => {
        if (v === null) return;
        path += (path && values[i - 1] !== null ? " L" : " M") + x(i).toFixed(1) + " " + yYield(v).toFixed(1);
      });
      if (!path) return;
      const p = node("path", { d: path.trim(), class: cls, stroke: colour });
      p.append(node("title", {}, label));
      svg.append(p);
      values.forEach((v, i) => {
        if (v !== null) svg.append(node("circle", { cx: x(i), cy: yYield(v), r: 2.5, fill: colour }));
      });
    };
    const yieldOf = (p, f) => (p + f ? (100 * p) / (p + f) : null);
    const names = [...stations.keys()].sort((a, b) => a.localeCompare(b, "en", { numeric: true }));
    names.forEach((name, k) => {
      const rows = stations.get(name);
      polyline(rows.map((r) => (r ? yieldOf(r.passed, r.failed) : null)), "yield", palette[k % palette.length], name);
    });
    polyline(hours.map((_, i) => yieldOf(passed[i], failed[i])), "yield line-total", "#1d2733", "全线 Line");
    // Legend.
    let lx = left, ly = H - 22;
    const legend = (swatch, label) => {
      const width = 18 + label.length * 6.6;
      if (lx + width > W - right) { lx = left; ly += 16; }
      svg.append(swatch(lx, ly));
      svg.append(node("text", { x: lx + 14, y: ly + 4 }, label));
      lx += width + 10;
    };
    legend((x0, y0) => node("rect", { x: x0, y: y0 - 5, width: 10, height: 10, class: "passed" }), "合格 Passed");
    legend((x0, y0) => node("rect", { x: x0, y: y0 - 5, width: 10, height: 10, class: "failed" }), "失败 Failed");
    legend((x0, y0) => node("line", { x1: x0, x2: x0 + 10, y1: y0, y2: y0, stroke: "#1d2733", "stroke-width": 2.6, "stroke-dasharray": "4 2" }), "良率 全线 Line yield");
    names.forEach((name, k) => {
      const colour = palette[k % palette.length];
      legend((x0, y0) => node("line", { x1: x0, x2: x0 + 10, y1: y0, y2: y0, stroke: colour, "stroke-width": 2 }), name);
    });
    // A narrow chart's legend may take more rows than the room below the axis.
    svg.setAttribute("viewBox", `0 0 ${W} ${Math.max(H, ly + 12)}`);
    container.replaceChildren(svg);
  };

  return { draw };
})();
