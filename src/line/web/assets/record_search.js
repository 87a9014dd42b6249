// The record search on the supervisor's page: the boards' records from /api/records, newest
// first, searched and paged, and the same search as a CSV file from /api/records.csv.
// Everything from the network is shown as text (textContent), never as markup.
"use strict";

(() => {
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const columns = [
    ["time", "时间 Time"], ["station", "工位 Station"], ["port", "端口 Port"], ["slot", "槽位 Slot"],
    ["result", "结果 Result"], ["failing_phase", "失败阶段 Phase"], ["image", "镜像 Image"],
    ["image_sha256", "发送的 SHA-256 Bytes sent"], ["image_size", "大小 Size"], ["rate", "速率 Rate"],
    ["erase", "擦除 Erase"], ["seconds", "秒 Seconds"], ["nak_count", "NAK"],
    ["order", "工单 Order"], ["unit_data", "板数据 Board data"], ["record_id", "记录 Record"],
    ["received_at", "入库 Stored (UTC)"],
  ];
  const headRow = document.querySelector("#results thead tr");
  for (const [, label] of columns) headRow.append(el("th", null, label));

  const recordRow = (record) => {
    const tr = el("tr", "r-" + String(record.result).replace(/ /g, "-"));
    for (const [name] of columns) {
      let value = record[name];
      if (name === "erase") value = value ? "1" : "0";
      const td = el("td", name === "image_sha256" ? "sha" : name, value === null ? "" : String(value));
      if (name === "image_sha256" && value) {
        td.textContent = value.slice(0, 16) + "…";
        td.title = value;
      }
      tr.append(td);
    }
    return tr;
  };
  window.qn708PagedSearch({
    form: "search", table: "results", name: "records", path: "/api/records", list: "records", unit: "records",
    row: recordRow,
  });
})();
