# shellcheck shell=sh
# Sourced by the set-up scripts: need_command and need_file collect the Debian packages
# that are missing, install_missing installs them (as root) or names them and fails.
missing=""
need_command() { command -v "$1" >/dev/null 2>&1 || missing="$missing $2"; }
need_file() { [ -e "$1" ] || missing="$missing $2"; }

# install_missing WHO: WHO names the script in its messages.
install_missing() {
    [ -n "$missing" ] || return 0
    if [ "$(id -u)" != 0 ]; then
        echo "$1: missing Debian packages:$missing" >&2
        echo "$1: run as root, or install them with: apt-get install$missing" >&2
        exit 1
    fi
    echo "$1: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # Another apt run on the machine may hold the lock for a while: wait for it.
    # shellcheck disable=SC2086
    apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends $missing >/dev/null
    missing=""
}
