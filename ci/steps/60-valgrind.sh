# The whole test suite once under Valgrind's memcheck, with every program
# of this build that a test starts (through a script too) traced: an invalid
# read or write, a jump on uninitialised memory or a definite leak makes the
# program exit 1 and fails its test. System programs are not traced, and
# what is found inside the shell or cmake that runs a test script is not
# ours to fix. Each traced process writes its own log; those with errors are
# shown at the end. For the origin of an uninitialised value, run the failing
# program again with --track-origins=yes.
set -euo pipefail
jobs=$(nproc)
werror=${TAV_WERROR:-ON}  # the project's own CI holds its code to no warnings
build=build-valgrind
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_BENCHMARKS=OFF -DTAV_WERROR="$werror" \
  -DMEMORYCHECK_COMMAND="$(command -v valgrind)" >/dev/null
cmake --build "$build" -j"$jobs"

logs=$PWD/$build/valgrind-logs
rm -rf "$logs"
mkdir -p "$logs"
suppressions=$logs/system-programs.supp
for kind in Leak Cond Value8 Addr8; do
  printf '{\n   in a system program: %s\n   Memcheck:%s\n   ...\n   obj:/usr/bin/*\n}\n' \
    "$kind" "$kind" >> "$suppressions"
done
options="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect"
options+=" --show-leak-kinds=definite,indirect --suppressions=$suppressions"
# The dynamic loader reads a word past its copy of a $ORIGIN search path.
options+=" --suppressions=$PWD/packaging/checks/ld-so.supp"
options+=" --trace-children=yes --trace-children-skip=/usr/*,/bin/*,/sbin/*"
options+=" --log-file=$logs/%p.log"  # in place of ctest's one log per test
status=0
ctest --test-dir "$build" -T memcheck -j"$jobs" --output-on-failure \
  --overwrite "MemoryCheckCommandOptions=$options" 2>&1 |
  grep -v "Cannot find memory tester output file" || status=$?
if [ "$status" -ne 0 ]; then
  for log in $(grep -l -E "ERROR SUMMARY: [1-9]" "$logs"/*.log); do
    echo "=== $log"
    cat "$log"
  done
  echo "tests failed under memcheck; the logs of every process are in $logs" >&2
  exit 1
fi
