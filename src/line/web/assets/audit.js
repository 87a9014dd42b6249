// The line's audit trail on the supervisor's page: its rows from /api/audit, newest first,
// searched and paged, and the same search as a CSV file from /api/audit.csv. Read-only;
// everything from the network is shown as text (textContent), never as markup.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const cell = (cls, text) => {
    const td = document.createElement("td");
    td.className = cls;
    td.textContent = text;
    return td;
  };
  const localTimeText = (iso) => {
    const d = new Date(iso);
    if (Number.isNaN(d.getTime())) return iso;
    const pad = (n) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
      `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  };

  const form = $("audit-search");
  const status = $("audit-status");
  const tbody = document.querySelector("#audit-table tbody");
  let page = 1;
  let pages = 1;

  const formQuery = () => {
    const params = new URLSearchParams();
    for (const [name, value] of new FormData(form)) {
      if (name !== "page_size" && value.trim() !== "") params.set(name, value.trim());
    }
    return params;
  };
  const updateCsvLink = () => {
    const q = formQuery().toString();
    $("audit-csv").href = "/api/audit.csv" + (q ? "?" + q : "");
  };
  const showPager = (shown) => {
    $("audit-page-info").textContent = shown ? `第 ${page} / ${pages} 页 · Page ${page} of ${pages}` : "";
    $("audit-prev").disabled = !shown || page <= 1;
    $("audit-next").disabled = !shown || page >= pages;
  };
  const rowOf = (r) => {
    const tr = document.createElement("tr");
    tr.dataset.id = String(r.id);
    const sha = cell("sha", r.row_sha256.slice(0, 12) + "…");
    sha.title = r.row_sha256 + "\n上一行 Previous: " + r.previous_sha256;
    tr.append(cell("num id", String(r.id)), cell("time", localTimeText(r.at)), cell("actor", r.actor),
      cell("act", r.act), cell("subject", r.subject), cell("detail", r.detail), sha);
    return tr;
  };

  const search = async () => {
    const params = formQuery();
    params.set("page", String(page));
    params.set("page_size", form.elements.page_size.value);
    updateCsvLink();
    status.classList.remove("error");
    status.textContent = "查询中 Searching…";
    try {
      const response = await fetch("/api/audit?" + params.toString());
      const body = await response.json();
      if (!response.ok) throw new Error(body.error || response.statusText);
      tbody.replaceChildren(...body.rows.map(rowOf));
      pages = Math.max(1, Math.ceil(body.total / body.page_size));
      status.textContent = "共 " + body.total + " 条 · " + body.total + " rows";
      showPager(true);
    } catch (error) {
      // No rows of an earlier search stand under the refusal as if they were its answer.
      tbody.replaceChildren();
      pages = 1;
      showPager(false);
      status.textContent = "查询无效 Search refused: " + error.message;
      status.classList.add("error");
    }
  };
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    page = 1;
    search();
  });
  form.addEventListener("input", updateCsvLink);
  $("audit-prev").addEventListener("click", () => { if (page > 1) { page--; search(); } });
  $("audit-next").addEventListener("click", () => { if (page < pages) { page++; search(); } });
  search();
})();
