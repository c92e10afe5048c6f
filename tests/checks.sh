# checks.sh - what the shell tests share, sourced by them: a work folder
# removed at exit and the comparisons that count failures in $fails.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fails=0
check() { # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
    fails=$((fails + 1))
  fi
}
contains() { # name needle haystack
  case "$3" in *"$2"*) ;; *) check "$1" "...$2..." "$3" ;; esac
}
