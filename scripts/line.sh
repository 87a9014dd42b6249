#!/usr/bin/env bash
# A demo line on this machine, in one command: a broker (mosquitto) and a database
# (PostgreSQL) of its own on 127.0.0.1, the line server qn708-line, a demo order signed by a
# demo engineer's key and released on the line, and three stations, each qn708-flash running
# that order in mass production on boards emulated by qn708-bootsim. The line runs on TLS as
# a plant's would: a CA made here with openssl signs the broker's and the database's
# certificates, every program checks them (mqtts://, sslmode=verify-full). Everything lives in
# build/line-demo (build/line-demo-2, ... while another demo runs) and stops on Ctrl-C, when
# this script ends, or when any part of it ends.
#
#   scripts/line.sh            (QN708_DEMO_BOARDS=N: boards per station, default 4;
#                               QN708_DEMO_TARGET=N: the demo order's boards, default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=$top/build/default
stations=(line1-pc01 line1-pc02 line1-pc03)
# A login and a folder for the Qt station too, started by hand (it needs a display).
qt_station=line1-pc04
boards=${QN708_DEMO_BOARDS:-4}
target=${QN708_DEMO_TARGET:-2000}
order_number=WO-DEMO-1
pg_bin=/usr/lib/postgresql/15/bin

# --- One directory per running demo: a second one started beside the first gets its own. ---
# The lock stays held by what this demo started (its processes inherit it), so a directory is
# never taken while any of its parts still runs.
mkdir -p "$top/build"
instance=1
while :; do
  demo=$top/build/line-demo
  [ "$instance" -eq 1 ] || demo=$top/build/line-demo-$instance
  exec 9>"$demo.lock"
  flock -n 9 && break
  exec 9>&-
  instance=$((instance + 1))
done
# Demos side by side look for free ports from different places.
port_offset=$(((instance - 1) * 10))

# Two demos started together build one after the other (ninja does not share a build tree).
exec 8>"$top/build/.line-demo-build.lock"
flock 8
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --target qn708-line qn708-flash qn708-bootsim qn708-station-demo
exec 8>&-

# --- Who runs the broker and the database: PostgreSQL refuses to run as root. ---
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  owner=qn708-demo
  id -u "$owner" >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin "$owner" 2>/dev/null ||
    id -u "$owner" >/dev/null
  as_owner=(setpriv --reuid="$owner" --regid="$owner" --init-groups --)
else
  owner=$(id -un)
fi

# --- Everything started here is stopped on the way out, the last started first. ---
pids=()
running=
declare -A part_name part_log
# Records a part just started in the background: its name and its log.
started() {
  pids+=($!)
  part_name[$!]=$1
  part_log[$!]=$2
}
cleanup() {
  trap - EXIT INT TERM
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    wait "${pids[i]}" 2>/dev/null || true
  done
  echo "Demo line stopped; its logs stay in $demo."
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local port=$(($1 + port_offset))
  while port_in_use "$port"; do port=$((port + 1)); done
  echo "$port"
}
# A fresh random secret; it goes into files with owner-only permissions and into the
# environment of the programs that need it, never onto a command line.
secret() { head -c 18 /dev/urandom | base64 | tr -d '/+='; }
# Says which part of the demo failed and how, with the end of its log, and ends the demo
# (the rest is stopped on the way out).
part_failed() {
  local what=$1 how=$2 log=$3
  {
    echo
    if [ -n "$running" ]; then
      echo "Demo line stopping: $what $how."
    else
      echo "Demo line NOT running: $what $how."
    fi
    if [ -s "$log" ]; then
      echo "The end of its log ($log):"
      tail -n 15 "$log" | sed 's/^/  /'
    else
      echo "Its log $log is empty."
    fi
  } >&2
  exit 1
}
# Waits until the part started as process $1 answers the check "$@" (up to $2 tries, 0.2 s
# apart); fails the demo at once when the process ends.
await_part() {
  local pid=$1 limit=$2 tries=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null ||
      part_failed "${part_name[$pid]}" "ended while starting" "${part_log[$pid]}"
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] ||
      part_failed "${part_name[$pid]}" "did not answer within $((limit / 5)) s" "${part_log[$pid]}"
    sleep 0.2
  done
}

# Whether qn708-bootsim has named the pseudo-terminals of all its boards in its log $1.
boards_up() { [ "$(grep -c '^board [0-9]*: /dev/' "$1")" -ge "$boards" ]; }
# Whether the log $1 has a line matching $2.
logged() { grep -q -- "$2" "$1"; }
# Whether the page answers GET $1 with 200; with station names after it, whether its live
# line shows each of them online.
page_answers() {
  node -e '
    const [page, path, ...online] = process.argv.slice(1);
    fetch(`http://${page}${path}`, { signal: AbortSignal.timeout(3000) })
      .then(async (r) => {
        if (r.status !== 200) process.exit(1);
        const body = await r.json();
        const up = new Set(online.length ? body.stations.filter((s) => s.online).map((s) => s.station) : []);
        process.exit(online.every((s) => up.has(s)) ? 0 : 1);
      })
      .catch(() => process.exit(1));
  ' "$page" "$@"
}

rm -rf "$demo"
mkdir -p "$demo/broker/data" "$demo/pg/sockets" "$demo/stations" "$demo/tls" "$demo/engineer"
chmod 700 "$demo/broker" "$demo/pg" "$demo/tls" "$demo/engineer"
head -c 65536 /dev/urandom >"$demo/firmware.fls"

# --- The demo's own CA: it signs the broker's and the database's certificates, both for
# 127.0.0.1 and localhost; the stations, the line server and libpq trust it alone. ---
ca=$demo/tls/ca.crt
# Writes $demo/tls/$1.crt and its owner-only key, signed by the CA, for this machine's names.
issue_certificate() {
  local name=$1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$name" \
    -keyout "$demo/tls/$name.key" -out "$demo/tls/$name.csr" 2>>"$demo/tls/openssl.log"
  printf 'basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' \
    >"$demo/tls/$name.ext"
  openssl x509 -req -in "$demo/tls/$name.csr" -CA "$ca" -CAkey "$demo/tls/ca.key" \
    -CAcreateserial -days 30 -extfile "$demo/tls/$name.ext" -out "$demo/tls/$name.crt" \
    2>>"$demo/tls/openssl.log"
  chmod 600 "$demo/tls/$name.key"
}
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
    -subj "/CN=qn708 demo line CA" -keyout "$demo/tls/ca.key" -out "$ca" 2>>"$demo/tls/openssl.log" &&
    issue_certificate broker && issue_certificate database
} || part_failed "The demo's CA (openssl)" "failed" "$demo/tls/openssl.log"
chmod 644 "$ca"
# The broker and the database read their keys as the user they run as.
chown "$owner" "$demo/tls/broker.key" "$demo/tls/database.key"
chmod 711 "$demo/tls"

# --- The broker: one login per station, limited to its own topics; the server reads all. ---
mqtt_port=$(free_port 18830)
server_password=$(secret)
declare -A station_password
for station in "${stations[@]}" "$qt_station"; do
  station_password[$station]=$(secret)
done
(
  umask 077
  {
    echo "qn708-line:$server_password"
    for station in "${stations[@]}" "$qt_station"; do
      echo "$station:${station_password[$station]}"
    done
  } >"$demo/broker/passwords"
)
# Hashes the plain passwords in place.
mosquitto_passwd -U "$demo/broker/passwords"
# The shipped access list: each station its own topics, the line server qn708-line the rest.
cp packaging/line/qn708-line.acl "$demo/broker/acl"
cat >"$demo/broker/mosquitto.conf" <<EOF
# Over TLS only, with the shipped identities: each client's id is its login.
listener $mqtt_port 127.0.0.1
cafile $ca
certfile $demo/tls/broker.crt
keyfile $demo/tls/broker.key
tls_version tlsv1.2
use_username_as_clientid true
allow_anonymous false
password_file $demo/broker/passwords
acl_file $demo/broker/acl
# Records wait here for an absent line server, across a restart of the broker too.
persistence true
persistence_location $demo/broker/data/
max_queued_messages 100000
log_dest file $demo/broker/mosquitto.log
EOF
# Its own log, which its standard error joins (what it says before it reads the config).
: >"$demo/broker/mosquitto.log"
chown -R "$owner" "$demo/broker"
"${as_owner[@]}" mosquitto -c "$demo/broker/mosquitto.conf" 2>>"$demo/broker/mosquitto.log" &
started "The broker (mosquitto on 127.0.0.1:$mqtt_port)" "$demo/broker/mosquitto.log"
# "running" comes once its listener is open; a port taken meanwhile ends it instead.
await_part $! 50 logged "$demo/broker/mosquitto.log" ' running$'

# --- The database: a cluster of its own, over TLS; the server's role logs in with a password
# and may make roles, so its schema migration makes the page's read-only role qn708_page. ---
pg_port=$(free_port 15432)
db_password=$(secret)
chown -R "$owner" "$demo/pg"
(umask 077 && secret >"$demo/pg/superuser-password")
chown "$owner" "$demo/pg/superuser-password"
"${as_owner[@]}" "$pg_bin/initdb" -D "$demo/pg/data" -U postgres --auth-local=trust \
  --auth-host=scram-sha-256 --pwfile="$demo/pg/superuser-password" --encoding=UTF8 \
  --locale=C.UTF-8 >"$demo/pg/initdb.log" 2>&1 ||
  part_failed "The database (PostgreSQL's initdb)" "failed" "$demo/pg/initdb.log"
"${as_owner[@]}" "$pg_bin/postgres" -D "$demo/pg/data" -p "$pg_port" -k "$demo/pg/sockets" \
  -c listen_addresses=127.0.0.1 -c ssl=on -c "ssl_cert_file=$demo/tls/database.crt" \
  -c "ssl_key_file=$demo/tls/database.key" >"$demo/pg/postgres.log" 2>&1 &
started "The database (PostgreSQL on 127.0.0.1:$pg_port)" "$demo/pg/postgres.log"
await_part $! 150 "$pg_bin/pg_isready" -q -h "$demo/pg/sockets" -p "$pg_port"
# The password is read from the environment by psql itself and quoted by it.
QN708_DB_PASSWORD=$db_password "${as_owner[@]}" psql -q -v ON_ERROR_STOP=1 \
  -h "$demo/pg/sockets" -p "$pg_port" -U postgres -d postgres >"$demo/pg/setup.log" 2>&1 <<'EOF' ||
\getenv db_password QN708_DB_PASSWORD
CREATE ROLE qn708 LOGIN CREATEROLE PASSWORD :'db_password';
CREATE DATABASE qn708 OWNER qn708;
EOF
  part_failed "The database (making the role qn708 and its database)" "failed" "$demo/pg/setup.log"

# --- The line server and its page. ---
page=127.0.0.1:$(free_port 8708)
QN708_LINE_PASSWORD=$server_password PGPASSWORD=$db_password "$build/src/line/server/qn708-line" \
  --broker "mqtts://qn708-line@127.0.0.1:$mqtt_port" --broker-ca "$ca" \
  --database "postgresql://qn708@127.0.0.1:$pg_port/qn708?sslmode=verify-full&sslrootcert=$ca" \
  --http "$page" \
  2>"$demo/qn708-line.log" &
started "qn708-line (its page on http://$page/)" "$demo/qn708-line.log"
line_pid=$!
# It answers when it has its schema and the broker has taken its login and subscription.
await_part $line_pid 100 logged "$demo/qn708-line.log" "connected to the database"
await_part $line_pid 100 logged "$demo/qn708-line.log" "subscribed to the line's topics"
part_name[$line_pid]="The supervisor's page (qn708-line on http://$page/)"
await_part $line_pid 50 page_answers /api/line
# The record search and the figures have a database connection of their own.
await_part $line_pid 50 page_answers /api/stats
part_name[$line_pid]="qn708-line (its page on http://$page/)"

# --- The demo order: signed with a demo engineer's Ed25519 key (owner-only, made here; its
# file is named, no secret is on a command line), released on the line. ---
engineer=$demo/engineer
{
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$engineer/engineer.key") &&
    openssl pkey -in "$engineer/engineer.key" -pubout -out "$engineer/engineer.pub"
} 2>>"$engineer/order.log" || part_failed "The demo engineer's key (openssl)" "failed" "$engineer/order.log"
# The image beside the order, as the order names it.
cp "$demo/firmware.fls" "$engineer/firmware.fls"
"$build/src/flash/qn708-flash" --make-order "$engineer/demo.qn708order" --number "$order_number" \
  --product QN708-EVB --count "$target" --image "$engineer/firmware.fls" --loop \
  --sign "$engineer/engineer.key" >>"$engineer/order.log" 2>&1 ||
  part_failed "The demo order (qn708-flash --make-order --sign)" "failed" "$engineer/order.log"
PGPASSWORD=$db_password "$build/src/line/server/qn708-line" \
  --database "postgresql://qn708@127.0.0.1:$pg_port/qn708?sslmode=verify-full&sslrootcert=$ca" \
  --release "$engineer/demo.qn708order" --order-key "$engineer/engineer.pub" \
  >>"$engineer/order.log" 2>&1 ||
  part_failed "The demo order's release (qn708-line --release)" "failed" "$engineer/order.log"

# --- The stations: emulated boards, and qn708-flash programming the released order's boards
# one after another, its image fetched from the line and checked against the engineer's key. ---
declare -A flash_pid
for station in "${stations[@]}"; do
  dir=$demo/stations/$station
  mkdir -p "$dir"
  "$build/tools/bootsim/qn708-bootsim" -n "$boards" --cycle-ms 800 >"$dir/bootsim.log" 2>&1 &
  started "Station $station's emulated boards (qn708-bootsim)" "$dir/bootsim.log"
  await_part $! 50 boards_up "$dir/bootsim.log"
  ports=()
  while read -r pty; do
    ports+=(--port "$pty")
  done < <(sed -n 's/^board [0-9]*: \(\/dev\/.*\)$/\1/p' "$dir/bootsim.log" | head -n "$boards")
  (cd "$dir" && QN708_LINE_PASSWORD=${station_password[$station]} exec "$build/src/flash/qn708-flash" \
    --loop "${ports[@]}" --line-order "$order_number" --order-key "$engineer/engineer.pub" \
    --line "mqtts://$station@127.0.0.1:$mqtt_port" --line-ca "$ca" --station "$station" \
    >"$dir/qn708-flash.log" 2>&1) &
  started "Station $station (qn708-flash)" "$dir/qn708-flash.log"
  flash_pid[$station]=$!
done
# The Qt station's folder: its config.json names the line, the CA and the engineer's key; its
# broker password is in an owner-only file beside it, never in config.json.
qt_dir=$demo/stations/$qt_station
mkdir -p "$qt_dir"
cat >"$qt_dir/config.json" <<EOF
{"line": {"broker": "mqtts://$qt_station@127.0.0.1:$mqtt_port", "station": "$qt_station",
          "ca_file": "$ca"},
 "order_keys": ["$engineer/engineer.pub"]}
EOF
(umask 077 && printf '%s\n' "${station_password[$qt_station]}" >"$qt_dir/line-password")
# A station answers when the page shows it online: it reached the broker with its login.
for station in "${stations[@]}"; do
  await_part "${flash_pid[$station]}" 100 page_answers /api/line "$station"
done

cat <<EOF

Demo line running: ${#stations[@]} stations (${stations[*]}), $boards emulated boards each,
running the order $order_number ($target boards) released on the line.
  supervisor's page  http://$page/
  the demo order     $engineer/demo.qn708order (signed with $engineer/engineer.key;
                     its public key engineer.pub); qn708-line --revoke/--close ends it
  broker             mqtts://127.0.0.1:$mqtt_port   (log: $demo/broker/mosquitto.log)
  database           127.0.0.1:$pg_port over TLS (sslmode=verify-full)
                     psql -h $demo/pg/sockets -p $pg_port -U postgres qn708
                     e.g. SELECT station, result, count(*) FROM board_records GROUP BY 1, 2;
  the demo's CA      $ca (signs the broker's and the database's certificates)
  line server log    $demo/qn708-line.log
  stations           $demo/stations/<station>/ (qn708-flash.log, Logs/records_*.csv)
  the Qt station     cd $qt_dir && $build/src/demo/qn708-station-demo
                     (with a display; "打开工单" lists the line's released orders)
Ctrl-C stops everything.
EOF
# Every part runs for good: the first one to end ends the demo, saying which.
running=yes
ended=
wait -n -p ended "${pids[@]}" || true
[ -z "$ended" ] || part_failed "${part_name[$ended]}" "ended" "${part_log[$ended]}"
