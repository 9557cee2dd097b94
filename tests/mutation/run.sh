#!/bin/sh
# Plants each slip of slips.tsv (or those named) one at a time in a copy of
# the tree, rebuilds the tests that cover the filter and the stream, runs
# them, and reports which slips no test caught. Never touches the checkout.
#   tests/mutation/run.sh [work-dir] [slip-name ...]
# Slow (a rebuild and about 20 s of tests a slip): not part of the test
# command. See README.md beside this script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-/tmp/teskorin-mutation}
[ $# -gt 0 ] && shift
jobs=${TESKORIN_MUTATION_JOBS:-4}

tree=$work/tree
pristine=$work/pristine
build=$work/build
rm -rf "$pristine"
mkdir -p "$tree" "$pristine" "$build"
# The files git knows, as they are in the checkout now (committed or not):
# a snapshot each slip is planted in a copy of, so that editing the
# checkout during a run changes nothing.
(cd "$root" && git ls-files -z) | (cd "$root" && xargs -0 cp --parents -t "$pristine")
(cd "$pristine" && find . -type f) | while read -r f; do
    cmp -s "$pristine/$f" "$tree/$f" 2>/dev/null || { mkdir -p "$(dirname "$tree/$f")" && cp "$pristine/$f" "$tree/$f"; }
done
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESKORIN_BUILD_BENCH=OFF \
    -DTESKORIN_BUILD_TOOLS=OFF >/dev/null
targets="teskorin_tests teskorin_certificate_check teskorin_certify_constants"

# The tests that cover the filter's bounds and the stream's state, every
# program run: prints each that fails, with its failing tests, or nothing.
run_tests() {
    "$build/tests/teskorin_certify_constants" --gtest_brief=1 >"$work/log" 2>&1 ||
        failed constants
    "$build/tests/teskorin_tests" --gtest_brief=1 \
        --gtest_filter='CertifyBoundaries.*:All/Filtered.*:StreamSeal.*:StreamState.*:All/Extended.*' \
        >"$work/log" 2>&1 || failed teskorin_tests
    "$build/tests/teskorin_certificate_check" --gtest_brief=1 >"$work/log" 2>&1 ||
        failed checked
}
failed() {
    names=$(grep -E '^\[  FAILED  \] [A-Za-z]' "$work/log" | sed 's/^\[  FAILED  \] //; s/,.*//; s/ (.*//' |
        sed 's|/[A-Za-z0-9]*$||; s|^All/||' | sort -u | tr '\n' ' ')
    printf '%s [%s] ' "$1" "$(echo "${names:-crashed}" | sed 's/ *$//')"
}

echo "building the unchanged copy"
cmake --build "$build" -j"$jobs" --target $targets >/dev/null 2>&1
baseline=$(run_tests)
if [ -n "$baseline" ]; then
    echo "the unchanged tree fails its tests ($baseline): nothing to measure"
    exit 1
fi

report=$work/report.txt
: >"$report"
tab=$(printf '\t')
grep -v '^#' "$here/slips.tsv" | while IFS="$tab" read -r name file find replace what; do
    [ -n "$name" ] || continue
    if [ $# -gt 0 ]; then
        case " $* " in *" $name "*) ;; *) continue ;; esac
    fi
    cp "$pristine/$file" "$tree/$file"
    count=$(FIND="$find" REPLACE="$replace" perl -0777 -i -pe '
        BEGIN { ($f, $r) = map { s/\\n/\n/g; $_ } ($ENV{FIND}, $ENV{REPLACE}); }
        $n = () = /\Q$f\E/g; s/\Q$f\E/$r/ if $n == 1; END { print STDERR $n }' \
        "$tree/$file" 2>&1)
    if [ "$count" != 1 ]; then
        printf '%-26s not planted: its text is found %s times in %s\n' "$name" "$count" "$file" |
            tee -a "$report"
        cp "$pristine/$file" "$tree/$file"
        continue
    fi
    if ! cmake --build "$build" -j"$jobs" --target $targets >"$work/log" 2>&1; then
        result="killed: does not build (see $work/build-$name.log)"
        cp "$work/log" "$work/build-$name.log"
    else
        killer=$(run_tests)
        if [ -n "$killer" ]; then result="killed by $killer"; else result="SURVIVED"; fi
        result=$(echo "$result" | sed 's/ *$//')
    fi
    printf '%-26s %s: %s\n' "$name" "$what" "$result" | tee -a "$report"
    cp "$pristine/$file" "$tree/$file"
done
# The copy back as it was, built, for the next run.
cmake --build "$build" -j"$jobs" --target $targets >/dev/null 2>&1
total=$(grep -vc 'not planted' "$report" || true)
alive=$(grep -c 'SURVIVED' "$report" || true)
echo "score: $((total - alive)) of $total slips killed; report in $report"
