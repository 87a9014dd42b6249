// A time the server sends (ISO-8601, UTC) as the supervisor reads it: the browser's local time,
// "YYYY-MM-DD HH:MM:SS"; a text that is no time is shown as it came.
"use strict";

window.qn708LocalTime = (iso) => {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
