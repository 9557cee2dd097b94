#!/bin/sh
# Installs the build into a fresh prefix, then configures, builds and runs
# the consumer project against it, as a user of the package would.
#   run.sh BUILD_DIR WORK_DIR CONSUMER_SOURCE
set -eu
build="$1"; work="$2"; source="$3"
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64" "$work/build/consumer"
