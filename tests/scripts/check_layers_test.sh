#!/usr/bin/env bash
# scripts/check-layers on small trees of its own: includes across the layers, and the parts of
# core and server (their folders and their own files) that include each other, directly or
# through other parts.
#   tests/scripts/check_layers_test.sh <source tree>
set -euo pipefail
source_tree=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/expect.sh"

# A tree whose parts stand on each other one way: core/ at the bottom of core, then net/, then
# deploy/ with a subfolder that includes its parent (one part); in server the families stand on
# a shared part, and the loose files of server on both.
tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/src/common" "$work/tree/src/core/net" "$work/tree/src/core/deploy/quillox" \
    "$work/tree/src/server/shared" "$work/tree/src/server/arena" "$work/tree/src/server/agent"
  add src/common/text.hpp
  add src/core/context.hpp '"common/text.hpp"'
  add src/core/net/http.hpp '"core/context.hpp"'
  add src/core/deploy/deploy.hpp '"core/net/http.hpp"' '"core/deploy/quillox/quillox.hpp"'
  add src/core/deploy/quillox/quillox.hpp '"core/deploy/events.hpp"'
  add src/core/deploy/events.hpp '"core/context.hpp"'
  add src/server/shared/login.hpp '"core/context.hpp"'
  add src/server/arena/routes.cpp '"server/shared/login.hpp"'
  add src/server/agent/tools.cpp '"server/shared/login.hpp"'
  add src/server/routes.cpp '"server/arena/routes.hpp"' '"server/agent/tools.hpp"'
  add src/server/arena/routes.hpp
  add src/server/agent/tools.hpp
}
add() {  # file, includes…: writes the file with one include line each
  local file=$work/tree/$1
  shift
  : >"$file"
  for include in "$@"; do echo "#include $include" >>"$file"; done
}
check() {  # sets code and out
  code=0
  out=$("$source_tree/scripts/check-layers" "$work/tree" 2>&1) || code=$?
}

tree
check
expect "exit code of a tree without loops" 0 "$code"
expect "output for a tree without loops" "" "$out"

tree
add src/core/context.hpp '"common/text.hpp"' '"core/net/http.hpp"'
check
expect "exit code of a back-include" 1 "$code"
expect "output for a back-include" 'core/ includes core/net/, which reaches core/ back: src/core/context.hpp:2: "core/net/http.hpp"
core/net/ includes core/, which reaches core/net/ back: src/core/net/http.hpp:1: "core/context.hpp"
layer check: 2 problem(s): includes that cross the layers the wrong way, or parts of a layer that include each other' "$out"

tree
add src/server/shared/login.hpp '"core/context.hpp"' '"server/agent/tools.hpp"'
add src/server/agent/tools.hpp '"server/arena/routes.hpp"'
add src/server/arena/routes.hpp '"server/shared/login.hpp"' '"server/shared/login.hpp"'
check
expect "exit code of a loop through three parts" 1 "$code"
expect "output for a loop through three parts" 'server/agent/ includes server/arena/, which reaches server/agent/ back: src/server/agent/tools.hpp:1: "server/arena/routes.hpp"
server/agent/ includes server/shared/, which reaches server/agent/ back: src/server/agent/tools.cpp:1: "server/shared/login.hpp"
server/shared/ includes server/agent/, which reaches server/shared/ back: src/server/shared/login.hpp:2: "server/agent/tools.hpp"
server/arena/ includes server/shared/, which reaches server/arena/ back: src/server/arena/routes.cpp:1: "server/shared/login.hpp" (and 2 more)
layer check: 4 problem(s): includes that cross the layers the wrong way, or parts of a layer that include each other' "$out"

tree
add src/core/net/http.hpp '"core/context.hpp"' '"server/routes.hpp"' '"context.hpp"'
check
expect "exit code of includes across the layers" 1 "$code"
expect "output for includes across the layers" 'src/core/net/http.hpp:2: core may not include server ("server/routes.hpp")
src/core/net/http.hpp:3: "context.hpp" names no layer folder
layer check: 2 problem(s): includes that cross the layers the wrong way, or parts of a layer that include each other' "$out"

[ "$failures" -eq 0 ] || exit 1
