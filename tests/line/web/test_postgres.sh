#!/usr/bin/env bash
# A throw-away PostgreSQL for the line page's tests, on 127.0.0.1; the line server's own
# migrations make its tables.
#   test_postgres.sh start PORT   prints the instance's directory and its login (trust)
#   test_postgres.sh stop DIR
# PostgreSQL refuses to run as root: as root, the server runs as the unprivileged system
# user qn708-test (created here when missing).
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
user=qn708-test
here="$(cd "$(dirname "$0")" && pwd)"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id -u "$user" >/dev/null 2>&1; then
    # Two tests may get here at once: the loser's useradd fails, the user exists all the same.
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>/dev/null || id -u "$user" >/dev/null
  fi
  as_user=(runuser -u "$user" --)
else
  user="$(id -un)"
fi

case "${1:-}" in
  start)
    port="${2:?port}"
    dir="$(mktemp -d "${TMPDIR:-/tmp}/qn708-pg.XXXXXX")"
    chmod 755 "$dir"
    [ ${#as_user[@]} -eq 0 ] || chown "$user" "$dir"
    "${as_user[@]}" "$bin/initdb" -D "$dir/data" -U "$user" -A trust -E UTF8 --locale=C --no-sync \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    "${as_user[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null \
      || { cat "$dir/server.log" >&2; exit 1; }
    echo "$dir $user"
    ;;
  stop)
    dir="${2:?dir}"
    case "$dir" in "${TMPDIR:-/tmp}"/qn708-pg.*) ;; *) echo "not a test instance: $dir" >&2; exit 2 ;; esac
    "${as_user[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *)
    echo "usage: test_postgres.sh start PORT | stop DIR" >&2
    exit 2
    ;;
esac
