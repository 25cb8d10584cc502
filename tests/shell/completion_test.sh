#!/bin/bash
# The bash completion of kavlo as bash uses it: the script is sourced and its function asked for
# the words of command lines, as bash fills COMP_WORDS when the user presses Tab.
#   completion_test.sh path/to/completion/kavlo
set -u
script=$1
# shellcheck source=/dev/null
source "$script" || { echo "cannot source $script"; exit 1; }
[[ $(complete -p kavlo) == *"-F _kavlo"* ]] || { echo "kavlo has no completion function"; exit 1; }

failures=0
# complete LINE: the candidates for the last word of LINE (a trailing space starts a new word).
# The words are split as bash splits them: at blanks, and around '=' and ':' (COMP_WORDBREAKS),
# each of which becomes a word of its own.
complete_line() {
  local line=$1 word blank_split
  read -r -a blank_split <<<"$line"
  COMP_WORDS=()
  for word in "${blank_split[@]}"; do
    while [[ $word =~ ^([^=:]*)([=:])(.*)$ ]]; do
      [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
      COMP_WORDS+=("${BASH_REMATCH[2]}")
      word=${BASH_REMATCH[3]}
    done
    [[ -n $word ]] && COMP_WORDS+=("$word")
  done
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  COMPREPLY=()
  _kavlo
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
# expect LINE WANTED...: every WANTED word is among the candidates ("-" alone: none at all).
expect() {
  local line=$1 got
  shift
  got=" $(complete_line "$line") "
  for want in "$@"; do
    if [[ $want == - && $got != "  " ]] || [[ $want != - && $got != *" $want "* ]]; then
      echo "FAIL: '$line<TAB>' gave [${got:1:-1}], wanted $want"
      failures=$((failures + 1))
    fi
  done
}
# refuse LINE WORD...: no WORD is among the candidates.
refuse() {
  local line=$1 got
  shift
  got=" $(complete_line "$line") "
  for word in "$@"; do
    if [[ $got == *" $word "* ]]; then
      echo "FAIL: '$line<TAB>' offered $word"
      failures=$((failures + 1))
    fi
  done
}

# Commands: every one from an empty word, those with the prefix from a partial one, and not
# the hidden one that prints this script.
expect "kavlo " detect ls get get-all put status emulate demo
refuse "kavlo " completion --port
expect "kavlo g" get get-all group
refuse "kavlo g" ls status
# The command is found past global options and their values, however they are written.
expect "kavlo --port /dev/ttyUSB0 st" status
expect "kavlo --port=/dev/ttyUSB0 l" ls
expect "kavlo --com 2=/dev/ttyACM0 --json i" identity info
expect "kavlo --emulated --quiet su" summary
# Options: the global ones before a command; the command's own and the global ones after it.
expect "kavlo --" --port --com --baud --emulated --json --quiet --help --version
expect "kavlo get --" --type --output --overwrite --json --port
refuse "kavlo get --" --skip-existing --new
expect "kavlo ls --" --new --system
expect "kavlo get-all -" -o --output --skip-existing
# Where a value or a path comes, nothing is offered: bash completes file names (-o default).
expect "kavlo --port " -
expect "kavlo get -o " -
expect "kavlo get 1:DCIM/PIC00001.JPG " -
expect "kavlo --baud=" -

if ((failures > 0)); then
  echo "$failures completion checks failed"
  exit 1
fi
echo "completion: every check passed"
