#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack, unpacks it into a
# temporary root (no root rights, nothing outside the temporary directory)
# and checks what a user gets: the four programs and their manual pages,
# programs that run from the unpacked place, and the declared library
# dependencies.
#
# Usage: test_package.sh CPACK CPACK_CONFIG
# Exit status 77 (skipped) when dpkg-deb is missing.
set -euo pipefail

cpack=$1
config=$2

if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb is missing: skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! "$cpack" -G DEB --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack did not build the package"
  exit 1
fi
debs=("$work"/out/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  echo "FAIL: expected one .deb in $work/out, found: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Control fields.
[[ $(dpkg-deb -f "$deb" Package) == krt ]] || fail "Package is not krt"
[[ $(dpkg-deb -f "$deb" Section) == comm ]] || fail "Section is not comm"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names of the entries ("libc6 (>= 2.34), libgcc-s1 (>= 3.0)").
depends_names=" $(sed -E 's/ *\([^)]*\)//g; s/,/ /g; s/\|/ /g' <<<"$depends") "
for library in libc6 libstdc++6; do
  [[ $depends_names == *" $library "* ]] || fail "Depends does not name $library"
done

root=$work/root
dpkg-deb -x "$deb" "$root"

for program in krt krtline krt2 krt-linesim; do
  [[ -x $root/usr/bin/$program ]] || fail "usr/bin/$program missing or not executable"
  [[ -f $root/usr/share/man/man1/$program.1 ]] || fail "usr/share/man/man1/$program.1 missing"
done

# Nothing else under /usr but programs and pages.
unexpected=$(cd "$root" && find . -type f ! -path './usr/bin/*' ! -path './usr/share/man/man1/*')
[[ -z $unexpected ]] || fail "unexpected files in the package: $unexpected"

# The pages format without warnings when groff is here to tell.
if command -v groff >/dev/null; then
  for page in "$root"/usr/share/man/man1/*.1; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed on $(basename "$page")"
    [[ -z $warnings ]] || fail "groff warns on $(basename "$page"): $warnings"
  done
fi

# Run from the unpacked place. Without a command the line programs print
# the usage text and end with 1, before any line is opened.
expect_usage() {
  local program=$1 banner=$2 output status=0
  output=$(cd "$work" && "$root/usr/bin/$program" </dev/null 2>&1) || status=$?
  ((status == 1)) || fail "$program without a command ended with $status, not 1"
  [[ $output == *"KRT  [options] command filename(s)"* ]] || fail "$program printed no usage text: $output"
  [[ $output == *"$banner"* ]] || fail "$program printed no banner: $output"
}
expect_usage krtline "KRT v3.01, multi-purpose SEALink/Xmodem/Ymodem/Zmodem protocol driver."
expect_usage krt2 "KRT/2 v3.01, multi-purpose SEALink/Xmodem/Ymodem/Zmodem protocol driver."

status=0
output=$("$root/usr/bin/krt-linesim" --help 2>&1) || status=$?
((status == 0)) || fail "krt-linesim --help ended with $status"
[[ $output == *"--rate BPS"* ]] || fail "krt-linesim --help printed no usage: $output"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
