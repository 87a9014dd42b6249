#!/usr/bin/env bash
# A demo line on this machine, in one command: a broker (mosquitto) and a database
# (PostgreSQL) of its own on 127.0.0.1, the line server qn708-line, and three stations, each
# qn708-flash in mass production on boards emulated by qn708-bootsim. Everything lives in
# build/line-demo and stops on Ctrl-C or when this script ends.
#
#   scripts/line.sh            (QN708_DEMO_BOARDS=N: boards per station, default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=$top/build/default
demo=$top/build/line-demo
stations=(line1-pc01 line1-pc02 line1-pc03)
boards=${QN708_DEMO_BOARDS:-4}
page=127.0.0.1:8708
pg_bin=/usr/lib/postgresql/15/bin

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --target qn708-line qn708-flash qn708-bootsim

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
  local port=$1
  while port_in_use "$port"; do port=$((port + 1)); done
  echo "$port"
}
# A fresh random secret; it goes into files with owner-only permissions and into the
# environment of the programs that need it, never onto a command line.
secret() { head -c 18 /dev/urandom | base64 | tr -d '/+='; }
wait_until() {
  local what=$1 tries=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
      echo "$what did not come up; see $demo" >&2
      exit 1
    fi
    sleep 0.2
  done
}

# Whether qn708-bootsim has named the pseudo-terminals of all its boards in its log $1.
boards_up() { [ "$(grep -c '^board [0-9]*: /dev/' "$1")" -ge "$boards" ]; }

rm -rf "$demo"
mkdir -p "$demo/broker/data" "$demo/pg/sockets" "$demo/stations"
chmod 700 "$demo/broker" "$demo/pg"
head -c 65536 /dev/urandom >"$demo/firmware.fls"

# --- The broker: one login per station, limited to its own topics; the server reads all. ---
mqtt_port=$(free_port 18830)
server_password=$(secret)
declare -A station_password
for station in "${stations[@]}"; do
  station_password[$station]=$(secret)
done
(
  umask 077
  {
    echo "line-server:$server_password"
    for station in "${stations[@]}"; do
      echo "$station:${station_password[$station]}"
    done
  } >"$demo/broker/passwords"
)
# Hashes the plain passwords in place.
mosquitto_passwd -U "$demo/broker/passwords"
{
  echo "user line-server"
  echo "topic read qn708/line/#"
  for station in "${stations[@]}"; do
    echo
    echo "user $station"
    echo "topic readwrite qn708/line/$station/#"
  done
} >"$demo/broker/acl"
cat >"$demo/broker/mosquitto.conf" <<EOF
listener $mqtt_port 127.0.0.1
allow_anonymous false
password_file $demo/broker/passwords
acl_file $demo/broker/acl
# Records wait here for an absent line server, across a restart of the broker too.
persistence true
persistence_location $demo/broker/data/
max_queued_messages 100000
log_dest file $demo/broker/mosquitto.log
EOF
chown -R "$owner" "$demo/broker"
"${as_owner[@]}" mosquitto -c "$demo/broker/mosquitto.conf" &
pids+=($!)
wait_until "The broker" 50 port_in_use "$mqtt_port"

# --- The database: a cluster of its own; the server's role logs in with a password. ---
pg_port=$(free_port 15432)
db_password=$(secret)
chown -R "$owner" "$demo/pg"
(umask 077 && secret >"$demo/pg/superuser-password")
chown "$owner" "$demo/pg/superuser-password"
"${as_owner[@]}" "$pg_bin/initdb" -D "$demo/pg/data" -U postgres --auth-local=trust \
  --auth-host=scram-sha-256 --pwfile="$demo/pg/superuser-password" --encoding=UTF8 \
  --locale=C.UTF-8 >"$demo/pg/initdb.log"
"${as_owner[@]}" "$pg_bin/postgres" -D "$demo/pg/data" -p "$pg_port" -k "$demo/pg/sockets" \
  -c listen_addresses=127.0.0.1 >"$demo/pg/postgres.log" 2>&1 &
pids+=($!)
wait_until "PostgreSQL" 150 "$pg_bin/pg_isready" -q -h "$demo/pg/sockets" -p "$pg_port"
# The password is read from the environment by psql itself and quoted by it.
QN708_DB_PASSWORD=$db_password "${as_owner[@]}" psql -q -v ON_ERROR_STOP=1 \
  -h "$demo/pg/sockets" -p "$pg_port" -U postgres -d postgres <<'EOF'
\getenv db_password QN708_DB_PASSWORD
CREATE ROLE qn708 LOGIN PASSWORD :'db_password';
CREATE DATABASE qn708 OWNER qn708;
EOF

# --- The line server. ---
QN708_LINE_PASSWORD=$server_password PGPASSWORD=$db_password "$build/src/line/server/qn708-line" \
  --broker "mqtt://line-server@127.0.0.1:$mqtt_port" \
  --database "postgresql://qn708@127.0.0.1:$pg_port/qn708" --http "$page" \
  2>"$demo/qn708-line.log" &
pids+=($!)

# --- The stations: emulated boards, and qn708-flash programming them board after board. ---
declare -A flash_pid
for station in "${stations[@]}"; do
  dir=$demo/stations/$station
  mkdir -p "$dir"
  "$build/tools/bootsim/qn708-bootsim" -n "$boards" --cycle-ms 800 >"$dir/bootsim.log" 2>&1 &
  pids+=($!)
  wait_until "$station's emulated boards" 50 boards_up "$dir/bootsim.log"
  ports=()
  while read -r pty; do
    ports+=(--port "$pty")
  done < <(sed -n 's/^board [0-9]*: \(\/dev\/.*\)$/\1/p' "$dir/bootsim.log" | head -n "$boards")
  (cd "$dir" && QN708_LINE_PASSWORD=${station_password[$station]} exec "$build/src/flash/qn708-flash" \
    --loop "${ports[@]}" --image "$demo/firmware.fls" \
    --line "mqtt://$station@127.0.0.1:$mqtt_port" --station "$station" \
    >"$dir/qn708-flash.log" 2>&1) &
  pids+=($!)
  flash_pid[$station]=$!
done

# A station that could not start says why at once.
sleep 2
for station in "${stations[@]}"; do
  if ! kill -0 "${flash_pid[$station]}" 2>/dev/null; then
    echo "Station $station ended: $(head -n 3 "$demo/stations/$station/qn708-flash.log")" >&2
  fi
done
if ! kill -0 "${pids[2]}" 2>/dev/null; then
  echo "qn708-line ended: $(tail -n 3 "$demo/qn708-line.log")" >&2
fi

cat <<EOF

Demo line running: ${#stations[@]} stations (${stations[*]}), $boards emulated boards each.
  supervisor's page  http://$page/
  broker             127.0.0.1:$mqtt_port   (log: $demo/broker/mosquitto.log)
  database           psql -h $demo/pg/sockets -p $pg_port -U postgres qn708
                     e.g. SELECT station, result, count(*) FROM board_records GROUP BY 1, 2;
  line server log    $demo/qn708-line.log
  stations           $demo/stations/<station>/ (qn708-flash.log, Logs/records_*.csv)
Ctrl-C stops everything.
EOF
wait
