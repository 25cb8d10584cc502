#!/bin/sh
# Checks that every C++ source file is formatted as the project's .clang-format says, with
# clang-format 14 (the version the files are formatted with; others may lay out a line
# differently). Lists each file that differs and exits 1; `make format` rewrites them.
# Installs clang-format when it is missing and this runs as root, as the other set-up scripts do.
#   tools/format-check.sh          check
#   tools/format-check.sh --fix    rewrite the files that differ
set -eu
cd "$(dirname "$0")/.."

find_clang_format() {
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       "$candidate" --version | grep -q 'version 14\.'; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

CLANG_FORMAT=$(find_clang_format || true)
if [ -z "$CLANG_FORMAT" ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing clang-format-14"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq clang-format-14 >/dev/null 2>&1 ||
      { apt-get update -qq && apt-get install -y -qq clang-format-14; }
    CLANG_FORMAT=$(find_clang_format || true)
  fi
fi
if [ -z "$CLANG_FORMAT" ]; then
  echo "format-check: clang-format 14 is needed (sudo apt-get install clang-format-14)" >&2
  exit 1
fi

# The C++ files of the checkout, tracked or new (every C++ file under the source folders
# outside a git checkout).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  FILES=$(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' '*.cc' '*.hpp')
else
  FILES=$(find include src emulator tools tests bench fuzz examples \
            \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) 2>/dev/null | sort)
fi

if [ "${1:-}" = --fix ]; then
  # shellcheck disable=SC2086
  printf '%s\n' $FILES | xargs "$CLANG_FORMAT" -i
  exit 0
fi

# One run over all files; each line clang-format would change is reported as "file:line:col: ...".
# shellcheck disable=SC2086
report=$(printf '%s\n' $FILES | xargs "$CLANG_FORMAT" --dry-run 2>&1 || true)
differ=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: .*/\1/p' | sort -u)
count=$(printf '%s\n' $FILES | wc -l)
if [ -n "$differ" ]; then
  echo "format-check: these files differ from .clang-format ($CLANG_FORMAT):" >&2
  printf '  %s\n' $differ >&2
  echo "run 'make format' to rewrite them" >&2
  exit 1
fi
if printf '%s\n' "$report" | grep -q .; then
  echo "format-check: $CLANG_FORMAT failed:" >&2
  printf '%s\n' "$report" >&2
  exit 1
fi
echo "format-check: all $count C++ files are formatted ($CLANG_FORMAT)"
