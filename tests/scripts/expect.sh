# What the script tests share, sourced by each: `expect what expected actual` prints a difference
# between the expected and the actual text under the name of the check, and counts it in
# `failures`, which the test ends with.
failures=0
expect() {
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
