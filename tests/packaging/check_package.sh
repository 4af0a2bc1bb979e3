#!/usr/bin/env bash
# Builds the Debian package and checks it where it was unpacked:
#   check_package.sh build    DEB_DIR BUILD_DIR CPACK
#   check_package.sh contents|depends|scripts|unit DEB_DIR
#   check_package.sh alerts DEB_DIR RULES_TEST
# A check exits 77 (skipped) when the tool it needs is missing.
set -euo pipefail

skip_code=77
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

skip() {
  echo "SKIP: $*" >&2
  exit "$skip_code"
}

finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
  echo "ok"
}

# The most lines the adapter wrote in any 30 s with a fleet of 1,000 gateways
# x 16 sub-devices, at the default level of the service or the program's own
# (bench/costs/log_volume.sh; docs/deployment.md, "The log on a small host").
lines_in_30s_at_1000_gateways=312008

mode_of() { stat -c '%a' "$1"; }

# The package's control field $2 from control file $1 (one line fields only).
control_field() { sed -n "s/^$2: //p" "$1"; }

# Package names of a Depends-like field: versions and alternatives dropped.
field_packages() { sed 's/[,|]/\n/g' | sed -e 's/(.*)//' -e 's/:.*//' -e 's/ //g' | grep -v '^$'; }

build_package() {
  local out=$1 build=$2 cpack=$3
  rm -rf "$out"
  mkdir -p "$out"
  if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
  fi
  local debs=("$out"/cpack/*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: expected one .deb, got: ${debs[*]}" >&2
    exit 1
  fi
  mv "${debs[0]}" "$out/iot-adapter.deb"
  dpkg-deb -x "$out/iot-adapter.deb" "$out/root"
  dpkg-deb -e "$out/iot-adapter.deb" "$out/control"
  echo "built $(basename "${debs[0]}")"
}

check_contents() {
  local out=$1 listing="$1/listing"
  dpkg-deb -c "$out/iot-adapter.deb" | awk '{print $1, $2, $6}' >"$listing"

  local expected=(
    "-rwxr-xr-x root/root ./usr/bin/iot-adapter"
    "-rwxr-xr-x root/root ./usr/bin/gateway-sim"
    "-rwxr-xr-x root/root ./usr/bin/iot-trace"
    "-rw-r--r-- root/root ./usr/lib/systemd/system/iot-adapter.service"
    "-rw-r--r-- root/root ./usr/share/iot-adapter/iot-adapter.env.example"
    "-rw-r--r-- root/root ./usr/share/iot-adapter/mosquitto-bridge.conf.example"
    "-rw-r--r-- root/root ./usr/share/iot-adapter/iot-adapter-alerts.yml"
    "-rw-r--r-- root/root ./usr/share/gateway-sim/buildings/demo.json"
    "-rw-r--r-- root/root ./etc/default/iot-adapter"
  )
  for entry in "${expected[@]}"; do
    grep -qxF -- "$entry" "$listing" || fail "package lacks '$entry'"
  done
  grep -v ' root/root ' "$listing" && fail "entries not owned by root"
  # The live settings hold secrets: postinst makes them, the package never ships them;
  # nor does it switch on the bridge to a platform (an example under /usr/share).
  # Under /etc it ships only the defaults file, which holds no secret, as a
  # conffile: an upgrade keeps the administrator's changes.
  grep ' \./etc/' "$listing" | grep -Ev ' \./etc/(default/(iot-adapter)?)?$' && fail "package ships other files under /etc"
  [ "$(cat "$out/control/conffiles" 2>/dev/null)" = /etc/default/iot-adapter ] ||
    fail "conffiles is not exactly /etc/default/iot-adapter"
  local defaults="$out/root/etc/default/iot-adapter"
  [ "$(grep -Ev '^(#.*)?$' "$defaults")" = IOT_ADAPTER_LOG_LEVEL=warn ] ||
    fail "the defaults file sets more than the log level, or another level than warn"

  local unit="$out/root/usr/lib/systemd/system/iot-adapter.service"
  local required=(
    'ExecStart=/usr/bin/iot-adapter -log ${IOT_ADAPTER_LOG_LEVEL}'
    "Environment=IOT_ADAPTER_LOG_LEVEL=warn"
    "EnvironmentFile=-/etc/default/iot-adapter"
    "LogRateLimitIntervalSec=30s"
    "Type=notify"
    "Wants=mosquitto.service"
    "Restart=always"
    "EnvironmentFile=/etc/iot-adapter/iot-adapter.env"
    "User=iot-adapter"
    "Group=iot-adapter"
    "NoNewPrivileges=yes"
    "ProtectSystem=strict"
    "ProtectHome=yes"
    "PrivateTmp=yes"
    "WantedBy=multi-user.target"
  )
  for line in "${required[@]}"; do
    grep -qxF -- "$line" "$unit" || fail "unit lacks '$line'"
  done
  grep -Eq '^After=.*\bmosquitto\.service\b' "$unit" || fail "unit does not start after mosquitto.service"
  grep -Eq '^RestartSec=[1-9]' "$unit" || fail "unit restarts without a pause"
  grep -Eq '^WatchdogSec=[1-9]' "$unit" || fail "unit has no watchdog"
  # journald must let through what 1,000 gateways log in 30 s.
  local burst
  burst=$(sed -n 's/^LogRateLimitBurst=//p' "$unit")
  [ "${burst:-0}" -ge "$lines_in_30s_at_1000_gateways" ] ||
    fail "LogRateLimitBurst=${burst:-none} is below the $lines_in_30s_at_1000_gateways lines 1,000 gateways log in 30 s"

  local example="$out/root/usr/share/iot-adapter/iot-adapter.env.example"
  for name in IOT_ADAPTER_MQTT_PASSWORD IOT_ADAPTER_SIGN_KEY IOT_ADAPTER_MQTT_PASSWORD_FILE IOT_ADAPTER_SIGN_KEY_FILE; do
    grep -Eq "^# ${name}=" "$example" || fail "example does not show $name"
  done
  # Only comments: an example must never hand the service a value.
  grep -Env '^(#.*)?$' "$example" && fail "example sets a value"

  # The bridge example carries no credentials of its own: the building's
  # password is a placeholder the operator fills in.
  local bridge="$out/root/usr/share/iot-adapter/mosquitto-bridge.conf.example"
  grep -Eq '^remote_password <[a-z-]+>$' "$bridge" || fail "bridge example holds a password, not a placeholder"
  finish
}

# The package that holds a shared library, found by its path as the loader sees it.
package_of_library() {
  local path=$1 real owner
  real=$(readlink -f "$path")
  for candidate in "$path" "$real" "${real#/usr}" "/usr$real"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | head -n 1) || continue
    [ -n "$owner" ] && { echo "${owner%%:*}"; return 0; }
  done
  return 1
}

# Whether the ELF file $1 is a program of Debian architecture $2.
machine_matches() {
  local header
  header=$(readelf -h "$1")
  case "$2" in
    amd64) grep -q 'Machine: *Advanced Micro Devices X86-64' <<<"$header" ;;
    arm64) grep -q 'Machine: *AArch64' <<<"$header" ;;
    armhf) grep -q 'Machine: *ARM$' <<<"$header" && grep -q 'hard-float ABI' <<<"$header" && grep -q 'Class: *ELF32' <<<"$header" ;;
    i386) grep -q 'Machine: *Intel 80386' <<<"$header" ;;
    *) return 1 ;;
  esac
}

check_depends() {
  local out=$1 control="$1/control/control"
  command -v readelf >/dev/null || skip "readelf not found"
  [ "$(control_field "$control" Package)" = iot-adapter ] || fail "package name is not iot-adapter"
  [ -n "$(control_field "$control" Maintainer)" ] || fail "no Maintainer"
  [ -n "$(control_field "$control" Description)" ] || fail "no Description"
  control_field "$control" Recommends | field_packages | grep -qx mosquitto || fail "mosquitto is not recommended"

  local declared arch multiarch
  declared=$(control_field "$control" Depends | field_packages | sort -u)
  arch=$(control_field "$control" Architecture)
  echo "Architecture: $arch"
  echo "Depends: $(control_field "$control" Depends)"
  multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null) || fail "unknown architecture $arch"
  # Every library the binaries load directly must come from a declared
  # package of the package's architecture, looked up where that
  # architecture's loader looks (so a cross-built package is checked too).
  local -A needed=()
  for binary in "$out/root/usr/bin/iot-adapter" "$out/root/usr/bin/gateway-sim" "$out/root/usr/bin/iot-trace"; do
    machine_matches "$binary" "$arch" || fail "$(basename "$binary") is not built for $arch: $(readelf -h "$binary" | grep -E 'Machine|Flags')"
    for soname in $(readelf -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
      local path="" dir
      for dir in "/lib/$multiarch" "/usr/lib/$multiarch" /lib /usr/lib; do
        [ -e "$dir/$soname" ] && { path=$dir/$soname; break; }
      done
      [ -n "$path" ] || { fail "$(basename "$binary"): $soname not found for $arch"; continue; }
      needed[$path]=1
    done
  done
  # The adapter speaks MQTT itself; only the simulator links the library.
  if readelf -d "$out/root/usr/bin/iot-adapter" | grep -q 'Shared library: \[libmosquitto'; then
    fail "iot-adapter loads libmosquitto"
  fi
  for path in "${!needed[@]}"; do
    local package
    package=$(package_of_library "$path") || { fail "no package holds $path"; continue; }
    grep -qxF "$package" <<<"$declared" || fail "$(basename "$path") comes from $package, which is not declared"
  done
  finish
}

check_scripts() {
  local out=$1
  [ "$(id -u)" -eq 0 ] || skip "the account tools need root (they only write into a scratch root)"
  command -v useradd >/dev/null || skip "useradd not found"

  # A scratch root that dpkg would hand the scripts through DPKG_ROOT.
  local root="$out/scripts-root"
  rm -rf "$root"
  mkdir -p "$root/etc" "$root/usr/share"
  cp -a "$out/root/usr/share/iot-adapter" "$root/usr/share/"
  printf 'root:x:0:0:root:/root:/bin/bash\n' >"$root/etc/passwd"
  printf 'root:x:0:\n' >"$root/etc/group"
  printf 'root:*:19000:0:99999:7:::\n' >"$root/etc/shadow"
  printf 'root:*::\n' >"$root/etc/gshadow"
  chmod 0640 "$root/etc/shadow" "$root/etc/gshadow"
  local settings="$root/etc/iot-adapter" example="$root/usr/share/iot-adapter/iot-adapter.env.example"

  DPKG_ROOT=$root "$out/control/postinst" configure || fail "postinst configure (first install)"
  local account
  account=$(grep '^iot-adapter:' "$root/etc/passwd" || true)
  IFS=: read -r _ _ uid gid _ home shell <<<"$account"
  [ -n "$account" ] || fail "postinst made no iot-adapter account"
  [ "${uid:-1000}" -lt 1000 ] || fail "iot-adapter is not a system account: $account"
  [ "${shell:-}" = /usr/sbin/nologin ] || fail "iot-adapter can log in: $account"
  [ "${home:-}" = /nonexistent ] || fail "iot-adapter has a home: $account"
  grep -q "^iot-adapter:x:${gid:-none}:" "$root/etc/group" || fail "no iot-adapter group for gid ${gid:-}"
  [ "$(mode_of "$settings")" = 700 ] || fail "settings folder mode $(mode_of "$settings"), want 700"
  [ "$(mode_of "$settings/iot-adapter.env")" = 600 ] || fail "settings file mode $(mode_of "$settings/iot-adapter.env"), want 600"
  cmp -s "$example" "$settings/iot-adapter.env" || fail "first settings file is not the example"

  # An upgrade keeps the administrator's settings and the one account.
  printf 'IOT_ADAPTER_SIGN_KEY=kept-by-admin\n' >"$settings/iot-adapter.env"
  DPKG_ROOT=$root "$out/control/postinst" configure 0.9.0 || fail "postinst configure (upgrade)"
  [ "$(cat "$settings/iot-adapter.env")" = IOT_ADAPTER_SIGN_KEY=kept-by-admin ] || fail "upgrade overwrote the settings"
  [ "$(grep -c '^iot-adapter:' "$root/etc/passwd")" = 1 ] || fail "upgrade added a second account"

  DPKG_ROOT=$root "$out/control/prerm" remove || fail "prerm remove"
  DPKG_ROOT=$root "$out/control/postrm" remove || fail "postrm remove"
  [ -f "$settings/iot-adapter.env" ] || fail "remove (without purge) dropped the settings"
  grep -q '^iot-adapter:' "$root/etc/passwd" || fail "remove (without purge) dropped the account"

  # A purge takes what postinst made, and leaves files the administrator added.
  printf 'secret\n' >"$settings/mqtt_password"
  DPKG_ROOT=$root "$out/control/postrm" purge || fail "postrm purge"
  [ ! -e "$settings/iot-adapter.env" ] || fail "purge left the settings file"
  [ -f "$settings/mqtt_password" ] || fail "purge removed a file it did not make"
  grep -q '^iot-adapter:' "$root/etc/passwd" && fail "purge left the account"
  grep -q '^iot-adapter:' "$root/etc/group" && fail "purge left the group"
  rm "$settings/mqtt_password"
  DPKG_ROOT=$root "$out/control/postrm" purge || fail "postrm purge (again)"
  [ ! -e "$settings" ] || fail "purge left the empty settings folder"
  finish
}

check_unit() {
  local out=$1
  command -v systemd-analyze >/dev/null || skip "systemd-analyze not found"
  # The unit as installed, with its binary found where the package was unpacked.
  local dir="$out/unit-check" report
  rm -rf "$dir"
  mkdir -p "$dir"
  sed "s#^ExecStart=/usr/bin/#ExecStart=$out/root/usr/bin/#" \
    "$out/root/usr/lib/systemd/system/iot-adapter.service" >"$dir/iot-adapter.service"
  # Warnings (an unknown key, a bad value) count: they mean a setting is ignored.
  if ! report=$(systemd-analyze verify "$dir/iot-adapter.service" 2>&1); then
    fail "systemd-analyze verify: $report"
  elif [ -n "$report" ]; then
    fail "systemd-analyze verify warns: $report"
  fi
  # The sandbox as systemd rates it: exposure at most 1.5 of 10.
  if ! report=$(systemd-analyze security --offline=true --threshold=15 "$dir/iot-adapter.service" 2>&1); then
    fail "sandbox exposure above 1.5: $(tail -n 1 <<<"$report")"
  fi
  finish
}

# The sample alert rules as shipped are valid, and fire as their tests say.
check_alerts() {
  local out=$1 tests=$2
  command -v promtool >/dev/null || skip "promtool (package prometheus) not found"
  promtool check rules "$out/root/usr/share/iot-adapter/iot-adapter-alerts.yml" || fail "promtool check rules"
  promtool test rules "$tests" || fail "promtool test rules"
  finish
}

command=${1:?check name}
deb_dir=${2:?package folder}
case "$command" in
  build) build_package "$deb_dir" "${3:?build folder}" "${4:-cpack}" ;;
  contents) check_contents "$deb_dir" ;;
  depends) check_depends "$deb_dir" ;;
  scripts) check_scripts "$deb_dir" ;;
  unit) check_unit "$deb_dir" ;;
  alerts) check_alerts "$deb_dir" "${3:?rules test file}" ;;
  *) echo "unknown check $command" >&2; exit 2 ;;
esac
