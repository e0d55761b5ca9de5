# The native Release build and the whole test suite again with Clang, so
# that both compilers build the project without a warning. Its own build
# folder; right after the GCC suite, before the long steps, since it costs
# about a minute on two cores.
set -euo pipefail
jobs=$(nproc)
werror=${TAV_WERROR:-ON}  # the project's own CI holds its code to no warnings
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAV_WERROR="$werror" >/dev/null
cmake --build build-clang -j"$jobs"
ctest --test-dir build-clang -j"$jobs" --output-on-failure
