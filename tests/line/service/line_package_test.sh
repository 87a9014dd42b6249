#!/usr/bin/env bash
# The line server's Debian package as a plant's IT installs it: built by CPack from this
# build and unpacked into ROOT (which the service tests then run from). Its units pass
# systemd's own checks and its security rating; its config file holds every option.
#
#   line_package_test.sh CPACK BUILD_DIR ROOT
set -euo pipefail
cpack=$1
build=$(readlink -f "$2")
root=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "CPack could not build the packages"; }
deb=$(ls "$work"/package/qn708-line_*.deb) || fail "no qn708-line package"
rm -rf "$root"
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$root/DEBIAN"

# --- What the package holds, and which of it dpkg keeps as the admin's. ---
for file in usr/bin/qn708-line etc/qn708/line.conf usr/lib/systemd/system/qn708-line.service \
  usr/lib/systemd/system/qn708-line@.service usr/lib/sysusers.d/qn708-line.conf \
  usr/share/doc/qn708-line/examples/mosquitto-line.conf \
  usr/share/doc/qn708-line/examples/qn708-line.acl usr/share/man/man1/qn708-line.1.gz; do
  [ -e "$root/$file" ] || fail "$file is not in the package"
done
units=$root/usr/lib/systemd/system
[ "$(cat "$root/DEBIAN/conffiles")" = /etc/qn708/line.conf ] || fail "conffiles: $(cat "$root/DEBIAN/conffiles")"
[ "$(stat -c %a "$root/etc/qn708/credentials")" = 700 ] || fail "the credentials folder is not owner-only"
for script in postinst postrm; do
  sh -n "$root/DEBIAN/$script" || fail "$script is no shell script"
done
ok "files, conffiles, the owner-only credentials folder, maintainer scripts"

# --- The system user, as systemd-sysusers would make it. ---
sysusers=$root/usr/lib/sysusers.d/qn708-line.conf
made=$(systemd-sysusers --dry-run --root="$work/sysroot" "$sysusers" 2>&1) || fail "systemd-sysusers: $made"
grep -q "qn708-line" <<<"$made" || fail "systemd-sysusers makes no user qn708-line: $made"
ok "systemd-sysusers: $(head -n 1 <<<"$made")"

# --- The units: systemd's checks (the program and manual page from the package) and rating. ---
mkdir -p "$work/units"
for unit in qn708-line.service qn708-line@.service; do
  sed "s|/usr/bin/qn708-line|$root/usr/bin/qn708-line|" "$units/$unit" >"$work/units/$unit"
done
cp "$work/units/qn708-line@.service" "$work/units/qn708-line@2.service"
for unit in qn708-line.service qn708-line@2.service; do
  out=$(MANPATH=$root/usr/share/man systemd-analyze verify "$work/units/$unit" 2>&1) ||
    fail "systemd-analyze verify $unit: $out"
  [ -z "$out" ] || fail "systemd-analyze verify $unit says: $out"
  rating=$(systemd-analyze security --offline=yes "$work/units/$unit" | tail -n 1)
  level=$(sed -E 's/.*: ([0-9.]+) .*/\1/' <<<"$rating")
  awk -v level="$level" 'BEGIN { exit !(level <= 2.0) }' || fail "$unit: $rating"
  ok "$unit: verified; $rating"
done
grep -q '^User=qn708-line$' "$units/qn708-line.service" || fail "the unit does not run as qn708-line"
if grep -iE 'password|secret|token=' "$units"/qn708-line*.service | grep -vE '^[^:]*:#'; then
  fail "a unit holds a secret"
fi

# --- The config file: every option of the command line, commented, the one-shot tasks not. ---
options=$("$root/usr/bin/qn708-line" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
for option in $options; do
  case $option in
  --help | --version | --config | --check-config | --setup-database | --admin-database | --print-setup-sql) ;;
  --release | --image | --order-key | --approval-key | --revoke | --close | --verify-audit) ;;
  *) grep -qE "^#?${option#--} = " "$root/etc/qn708/line.conf" || fail "line.conf lacks ${option#--}" ;;
  esac
done
# As shipped (the database still to be set) it is refused for that, and with it set it passes.
if out=$("$root/usr/bin/qn708-line" --config "$root/etc/qn708/line.conf" --check-config 2>&1); then
  fail "--check-config passed the shipped file without a database: $out"
fi
grep -q -- "--database" <<<"$out" || fail "--check-config does not name --database: $out"
sed 's|^#database = |database = |' "$root/etc/qn708/line.conf" >"$work/line.conf"
out=$("$root/usr/bin/qn708-line" --config "$work/line.conf" --check-config 2>&1) ||
  fail "--check-config of the shipped file with its database: $out"
ok "line.conf names every option; --check-config: $out"
