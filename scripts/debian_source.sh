# Sourced by the Windows library builds: fetches one of Debian's source packages without
# touching the system's apt configuration.
#
#   fetch_debian_source WORK_DIR PACKAGE VERSION LABEL
#
# unpacks PACKAGE=VERSION under WORK_DIR through a private apt setup (the machine's own apt
# sources, each turned into a deb-src entry with the same addresses, suites and keys, and
# package lists of its own) and prints the unpacked directory. LABEL starts its progress line.
# Calls the caller's fail() with the reason when anything is missing.

fetch_debian_source() {
  local work=$1 package=$2 version=$3 label=$4
  local apt_dir=$work/apt
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local found_sources=no list
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    sed -n '/^Types:/s/^Types:.*/Types: deb-src/;p' "$list" \
      | awk 'BEGIN { RS = ""; ORS = "\n\n" } /Types: deb-src/' \
        >"$apt_dir/sources.list.d/$(basename "$list")"
    found_sources=yes
  done
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >"$apt_dir/sources.list.d/$(basename "$list")"
    found_sources=yes
  done
  [ "$found_sources" = yes ] || fail "no apt sources found under /etc/apt to derive the deb-src entries from"
  local apt_options=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Debug::NoLocking=true"
  )

  echo "$label: fetching Debian's $package source ($version)" >&2
  apt-get "${apt_options[@]}" -q update >"$work/apt-update.log" 2>&1 || {
    cat "$work/apt-update.log" >&2
    fail "the package lists for Debian's sources could not be had (no network to the Debian archive?)"
  }
  (cd "$work" && apt-get "${apt_options[@]}" -q source "$package=$version") >"$work/apt-source.log" 2>&1 || {
    cat "$work/apt-source.log" >&2
    fail "Debian's source package $package $version could not be had"
  }
  local unpacked
  unpacked=$(find "$work" -maxdepth 1 -type d -name "$package-*" | head -n 1)
  [ -n "$unpacked" ] || fail "the $package source package unpacked nothing"
  echo "$unpacked"
}
