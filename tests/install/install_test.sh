#!/usr/bin/env bash
# install_test.sh BUILD [--package]: installs BUILD into a temporary prefix and checks what lands
# there: the three programs side by side in bin/ (the front end starts the worker beside itself),
# one compressed man page each that man renders without a warning, the README and the files it
# links to, the copyright file and the changelog in share/doc/qvb, and an installed qvbcmd that
# runs. With --package, CPack's Debian package holds the same files, depends on the runtime
# libraries, and lintian finds no error, no warning and no missing hardening in it.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

stage="$work/stage"
cmake --install "$build" --prefix "$stage" >/dev/null
for program in qvbmain qvbutil qvbcmd; do
  [ -x "$stage/bin/$program" ] || fail "bin/$program is not installed"
  page="$stage/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "share/man/man1/$program.1.gz is not installed"
  text="$(MANWIDTH=80 man --warnings -P cat -l "$page" 2>"$work/man.err")" || fail "man -l $program.1"
  if grep -E 'warning|error' "$work/man.err"; then
    fail "man -l $program.1 warns"
  fi
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES; do
    grep -q "^$heading\$" <<<"$text" || fail "$program.1 has no $heading"
  done
  grep -qE "^ +$program +- " <<<"$text" || fail "$program.1 does not name $program"
  for word in --help --version QVB_DRIVE_L; do
    grep -qe "$word" <<<"$text" || fail "$program.1 does not mention $word"
  done
done
doc="$stage/share/doc/qvb"
for file in README.md copyright changelog.gz; do
  [ -f "$doc/$file" ] || fail "share/doc/qvb/$file is not installed"
done
grep -q '^License: Expat$' "$doc/copyright" || fail "the copyright file names no Expat licence"
grep -qF 'Permission is hereby granted' "$doc/copyright" || fail "the copyright file lacks the licence"
# Every file the README links to is installed beside it, where its link points.
links="$(grep -oE '\]\([^)#:]+\)' "$doc/README.md" | sed 's/^](//; s/)$//' | sort -u)"
[ -n "$links" ] || fail "the README links to no file"
for link in $links; do
  [ -f "$doc/$link" ] || fail "share/doc/qvb/$link, linked from the README, is not installed"
done

# The installed interpreter runs on its own, away from the build tree.
mkdir "$work/drive"
(cd "$work/drive" && QVB_DRIVE_C="$work/drive" "$stage/bin/qvbcmd" /c md\\stayed >/dev/null)
[ -d "$work/drive/STAYED" ] || fail "the installed qvbcmd did not run 'md'"

if [ "${2:-}" = --package ]; then
  (cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
  deb=("$work"/package/qvb_*.deb)
  [ -f "${deb[0]}" ] || fail "cpack made no qvb_*.deb"
  depends="$(dpkg-deb -f "${deb[0]}" Depends)"
  for library in libncursesw6 libdeflate0 libstdc++6; do
    grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
  done
  contents="$(dpkg-deb -c "${deb[0]}")"
  for file in bin/qvbmain bin/qvbutil bin/qvbcmd share/man/man1/qvbmain.1.gz \
              share/man/man1/qvbutil.1.gz share/man/man1/qvbcmd.1.gz share/doc/qvb/README.md \
              share/doc/qvb/copyright share/doc/qvb/changelog.gz \
              share/doc/qvb/docs/screens/start.txt; do
    grep -q "\./usr/$file\$" <<<"$contents" || fail "the package lacks /usr/$file"
  done
  # Errors and warnings fail, and so do the hardening tags, which lintian counts as information.
  command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh test)"
  status=0
  lintian --display-info --fail-on error,warning "${deb[0]}" >"$work/lintian.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -q 'hardening-no-' "$work/lintian.txt"; then
    cat "$work/lintian.txt" >&2
    fail "lintian finds faults in the package (status $status)"
  fi
fi
echo "installed and packaged as expected"
