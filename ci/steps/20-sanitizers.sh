# The whole test suite under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer, then the module's suite once more for each of a
# few host layouts of the instance storage.
set -euo pipefail
jobs=$(nproc)
werror=${TAV_WERROR:-ON}  # the project's own CI holds its code to no warnings
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAV_SANITIZE=address,undefined -DTAV_WERROR="$werror" \
  -DTAV_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure

# The module's suite again as other hosts lay out its storage: the record at
# odd offsets, in storage that a debug heap filled or left as noise.
for layout in offset=0x59,fill=0xcd offset=0x53,fill=random:7 offset=0x5e,fill=0xff; do
  echo "module_tests with TAV_HOST_LAYOUT=$layout"
  TAV_HOST_LAYOUT=$layout ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    build-asan/tests/module_tests --gtest_brief=1
done
