#!/bin/bash
# The manual follows the program: every command the program offers (as its completion lists
# them, from its own table of commands) is described in docs/kavlo.md and in the man page made
# from it, and the page is a complete one.
#   manual_test.sh path/to/completion/kavlo docs/kavlo.md path/to/kavlo.1
set -u
completion=$1 manual=$2 page=$3
# shellcheck source=/dev/null
source "$completion" || exit 1
COMP_WORDS=(kavlo "") COMP_CWORD=1 COMPREPLY=()
_kavlo
commands=("${COMPREPLY[@]}")
if ((${#commands[@]} < 10)); then
  echo "FAIL: the completion lists only ${#commands[@]} commands"
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# The headings of the man page's subsections (lowdown writes ".SS" and the title on the next line).
headings=$(awk 'previous == ".SS" { print } { previous = $0 }' "$page")
for command in "${commands[@]}"; do
  # The manual writes a command as code (`ls`, `ls PATH`, `get-all [-o DIR]`) or heads its own
  # section with it ("### feature, feature-set").
  grep -qE "\`$command[\` ]|^### (.*[ ,])?$command(,|$)" "$manual" ||
    fail "docs/kavlo.md does not describe \"$command\""
  # lowdown sets code in the constant-width font (\fCls ...); a section title stands alone.
  grep -qE "\\\\fC$command[\\\\ ]" "$page" || grep -qE "(^|[ ,])$command(,|$)" <<<"$headings" ||
    fail "the man page does not describe \"$command\""
done
grep -q '^\.TH "kavlo" "1"' "$page" || fail "the man page has no title line for kavlo(1)"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS"; do
  grep -qxF "$section" "$page" || fail "the man page has no $section section"
done

if ((failures > 0)); then
  echo "$failures manual checks failed"
  exit 1
fi
echo "manual: all ${#commands[@]} commands described in docs/kavlo.md and the man page"
