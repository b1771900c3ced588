#!/usr/bin/env bash
# Builds the station and management Debian packages and checks them: lintian
# finds no error and no warning, then their contents, declared dependencies
# and file modes, the hardening of every program, the shipping service's
# sandbox, and the programs they install. In CI (CI=true, as root) the
# packages are really installed with dpkg: the tq account and its
# directories are checked, the service units verified, one shipment runs as
# tq with the installed hooks, and the packages are removed (the account and
# the data stay) and purged (nothing stays). A failing check purges them
# too. Elsewhere they are unpacked into a scratch directory.
#   package_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
tmp=$(mktemp -d /tmp/tqpackage-XXXXXX)
installed=()
cleanup() {
  if ((${#installed[@]})); then
    dpkg --purge "${installed[@]}" >/dev/null || echo "cleanup: purging ${installed[*]} failed" >&2
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
source "$here/common.sh"

# The sandbox may expose at most this much (systemd-analyze's 0-10 scale).
max_exposure=2.0
unit_dir=usr/lib/systemd/system

(cd "$build" && cpack -G DEB -B "$tmp/packages" >/dev/null)
station=$(ls "$tmp"/packages/tq-station_*.deb)
management=$(ls "$tmp"/packages/tq-management_*.deb)

command -v lintian >/dev/null || fail "lintian missing (tools/setup-deps installs it)"
# As root lintian adds a notice about that on standard error; nothing else
# may be printed.
status=0
lintian --fail-on error,warning "$station" "$management" >"$tmp/lintian.out" 2>&1 || status=$?
grep -v '^running with root privileges is not recommended!$' "$tmp/lintian.out" >"$tmp/lintian.tags" || true
[[ $status == 0 && ! -s $tmp/lintian.tags ]] || fail "lintian (status $status): $(cat "$tmp/lintian.out")"

depends() { dpkg-deb -f "$1" Depends; }
[[ $(depends "$station") == *libmodbus5* && $(depends "$station") == *libncurses* &&
  $(depends "$station") == *libmosquitto1* ]] ||
  fail "station dependencies: $(depends "$station")"
[[ $(depends "$station") == adduser,* ]] || fail "station does not depend on adduser: $(depends "$station")"
[[ $(depends "$management") == *libmariadb3* && $(depends "$management") == *libiniparser1* ]] ||
  fail "management dependencies: $(depends "$management")"
# Listed to files first: grep -q ending early would break the pipe.
dpkg-deb -c "$station" >"$tmp/station.list"
dpkg-deb -c "$management" >"$tmp/management.list"
grep -q './usr/bin/tqrunner_tui$' "$tmp/station.list" || fail "station package lacks tqrunner_tui"
grep -q './usr/bin/tqraport$' "$tmp/management.list" || fail "management package lacks tqraport"
grep -q './usr/bin/tqweb$' "$tmp/management.list" || fail "management package lacks tqweb"
[[ $(depends "$management") == adduser,* ]] || fail "management does not depend on adduser: $(depends "$management")"
if grep -q 'tqraport' "$tmp/station.list"; then fail "station package holds tqraport"; fi
[[ $(dpkg-deb -f "$station" Maintainer) != *localhost* ]] || fail "maintainer: $(dpkg-deb -f "$station" Maintainer)"
dpkg-deb --ctrl-tarfile "$station" | tar -xOf - ./conffiles >"$tmp/conffiles"
[[ $(cat "$tmp/conffiles") == /etc/default/tqwl2dir ]] || fail "station conffiles: $(cat "$tmp/conffiles")"

# MODE OWNER PATH as a package lists them.
expect_listed() {
  local list=$1 want=$2 path=$3 got
  got=$(awk -v p="./$path" '$6 == p { print $1, $2 }' "$list")
  [[ $got == "$want" ]] || fail "$path in $(basename "$list"): '$got', not '$want'"
}
while read -r pkg mode owner path; do
  expect_listed "$tmp/$pkg.list" "$mode $owner" "$path"
done <<'EOF'
station    -rwxr-xr-x root/root usr/share/tq/pre-trans.sh
station    -rwxr-xr-x root/root usr/share/tq/post-trans.sh
station    -rw-r--r-- root/root etc/default/tqwl2dir
station    -rw-r--r-- root/root usr/share/doc/tq-station/copyright
station    -rw-r--r-- root/root usr/share/doc/tq-station/changelog.gz
station    -rw-r--r-- root/root usr/lib/systemd/system/tqwl2dir.service
station    -rw-r--r-- root/root usr/lib/systemd/system/tqlive.service
management -rw-r----- root/root usr/share/tq/tqdb.ini.example
management -rw-r--r-- root/root usr/lib/systemd/system/tqweb.service
management -rw-r--r-- root/root usr/share/doc/tq-management/copyright
management -rw-r--r-- root/root usr/share/doc/tq-management/changelog.gz
EOF
for pkg in station management; do
  if awk '$6 ~ /^\.\/usr\/share\/man\// && $1 ~ /^-/ && $6 !~ /\.gz$/' "$tmp/$pkg.list" | grep -q .; then
    fail "uncompressed manual pages in $pkg"
  fi
done

dpkg-deb -x "$station" "$tmp/root"
dpkg-deb -x "$management" "$tmp/root"

# Every program is built with Debian's hardening flags: hardening-check
# finds each protection (PIE, stack protector, fortified functions, relro,
# bindnow, control-flow protection), and lintian, pedantic and with its
# notes, misses none. A program is marked as control-flow protected only
# when all it is linked from is, the C library's start files included; where
# those are not (Debian 12), no program can be, and that check is left out.
# A sanitizer build is never shipped and is built without them: its
# packages are checked for all the rest.
hardened=1
if grep -qE '^TQ_SANITIZE:BOOL=ON|^TQ_HARDEN:BOOL=OFF' "$build/CMakeCache.txt"; then
  hardened=0
fi
command -v hardening-check >/dev/null || fail "hardening-check missing (tools/setup-deps installs devscripts)"
checks=()
start_file=$(c++ -print-file-name=Scrt1.o)
if ! readelf -n "$start_file" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
  checks+=(--nocfprotection)
fi
programs=("$tmp"/root/usr/bin/*)
((${#programs[@]} >= 9)) || fail "only ${#programs[@]} programs in the packages"
for prog in "${programs[@]}"; do
  ((hardened)) || break
  out=$(hardening-check "${checks[@]}" "$prog" 2>&1) || fail "hardening-check $(basename "$prog"): $out"
done
status=0
lintian --fail-on none --pedantic --display-info "$station" "$management" >"$tmp/lintian-pedantic.out" 2>&1 || status=$?
[[ $status == 0 ]] || fail "lintian --pedantic (status $status): $(cat "$tmp/lintian-pedantic.out")"
if ((hardened)) && grep -i 'hardening' "$tmp/lintian-pedantic.out"; then
  fail "lintian --pedantic notes missing hardening"
fi
# No installed file that holds a password is readable by everyone (the
# documentation only shows placeholders).
while IFS= read -r -d '' file; do
  if grep -qiE '^[[:space:]]*password[[:space:]]*=' "$file"; then
    path=${file#"$tmp/root/"}
    mode=$(awk -v p="./$path" '$6 == p { print $1 }' "$tmp/station.list" "$tmp/management.list")
    [[ -n $mode && ${mode:7:1} == - ]] || fail "$path holds a password and is $mode"
  fi
done < <(find "$tmp/root" -path "$tmp/root/usr/share/doc" -prune -o -type f -print0)

# exposure_at_most UNIT: the sandbox of UNIT is within max_exposure; its
# figure is left in $exposure.
exposure_at_most() {
  exposure=$(systemd-analyze security --offline=true "$1" 2>&1 |
    sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
  awk -v got="$exposure" -v max="$max_exposure" 'BEGIN { exit !(got != "" && got + 0 <= max + 0) }' ||
    fail "$1: exposure '$exposure', above $max_exposure"
}

# check_account: the tq system account and the directories it works in.
check_account() {
  local entry uid gid home shell
  entry=$(getent passwd tq) || fail "no tq user"
  IFS=: read -r _ _ uid gid _ home shell <<<"$entry"
  ((uid < 1000)) || fail "tq is no system user: $entry"
  [[ $(getent group tq) == tq:*:"$gid":* ]] || fail "tq's group is not tq: $entry, $(getent group tq)"
  [[ $home == /var/lib/tq && $shell == /usr/sbin/nologin ]] || fail "tq account: $entry"
  while read -r mode owner path; do
    [[ $(stat -c '%a %U:%G' "$path") == "$mode $owner" ]] ||
      fail "$path: $(stat -c '%a %U:%G' "$path"), not $mode $owner"
  done <<'EOF'
755 root:root /var/lib/tq
750 tq:tq /var/lib/tq/station
750 tq:tq /var/lib/tq/transfer
EOF
}

# ship_as_tq: the service's one run, as tq with its umask, in the installed
# station directory with the installed hooks carrying the transfer to a
# share that tq may write.
ship_as_tq() {
  local station=/var/lib/tq/station transfer=/var/lib/tq/transfer share=$tmp/share/station1
  local -a as_tq=(setpriv --reuid=tq --regid=tq --init-groups)
  chmod 711 "$tmp"
  install -d -o tq -g tq -m 750 "$tmp/share"
  "${as_tq[@]}" cp /usr/share/tq/pre-trans.sh /usr/share/tq/post-trans.sh "$station/"
  "${as_tq[@]}" mkdir "$station/worklogs"
  printf '1700000000\n' >"$tmp/wl.set"
  printf '\010\000\001\000\001\000\000\000\003\000\000\000' >"$tmp/1700000000.wl"
  install -o tq -g tq -m 640 "$tmp/wl.set" "$station/wl.set"
  install -o tq -g tq -m 640 "$tmp/1700000000.wl" "$station/worklogs/1700000000.wl"

  local status=0
  (cd "$station" && umask 0027 && TQ_SHARE=$share "${as_tq[@]}" /usr/bin/tqwl2dir "$transfer") || status=$?
  [[ $status == 0 ]] || fail "tqwl2dir as tq ended with $status"
  [[ $(cat "$share/wl.set") == 1700000000 ]] || fail "shipped list: $(cat "$share/wl.set")"
  cmp -s "$tmp/1700000000.wl" "$share/worklogs/1700000000.wl" || fail "shipped worklog"
  [[ -f $share/worklogs/1700000000.wl.md5 ]] || fail "shipped digest missing"
  [[ ! -e $transfer/wl.set && ! -e $share/terror ]] || fail "transfer not carried whole"
  [[ $(cat "$station/wl.set") =~ ^[0-9]{10}$ ]] || fail "station list: $(cat "$station/wl.set")"
  [[ $(stat -c '%a %U' "$share/worklogs/1700000000.wl") == "640 tq" ]] ||
    fail "shipped worklog: $(stat -c '%a %U' "$share/worklogs/1700000000.wl")"
}

# gone PATH...: none of them exists any more.
gone() {
  local path
  for path; do
    [[ ! -e $path && ! -L $path ]] || fail "$path left behind"
  done
}

if [[ ${CI:-} == true && $(id -u) == 0 ]]; then
  # The machine must be as the test will leave it.
  for pkg in tq-station tq-management; do
    if dpkg-query -W "$pkg" >/dev/null 2>&1; then fail "$pkg is already known to dpkg"; fi
  done
  if getent passwd tq >/dev/null || getent group tq >/dev/null; then fail "a tq account exists already"; fi
  gone /var/lib/tq /etc/default/tqwl2dir

  installed=(tq-station tq-management)
  dpkg -i "$station" "$management" >/dev/null
  prefix=/usr
  check_installed_programs
  check_account
  [[ $(stat -c '%a %U:%G' /usr/share/tq/tqdb.ini.example) == "640 root:root" ]] ||
    fail "installed tqdb.ini.example: $(stat -c '%a %U:%G' /usr/share/tq/tqdb.ini.example)"
  entry=$(getent passwd tqweb) || fail "no tqweb user"
  [[ $entry == tqweb:*:/nonexistent:/usr/sbin/nologin ]] || fail "tqweb account: $entry"
  [[ $(stat -c '%a %U:%G' /etc/tqweb) == "750 root:tqweb" ]] || fail "/etc/tqweb: $(stat -c '%a %U:%G' /etc/tqweb)"
  out=$(systemd-analyze verify "/$unit_dir/tqwl2dir.service" "/$unit_dir/tqwl2dir.timer" \
    "/$unit_dir/tqlive.service" "/$unit_dir/tqweb.service" 2>&1) || fail "systemd-analyze verify: $out"
  [[ -z $out ]] || fail "systemd-analyze verify: $out"
  exposure_at_most "/$unit_dir/tqlive.service"
  live_exposure=$exposure
  exposure_at_most "/$unit_dir/tqweb.service"
  web_exposure=$exposure
  exposure_at_most "/$unit_dir/tqwl2dir.service"
  ship_as_tq

  dpkg --remove tq-station >/dev/null
  check_account
  [[ -f /var/lib/tq/station/wl.set && -f /etc/default/tqwl2dir ]] || fail "removing dropped the station's data"
  gone /usr/bin/tqwl2dir /usr/bin/tqlive

  dpkg --purge tq-station tq-management >/dev/null
  installed=()
  if getent passwd tq >/dev/null || getent group tq >/dev/null; then fail "tq account left after purge"; fi
  if getent passwd tqweb >/dev/null || getent group tqweb >/dev/null; then fail "tqweb account left after purge"; fi
  gone /etc/tqweb /var/lib/tq /usr/share/tq /usr/share/doc/tq-station /usr/share/doc/tq-management \
    /etc/systemd/system/tqwl2dir.timer /var/lib/systemd/deb-systemd-helper-enabled/tqwl2dir.timer.dsh-also \
    /var/lib/systemd/deb-systemd-helper-masked/tqwl2dir.timer \
    /var/lib/systemd/deb-systemd-helper-masked/tqlive.service
  while read -r path; do
    gone "/${path#./}"
  done < <(awk '$1 !~ /^d/ { print $6 }' "$tmp/station.list" "$tmp/management.list")
  for pkg in tq-station tq-management; do
    if dpkg-query -W "$pkg" >/dev/null 2>&1; then fail "$pkg still known to dpkg"; fi
  done
  echo "packages lintian-clean, installed, run as tq (sandbox exposure $exposure, tqlive $live_exposure," \
    "tqweb $web_exposure), removed and purged"
else
  prefix=$tmp/root/usr
  exposure_at_most "$tmp/root/$unit_dir/tqlive.service"
  live_exposure=$exposure
  exposure_at_most "$tmp/root/$unit_dir/tqweb.service"
  web_exposure=$exposure
  exposure_at_most "$tmp/root/$unit_dir/tqwl2dir.service"
  check_installed_programs
  echo "packages lintian-clean, unpacked and their programs run (sandbox exposure $exposure, tqlive $live_exposure, tqweb $web_exposure)"
fi
