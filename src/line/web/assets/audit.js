// The line's audit trail on the supervisor's page: its rows from /api/audit, newest first,
// searched and paged, and the same search as a CSV file from /api/audit.csv. Read-only;
// everything from the network is shown as text (textContent), never as markup: an actor, act,
// subject or detail may come from any station.
"use strict";

(() => {
  const cell = (cls, text) => {
    const td = document.createElement("td");
    td.className = cls;
    td.textContent = text;
    return td;
  };
  const rowOf = (r) => {
    const tr = document.createElement("tr");
    tr.dataset.id = String(r.id);
    const sha = cell("sha", r.row_sha256.slice(0, 12) + "…");
    sha.title = r.row_sha256 + "\n上一行 Previous: " + r.previous_sha256;
    tr.append(cell("num id", String(r.id)), cell("time", window.qn708LocalTime(r.at)), cell("actor", r.actor),
      cell("act", r.act), cell("subject", r.subject), cell("detail", r.detail), sha);
    return tr;
  };
  window.qn708PagedSearch({
    form: "audit-search", table: "audit-table", name: "audit", path: "/api/audit", list: "rows", unit: "rows",
    row: rowOf,
  });
})();
