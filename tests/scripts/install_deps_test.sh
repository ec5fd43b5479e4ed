#!/usr/bin/env bash
# scripts/install-deps on a machine where packages are missing, run on a copy of the script with
# stand-ins for the system's tools: without root or sudo it names what is missing and stops; as
# root it says what it installs before apt-get runs.
#   tests/scripts/install_deps_test.sh <source tree>
set -euo pipefail
source_tree=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree holding the script and an npm stamp that matches its lock file (the npm part is not
# under test), and a PATH of the tools the script uses: no sudo, no node, no npm.
mkdir -p "$work/tree/scripts" "$work/tree/tests/ui/node_modules" "$work/bin"
cp "$source_tree/scripts/install-deps" "$work/tree/scripts/"
echo '{}' >"$work/tree/tests/ui/package-lock.json"
cp "$work/tree/tests/ui/package-lock.json" "$work/tree/tests/ui/node_modules/.pxk-installed-lock"
for tool in bash dirname grep cmp cp; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
# dpkg-query knows no package; apt-get notes how it was called.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/apt-calls" >"$work/bin/apt-get"
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"

# Every package of the script's list is missing, and Node.js with it (no node on PATH).
packages="$(sed -n '/^packages=(/,/^)/{/^packages=(/d;/^)/d;p}' "$source_tree/scripts/install-deps" |
  xargs) nodejs npm"
count=$(wc -w <<<"$packages")

failures=0
expect() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

run_as() {  # uid: runs the copy with `id -u` answering uid; sets code, out, err
  printf '#!/bin/sh\necho %s\n' "$1" >"$work/bin/id"
  chmod +x "$work/bin/id"
  code=0
  env -i PATH="$work/bin" bash "$work/tree/scripts/install-deps" >"$work/out" 2>"$work/err" || code=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

run_as 1000
expect "exit code without root or sudo" 1 "$code"
expect "standard output without root or sudo" "" "$out"
expect "standard error without root or sudo" "missing Debian packages: $packages
installing them needs root or sudo: run scripts/install-deps as root, or install sudo" "$err"
expect "apt-get without root or sudo" "" "$(cat "$work/apt-calls" 2>/dev/null)"

run_as 0
expect "exit code as root" 0 "$code"
expect "standard output as root" "installing $count Debian packages with apt-get (a first install \
takes several minutes): $packages" "$out"
expect "standard error as root" "" "$err"
expect "apt-get as root" "update -qq
install -y -qq --no-install-recommends $packages" "$(cat "$work/apt-calls")"

[ "$failures" -eq 0 ] && echo "install-deps: all checks passed"
exit "$failures"
