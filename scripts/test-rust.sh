#!/bin/sh
# The Rust crate and the polars plugin:
#   1. rust/ (crate teskorin): cargo test (tests/golden bit for bit, the
#      documentation's examples), clippy with warnings as errors, cargo doc
#      with warnings as errors, rustfmt --check; its build.rs builds the C
#      library through the project's CMake;
#   2. teskorin-polars/ (distribution teskorin-polars): its manylinux wheel built by
#      maturin in a venv pinned by teskorin-polars/constraints.txt, installed into a
#      fresh venv with polars, numpy, pandas and pytest, beside the main
#      package's manylinux wheel that scripts/test-python.sh builds and repairs
#      (run it first: scripts/test.sh does), and its tests run there, from a
#      folder outside the checkout, warnings as errors.
# Needs Rust (cargo, clippy, rustfmt) on PATH or in ~/.cargo/bin. Everything
# goes to build-rust/ (TESKORIN_RUST_BUILD); cargo's target folders are kept
# there, so a second run rebuilds only what changed.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
out=${TESKORIN_RUST_BUILD:-build-rust}
case $out in /*) ;; *) out=$root/$out ;; esac
# The main package's wheel, as scripts/test-python.sh leaves it.
python_out=${TESKORIN_PYTHON_BUILD:-build-python}
case $python_out in /*) ;; *) python_out=$root/$python_out ;; esac
set -- "$python_out"/dist/repaired/teskorin-*-manylinux_*.whl
main_wheel=$1
[ -f "$main_wheel" ] || { echo "test-rust.sh: no teskorin wheel in $python_out/dist/repaired: run scripts/test-python.sh first"; exit 1; }
. scripts/need.sh
need_packages $RUST_PACKAGES
PATH="$PATH:$HOME/.cargo/bin"
export PATH PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
for tool in cargo rustc cargo-clippy rustfmt; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "test-rust.sh: $tool not found: install Rust with rustup (clippy and rustfmt components)"; exit 1; }
done
mkdir -p "$out"
cargo --version

# Each lock is kept as Cargo.lock.in, without the line that names the
# registry of every crate from it; the line is taken from a lock cargo writes
# here for one pinned crate, so that --locked builds every crate at its
# pinned version and checksum.
probe=$out/registry-probe
mkdir -p "$probe/src"
printf '[package]\nname = "probe"\nversion = "0.0.0"\nedition = "2021"\n[dependencies]\ncmake = "=0.1.58"\n' \
    >"$probe/Cargo.toml"
: >"$probe/src/lib.rs"
(cd "$probe" && cargo generate-lockfile -q)
registry=$(grep -m 1 '^source = "registry+' "$probe/Cargo.lock")
for crate in rust teskorin-polars; do
    awk -v source="$registry" '/^checksum = / { print source } { print }' "$crate/Cargo.lock.in" \
        >"$crate/Cargo.lock"
done

echo "== Rust crate: test, clippy, doc, fmt"
(
    cd rust
    export CARGO_TARGET_DIR="$out/target-crate"
    cargo test --locked -q
    cargo clippy --locked --all-targets -q -- -D warnings
    RUSTDOCFLAGS="-D warnings" cargo doc --locked --no-deps -q
    cargo fmt --check
)

echo "== polars plugin: its wheel, built with maturin"
constraints=$root/teskorin-polars/constraints.txt
export PIP_CONSTRAINT="$constraints" PIP_BUILD_CONSTRAINT="$constraints"
venv=$out/venv-build
if ! cmp -s "$constraints" "$venv/constraints.txt"; then
    rm -rf "$venv"
    /usr/bin/python3 -m venv "$venv"
    "$venv/bin/python" -m pip install -q pip
    "$venv/bin/python" -m pip install -q maturin
    cp "$constraints" "$venv/constraints.txt"
fi
(cd teskorin-polars && cargo fmt --check)
rm -rf "$out/wheels"
start=$(date +%s)
CARGO_TARGET_DIR="$out/target-plugin" "$venv/bin/maturin" build --release --locked \
    --manifest-path teskorin-polars/Cargo.toml --interpreter "$venv/bin/python" --out "$out/wheels" \
    >"$out/maturin.log" 2>&1 || { tail -n 40 "$out/maturin.log"; exit 1; }
echo "plugin wheel built in $(($(date +%s) - start)) s ($(nproc) processors):" "$out"/wheels/*.whl

echo "== polars plugin: its tests, the wheel in a fresh venv beside the main package's wheel"
fresh=$out/venv-plugin
rm -rf "$fresh"
/usr/bin/python3 -m venv "$fresh"
"$fresh/bin/python" -m pip install -q pip
"$fresh/bin/python" -m pip install -q "$out"/wheels/teskorin_polars-*.whl "$main_wheel" polars numpy \
    pandas pytest
"$fresh/bin/python" -m pip list --format=freeze |
    grep -iE '^(teskorin|teskorin-polars|polars|numpy|pandas|pytest)==' | tr '\n' ' '
echo
away=$(mktemp -d)
trap 'rm -rf "$away"' EXIT
# Nothing of the checkout on the path, and the libraries inside the wheel:
# the teskorin the tests compare with is the one a user installs.
(
    cd "$away"
    unset PYTHONPATH TESKORIN_LIBRARY
    "$fresh/bin/python" -c "import teskorin, sys; print('teskorin from', teskorin.__file__, 'with', teskorin.library_path)
if teskorin.__file__.startswith(sys.argv[1]): sys.exit('test-rust.sh: teskorin comes from the checkout')" "$root/python/"
    "$fresh/bin/python" -m pytest -q -p no:cacheprovider -W error "$root/teskorin-polars/tests"
)
