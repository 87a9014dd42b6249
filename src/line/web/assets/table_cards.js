// A table that a phone shows as cards (style.css, table.cards): each body cell is labelled with
// its column's header, so a card still says what each figure is.
"use strict";

window.qn708LabelCells = (table) => {
  const labels = [...table.tHead.rows[0].cells].map((th) => th.textContent.trim());
  for (const row of table.tBodies[0].rows) {
    [...row.cells].forEach((cell, column) => {
      if (labels[column]) cell.dataset.label = labels[column];
    });
  }
};
