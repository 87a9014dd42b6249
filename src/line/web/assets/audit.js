// The line's audit trail on the supervisor's page: its rows from /api/audit, newest first,
// searched and paged, and the same search as a CSV file from /api/audit.csv. Read-only;
// everything from the network is shown as text (textContent), never as markup: an actor, act,
// subject or detail may come from any station. Followed live: the server says the trail's
// newest row (app.js passes it on); the first page without a search shows new rows at once,
// while a search or a later page keeps its rows and is marked "有新记录" when the trail has
// new rows it would find.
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

  // The mark beside the section's title: the operator's view stays as it is until they ask.
  const mark = document.createElement("button");
  mark.type = "button";
  mark.id = "audit-new";
  mark.className = "new-mark";
  mark.hidden = true;
  mark.title = "审计记录有新的行：点击查看此查询的第一页 The trail has new rows: show this search's first page";
  const markEn = document.createElement("span");
  markEn.className = "en";
  markEn.textContent = "New entries";
  mark.append("有新记录 ", markEn);
  document.querySelector("section.audit h2").append(" ", mark);

  let told = window.qn708AuditNewest || 0; // the trail's newest row, as the server said it
  let covered = 0; // the newest row the view shown takes into account
  let asking = 0; // `told` when the view shown was asked for
  let probing = false;

  const trail = window.qn708PagedSearch({
    form: "audit-search", table: "audit-table", name: "audit", path: "/api/audit", list: "rows", unit: "rows",
    row: rowOf,
    asking: () => { asking = told; },
    shown: (body) => {
      covered = Math.max(asking, ...body.rows.map((r) => r.id));
      mark.hidden = true;
      follow();
    },
  });
  mark.addEventListener("click", () => trail.first());

  // The newest rows on the first page without a search; elsewhere only whether the view's
  // search now finds more than it shows.
  const follow = async () => {
    if (told <= covered || probing) return;
    const view = trail.view();
    if (view.page === 1 && view.query === "") {
      trail.refresh();
      return;
    }
    probing = true;
    const target = told;
    try {
      const params = new URLSearchParams(view.query);
      params.set("page", "1");
      params.set("page_size", "1");
      const response = await fetch("/api/audit?" + params.toString());
      const body = await response.json();
      if (trail.view() === view) {
        // A search the server refuses finds nothing new either.
        covered = Math.max(covered, target);
        if (response.ok && body.total > view.total) mark.hidden = false;
      }
    } catch (error) {
      return; // the next row the server tells of asks again
    } finally {
      probing = false;
    }
    if (told > target) follow();
  };
  document.addEventListener("qn708-audit-newest", (e) => {
    told = e.detail;
    follow();
  });
})();
