# The Linux packages as a Debian user gets them, made from the native
# Release build: lintian on every package, their contents and the .tar.gz's
# layout, then installed into a scratch root (and, as root, into the system
# with dpkg -i), used there and purged (packaging/checks/debian_packages.sh).
set -euo pipefail
jobs=$(nproc)
werror=${TAV_WERROR:-ON}  # the project's own CI holds its code to no warnings
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR="$werror" >/dev/null
cmake --build build -j"$jobs" >/dev/null
bash packaging/checks/debian_packages.sh build
