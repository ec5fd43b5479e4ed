#!/usr/bin/env bash
# scripts/install-deps on a machine where packages are missing, run on a copy of the script with
# stand-ins for the system's tools: without root or sudo rights (no sudo; a sudo that refuses the
# user, or wants a password with no terminal to ask at) it names what is missing and stops before
# sudo says anything; as root, or with sudo rights, it says what it installs before apt-get runs.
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
for tool in bash dirname grep cmp cp cat; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
# dpkg-query knows no package; apt-get notes how it was called.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/apt-calls" >"$work/bin/apt-get"
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"
# A sudo with the rights named in $work/sudo-rights (on PATH only in the cases that have sudo):
# it notes how it was called and answers as the real one does for those rights. "password": -n
# fails, -v takes the password (the real one asks at the terminal) and commands then run;
# "none": -v refuses the user. A command it cannot run gets the real lines of a run without a
# terminal.
cat >"$work/sudo" <<EOF
#!/bin/sh
echo "\$*" >>"$work/sudo-calls"
rights=\$(cat "$work/sudo-rights")
case "\$1" in
  -n) [ "\$rights" = nopasswd ] && exit 0
      echo "sudo: a password is required" >&2; exit 1 ;;
  -v) if [ "\$rights" = none ]; then
        echo "Sorry, user u may not run sudo on h." >&2; exit 1
      fi
      echo >"$work/sudo-validated"; exit 0 ;;
esac
if [ "\$rights" != nopasswd ] && ! [ -e "$work/sudo-validated" ]; then
  echo "sudo: a terminal is required to read the password; either use the -S option to read from standard input or configure an askpass helper" >&2
  echo "sudo: a password is required" >&2
  exit 1
fi
exec "\$@"
EOF
chmod +x "$work/sudo"

# Every package of the script's list is missing, and Node.js with it (no node on PATH).
packages="$(sed -n '/^packages=(/,/^)/{/^packages=(/d;/^)/d;p}' "$source_tree/scripts/install-deps" |
  xargs) nodejs npm"
count=$(wc -w <<<"$packages")

source "$(dirname "$0")/expect.sh"

# uid [sudo's rights: nopasswd, password or none; no sudo without] [terminal]: runs the copy with
# `id -u` answering uid, its standard input a pseudo-terminal or else the null device; sets code,
# out and err (at a terminal both go to the terminal: out), sudo_calls and apt_calls.
run_as() {
  printf '#!/bin/sh\necho %s\n' "$1" >"$work/bin/id"
  chmod +x "$work/bin/id"
  rm -f "$work/bin/sudo" "$work/sudo-calls" "$work/sudo-validated" "$work/apt-calls"
  if [ -n "${2:-}" ]; then
    echo "$2" >"$work/sudo-rights"
    ln -s "$work/sudo" "$work/bin/sudo"
  fi
  code=0
  if [ "${3:-}" = terminal ]; then
    script -qec "env -i PATH='$work/bin' bash '$work/tree/scripts/install-deps'" /dev/null \
      </dev/null >"$work/out" 2>&1 || code=$?
    out=$(tr -d '\r' <"$work/out")
    err=""
  else
    env -i PATH="$work/bin" bash "$work/tree/scripts/install-deps" </dev/null >"$work/out" \
      2>"$work/err" || code=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
  fi
  sudo_calls=$(cat "$work/sudo-calls" 2>/dev/null || true)
  apt_calls=$(cat "$work/apt-calls" 2>/dev/null || true)
}

refusal="missing Debian packages: $packages
installing them needs root or sudo: run scripts/install-deps as root, or install sudo"
announcement="installing $count Debian packages with apt-get (a first install takes several \
minutes): $packages"
installs="update -qq
install -y -qq --no-install-recommends $packages"

# Refused, with the same two lines and nothing of sudo's own (at a terminal, after sudo's answer
# to the password it asked for).
for case in "no sudo|1000||" "sudo without rights|1000|none|" \
  "sudo that wants a password, no terminal|1000|password|" \
  "sudo without rights, at a terminal|1000|none|terminal"; do
  IFS='|' read -r what uid rights terminal <<<"$case"
  run_as "$uid" "$rights" "$terminal"
  expect "exit code, $what" 1 "$code"
  if [ "$terminal" = terminal ]; then
    expect "output, $what" "Sorry, user u may not run sudo on h.
$refusal" "$out"
  else
    expect "standard output, $what" "" "$out"
    expect "standard error, $what" "$refusal" "$err"
  fi
  expect "apt-get, $what" "" "$apt_calls"
done
run_as 1000 none
expect "sudo calls, sudo without rights" "-n true" "$sudo_calls"

# Installed: as root without sudo, and through sudo for a user with its rights.
for case in "root|0||" "passwordless sudo|1000|nopasswd|" \
  "sudo with a password, at a terminal|1000|password|terminal"; do
  IFS='|' read -r what uid rights terminal <<<"$case"
  run_as "$uid" "$rights" "$terminal"
  expect "exit code, $what" 0 "$code"
  expect "output, $what" "$announcement" "$out"
  expect "standard error, $what" "" "$err"
  expect "apt-get, $what" "$installs" "$apt_calls"
done
run_as 0 nopasswd
expect "sudo calls as root" "" "$sudo_calls"
run_as 1000 password terminal
expect "sudo calls, sudo with a password" "-n true
-v
apt-get update -qq
apt-get install -y -qq --no-install-recommends $packages" "$sudo_calls"

[ "$failures" -eq 0 ] && echo "install-deps: all checks passed"
exit "$failures"
