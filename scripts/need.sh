# Sourced by the set-up scripts: installs the Debian packages named in
# $@ that are not installed yet (as root, or through sudo).
need_packages() {
    missing=""
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    echo "installing:$missing"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

BUILD_PACKAGES="cmake make g++ libgtest-dev libcli11-dev libbenchmark-dev binutils"
