#!/usr/bin/env bash
# Fails when the work tree's status differs from the snapshot taken before a
# test run: a test left a file in the source tree or changed one.  Outside a
# git checkout there is nothing to compare and it passes.
#     check_tree_unchanged.sh snapshot FILE   # before the run
#     check_tree_unchanged.sh check FILE      # after it
set -euo pipefail
mode=$1 file=$2
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || exit 0
status() { git status --porcelain --untracked-files=all; }
case $mode in
  snapshot) status >"$file" ;;
  check)
    if ! changes=$(diff "$file" <(status)); then
      echo "The test run changed the source tree (- before, + after):"
      echo "$changes" | grep '^[<>]' | sed 's/^</-/; s/^>/+/'
      exit 1
    fi
    ;;
  *) echo "usage: $0 snapshot|check FILE" >&2; exit 2 ;;
esac
