# shellcheck shell=bash
# Checks shared by the installation and package tests: run the programs
# installed under a prefix. Sourced; expects $prefix and a scratch dir $tmp.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect STATUS "TEXT" -- command...: the status and the first line of
# standard output or standard error.
expect() {
  local want=$1 text=$2 got out
  shift 3
  set +e
  out=$("$@" 2>&1 </dev/null)
  got=$?
  set -e
  [[ $got == "$want" ]] || fail "$* ended with $got, not $want: $out"
  [[ $out == "$text"* ]] || fail "$* printed: $out"
}

# $prefix and $tmp are the sourcing script's.
# shellcheck disable=SC2154
check_installed_programs() {
  local bin=$prefix/bin share=$prefix/share
  local prog
  for prog in tqrunner_tui tqwl2dir tqlive tqwl2db tqraport tqmanager tqwykres tqweb tqstest analis_check tms_check; do
    [[ -x $bin/$prog ]] || fail "$bin/$prog missing"
    gzip -t "$share/man/man1/$prog.1.gz" 2>/dev/null || fail "compressed manual page of $prog missing"
  done
  for file in tq/tqrtui_inter.txt tq/tqlive.ini tq/tqraport.ini tq/tqwl2db.ini tq/tqweb.ini tq/schema.sql tq/pre-trans.sh tq/post-trans.sh; do
    [[ -f $share/$file ]] || fail "$share/$file missing"
  done

  [[ $("$bin/tms_check" | grep -c 'OK$') == 7 ]] || fail "tms_check"
  [[ $("$bin/analis_check" | grep -c 'OK$') == 7 ]] || fail "analis_check"
  expect 1 "tqwl2dir - program transferujacy" -- "$bin/tqwl2dir"
  expect 1 "Zla liczba argumentow" -- "$bin/tqstest"
  expect 1 "" -- "$bin/tqrunner_tui"
  expect 3 "Za mała liczba argumentów" -- "$bin/tqmanager"
  expect 3 "Za mała liczba argumentów" -- "$bin/tqraport"
  expect 3 "Użycie: tqweb serve" -- "$bin/tqweb"
  (cd "$tmp" && expect 1 "Plik konfiguracyjny nie zawiera niezbędnych danych" -- "$bin/tqwl2db" 0 1)
  (cd "$tmp" && expect 1 "Brak pliku tqlive.ini" -- "$bin/tqlive")
  # The example is a good file: tqlive takes it and runs until stopped.
  mkdir -p "$tmp/live"
  cp "$share/tq/tqlive.ini" "$tmp/live/"
  (cd "$tmp/live" && expect 124 "" -- timeout 1 "$bin/tqlive")

  # A station ships one worklog with the installed example hooks.
  local station=$tmp/station transfer=$tmp/transfer
  mkdir -p "$station/worklogs" "$transfer"
  cp "$share/tq/pre-trans.sh" "$share/tq/post-trans.sh" "$station/"
  printf '1700000000\n' >"$station/wl.set"
  printf '\010\000\001\000\001\000\000\000\003\000\000\000' >"$station/worklogs/1700000000.wl"
  (cd "$station" && "$bin/tqwl2dir" "$transfer") || fail "tqwl2dir ended with $?"
  [[ $(cat "$transfer/wl.set") == 1700000000 ]] || fail "transfer list"
  cmp -s "$station/worklogs/1700000000.wl" "$transfer/worklogs/1700000000.wl" || fail "worklog copy"

  # The management side reaches the test database.
  if [[ -n ${TQ_TEST_DB_DIR:-} && -f $TQ_TEST_DB_DIR/tqdb.ini ]]; then
    mkdir -p "$tmp/manage"
    cp "$TQ_TEST_DB_DIR/tqdb.ini" "$share/tq/tqraport.ini" "$tmp/manage/"
    (cd "$tmp/manage" && "$bin/tqmanager" get_workers >/dev/null) || fail "tqmanager get_workers"
    (cd "$tmp/manage" && "$bin/tqraport" gen_day_raport 2007-05-03 txt >raport.txt) ||
      fail "tqraport gen_day_raport"
    grep -q '^Data: 2007-05-03$' "$tmp/manage/raport.txt" || fail "tqraport gen_day_raport output"
    (cd "$tmp/manage" && "$bin/tqwykres" -o raport.png raport.txt) || fail "tqwykres ended with $?"
    [[ $(head -c 8 "$tmp/manage/raport.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
      fail "tqwykres wrote no PNG"
  fi
}
