# Each fuzzer for about a minute (TAV_FUZZ_SECONDS) on the committed seed
# corpus, built with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# over the module it loads, with the dictionary of edge values both fuzzers'
# lists are built from. A crash, a leak, a failed check or a slow input
# fails the step; libFuzzer prints the input (and its Base64) to replay it.
set -euo pipefail
jobs=$(nproc)
werror=${TAV_WERROR:-ON}  # the project's own CI holds its code to no warnings
seconds=${TAV_FUZZ_SECONDS:-60}
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTAV_WERROR="$werror" \
  -DTAV_SANITIZE=address,undefined -DTAV_FUZZERS=ON -DTAV_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_conversion fuzz_protocol
artifacts=build-fuzz/fuzz/artifacts
mkdir -p "$artifacts"
for fuzzer in conversion protocol; do
  # New inputs go to a scratch directory; the committed corpus is only read.
  scratch=$(mktemp -d)
  echo "fuzz_$fuzzer for ${seconds}s"
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build-fuzz/fuzz/fuzz_$fuzzer -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$fuzzer-" -dict=fuzz/edge_values.dict \
      "$scratch" "fuzz/corpus/$fuzzer" 2>&1 | grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE)' \
    || status=$?
  rm -rf "$scratch"
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$fuzzer found a fault: see $artifacts and fuzz/README.md" >&2
    exit 1
  fi
done
