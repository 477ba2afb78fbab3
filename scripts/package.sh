#!/usr/bin/env bash
# Builds the program without sanitizers and makes the Debian package
# build-package/sqltrainer_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DSQLT_TESTS=OFF
cmake --build build-package
(cd build-package && cpack -G DEB)
ls -1 "$PWD"/build-package/sqltrainer_*.deb
