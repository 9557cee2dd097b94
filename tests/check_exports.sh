#!/bin/sh
# The shared library must export exactly CandleCode and CandleWeight.
set -eu
lib="$1"
names=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
expected=$(printf 'CandleCode\nCandleWeight\n')
if [ "$names" != "$expected" ]; then
  echo "unexpected dynamic symbols in $lib:"; echo "$names"; exit 1
fi
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
case "$soname" in
  libteskorin.so.[0-9]*) ;;
  *) echo "bad SONAME '$soname'"; exit 1 ;;
esac
echo "exports: $(echo $names); SONAME $soname"
