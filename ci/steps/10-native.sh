# Native Release build and the whole test suite.
set -euo pipefail
jobs=$(nproc)
werror=${TAV_WERROR:-ON}  # the project's own CI holds its code to no warnings
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR="$werror" >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure
