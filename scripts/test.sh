#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite in the normal build,
# then under ThreadSanitizer, then the fuzzers for a bounded time and the whole
# suite again under AddressSanitizer + UndefinedBehaviorSanitizer. The last line
# is CTest's own summary of that last run. QDB_FUZZ_SECONDS sets the fuzzing time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh

fuzz_seconds="${QDB_FUZZ_SECONDS:-30}"
presets=(default tsan asan)

for p in "${presets[@]}"; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done

for p in "${presets[@]}"; do
  [ "$p" = asan ] && continue
  echo "=== tests: $p ==="
  ctest --preset "$p"
done

echo "=== fuzzers: ${fuzz_seconds}s in all (asan+ubsan) ==="
shopt -s nullglob
fuzzers=(build/asan/fuzz_*)
if ((${#fuzzers[@]})); then
  per=$(( fuzz_seconds / ${#fuzzers[@]} ))
  ((per > 0)) || per=1
  for f in "${fuzzers[@]}"; do
    name="$(basename "$f")"
    corpus="build/asan/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/seeds/${name#fuzz_}" ] && seeds=("fuzz/seeds/${name#fuzz_}")
    echo "--- $name (${per}s)"
    "$f" -max_total_time="$per" -max_len=65536 -print_final_stats=0 "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
    test "${PIPESTATUS[0]}" -eq 0
  done
fi

echo "=== tests: asan ==="
log="build/asan/last-ctest.log"
set +e
ctest --preset asan 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
set -e
# CTest lists skipped tests after its summary; repeat the summary so that it
# stays the last line.
grep -E '^[0-9]+% tests passed' "$log" | tail -n 1
exit "$rc"
