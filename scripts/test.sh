#!/usr/bin/env bash
# Builds one preset (default: debug) and runs the whole test suite with it.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
cmake --preset "$preset"
cmake --build --preset "$preset"
case "$preset" in
  tsan)
    # ThreadSanitizer cannot map its shadow memory under the large address
    # randomisation of recent kernels; run the suite without randomisation.
    setarch "$(uname -m)" -R ctest --preset "$preset" ;;
  *) ctest --preset "$preset" ;;
esac
