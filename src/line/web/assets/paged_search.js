// A search of the rows the line keeps, on the supervisor's page: the form's fields make the
// query, its answer shows a page at a time in the section's table with a pager below, and the
// export link downloads the same search as a CSV file. The record search and the audit trail
// are both one. Everything from the network is shown as text (textContent), never as markup.
"use strict";

window.qn708PagedSearch = (() => {
  const el = (tag, attributes, zh, en) => {
    const e = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) e.setAttribute(name, value);
    if (zh !== undefined) e.append(zh);
    if (en !== undefined) e.append(el("span", { class: "en" }, en));
    return e;
  };
  const PAGE_SIZES = ["25", "50", "100", "500"];
  const DEFAULT_PAGE_SIZE = "50";

  // The parts every search has, made once here: the page size, the search button and the
  // export link at the form's end, the status below the form, the pager below the table.
  const addParts = (form, table, name, csvPath) => {
    const pageSize = el("select", { name: "page_size" });
    for (const size of PAGE_SIZES) {
      const option = el("option", {}, size);
      option.selected = size === DEFAULT_PAGE_SIZE;
      pageSize.append(option);
    }
    const sizeLabel = el("label", {}, "每页 ", "Per page");
    sizeLabel.append(" ", pageSize);
    const csv = el("a", { id: name + "-csv", class: "button", href: csvPath, download: "" }, "导出 CSV ", "Export");
    form.append(sizeLabel, el("button", { type: "submit" }, "查询 ", "Search"), csv);
    const status = el("p", { id: name + "-status", class: "status" });
    form.after(status);
    const prev = el("button", { type: "button", id: name + "-prev" }, "‹ 上一页 ", "Prev");
    const next = el("button", { type: "button", id: name + "-next" }, "下一页 ", "Next");
    next.append(" ›");
    const pageInfo = el("span", { id: name + "-page-info" });
    const pager = el("nav", { class: "pager" });
    pager.append(prev, pageInfo, next);
    (table.closest(".table-wrap") || table).after(pager);
    return { csv, status, prev, next, pageInfo };
  };

  // form, table: the ids of the section's form (its own fields) and table (its head);
  // name: the section's word, the start of its parts' ids; path: the rows' route, path.csv
  // their export; list: the answer's field holding the rows; unit: what a row is, in English;
  // row: one row of the answer as a table row; asking (optional): called as a search is sent;
  // shown (optional): called with the answer once its rows are shown.
  // Gives view() (what the table shows: its page, the search's query text, the rows found),
  // refresh() (the same view asked again, without "Searching…") and first() (its first page).
  return ({ form: formId, table: tableId, name, path, list, unit, row, asking, shown }) => {
    const form = document.getElementById(formId);
    const table = document.getElementById(tableId);
    const parts = addParts(form, table, name, path + ".csv");
    const tbody = table.tBodies[0] || table.createTBody();
    let page = 1;
    let pages = 1;
    let latest = 0; // only the last search's answer is shown, whichever comes back first
    let view = { page: 1, query: "", total: 0 };

    const formQuery = () => {
      const params = new URLSearchParams();
      for (const [field, value] of new FormData(form)) {
        if (field !== "page_size" && value.trim() !== "") params.set(field, value.trim());
      }
      return params;
    };
    const updateCsvLink = () => {
      const q = formQuery().toString();
      parts.csv.href = path + ".csv" + (q ? "?" + q : "");
    };
    const showPager = (shown) => {
      parts.pageInfo.textContent = shown ? `第 ${page} / ${pages} 页 · Page ${page} of ${pages}` : "";
      parts.prev.disabled = !shown || page <= 1;
      parts.next.disabled = !shown || page >= pages;
    };
    // The form's search by default; `query` another (the one shown, whatever the fields hold
    // now); `quiet` without "Searching…", for the view asked again.
    const search = async ({ query = formQuery().toString(), quiet = false } = {}) => {
      const asked = ++latest;
      const params = new URLSearchParams(query);
      const askedPage = page;
      params.set("page", String(page));
      params.set("page_size", form.elements.page_size.value);
      updateCsvLink();
      if (asking) asking();
      if (!quiet) {
        parts.status.classList.remove("error");
        parts.status.textContent = "查询中 Searching…";
      }
      try {
        const response = await fetch(path + "?" + params.toString());
        const body = await response.json();
        if (asked !== latest) return;
        if (!response.ok) throw new Error(body.error || response.statusText);
        tbody.replaceChildren(...body[list].map(row));
        if (table.classList.contains("cards")) window.qn708LabelCells(table);
        pages = Math.max(1, Math.ceil(body.total / body.page_size));
        parts.status.classList.remove("error");
        parts.status.textContent = `共 ${body.total} 条 · ${body.total} ${unit}`;
        showPager(true);
        view = { page: askedPage, query, total: body.total };
        if (shown) shown(body);
      } catch (error) {
        if (asked !== latest) return;
        // No rows of an earlier search stand under the refusal as if they were its answer.
        tbody.replaceChildren();
        pages = 1;
        showPager(false);
        parts.status.textContent = "查询无效 Search refused: " + error.message;
        parts.status.classList.add("error");
        view = { page: askedPage, query, total: 0 };
      }
    };
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      page = 1;
      search();
    });
    form.addEventListener("input", updateCsvLink);
    parts.prev.addEventListener("click", () => { if (page > 1) { page--; search(); } });
    parts.next.addEventListener("click", () => { if (page < pages) { page++; search(); } });
    search();
    return {
      view: () => view,
      refresh: () => { page = view.page; search({ query: view.query, quiet: true }); },
      first: () => { page = 1; search({ query: view.query }); },
    };
  };
})();
