#!/usr/bin/env bash
# Runs the libFuzzer programs of a fuzz build: run_fuzz.sh BUILD_DIR SECONDS [TARGET...]
# (every target of fuzz/ when none is named), each for SECONDS.  New inputs
# go to BUILD_DIR/corpus/<target>, crashes and hangs to BUILD_DIR/findings/<target>;
# the repository's fuzz/corpus/<target> and the directories of fuzz/<target>.seeds
# are read as seeds and never written.
# Exits non-zero when a target found something.
set -uo pipefail
build=$(cd "$1" && pwd)  # absolute: a target may change its working directory
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for f in "$root"/fuzz/*.cc; do targets+=("$(basename "$f" .cc)"); done
fi
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  echo "== fuzz $t for ${seconds}s"
  seeds=()
  if [ -f "$root/fuzz/$t.seeds" ]; then
    while read -r dir; do seeds+=("$root/$dir"); done < <(grep -v '^#' "$root/fuzz/$t.seeds")
  fi
  "$build/bin/fuzz_$t" "$build/corpus/$t" "$root/fuzz/corpus/$t" "${seeds[@]}" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" ${FUZZ_FLAGS:-} || status=1
  if [ -n "$(ls -A "$build/findings/$t")" ]; then
    echo "findings of $t in $build/findings/$t: fix each and add it as fuzz/corpus/$t/regress-<name>"
    status=1
  fi
done
exit $status
