# Sourced by the set-up scripts: installs the Debian packages named in $@
# that are not installed yet (as root, or through sudo).
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs those of the packages after $1 that are missing, with apt-get
# options $1.
install_missing() {
    options="$1"
    shift
    missing=""
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    echo "installing:$missing"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $options $missing
}

# Installed as Debian recommends them: the set the tests were run with.
need_packages() { install_missing "" "$@"; }

# The R package's toolchain and packages, without the recommended extras
# (hundreds of R packages nothing here uses).
need_packages_alone() { install_missing --no-install-recommends "$@"; }

# Wine runs both Windows builds; its 32-bit half comes from the i386 archive.
need_wine() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
        as_root apt-get update -qq
    fi
    need_packages wine wine64 wine32:i386
}

# libgmp-dev: the exact rationals the tests recompute the filter's constants in.
BUILD_PACKAGES="cmake make ninja-build g++ libgtest-dev libcli11-dev libbenchmark-dev binutils libgmp-dev"
WINDOWS_PACKAGES="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 googletest g++-i686-linux-gnu"
R_PACKAGES="r-base-dev r-cran-xts r-cran-testthat r-cran-bit64"
ARM_PACKAGES="g++-aarch64-linux-gnu qemu-user"
# The C and C++ sources are formatted by the tool, and the test command checks it.
FORMAT_PACKAGES="clang-format"
SANITIZER_PACKAGES="clang-14 libclang-rt-14-dev libxml2-dev"
PYTHON_PACKAGES="python3 python3-numpy python3-pandas python3-dask python3-distributed python3-pytest python3-pip python3-venv python3-pil chromium"
# The WebAssembly build (emscripten, with binaryen and LLVM's tools; its
# JavaScript optimizer needs Debian's acorn), GoogleTest's sources for the
# unit tests compiled to WebAssembly, and Chromium for the explorer page's.
JS_PACKAGES="emscripten node-acorn binaryen llvm-14 googletest chromium"
# The Rust crate's build.rs runs CMake; the polars plugin's venvs need venv.
RUST_PACKAGES="cmake make g++ python3 python3-venv"
