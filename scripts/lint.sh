#!/bin/sh
# The linters, each over every file of its kind in the repository:
#
#   scripts/lint.sh shell          shellcheck on every shell script (found by shfmt -f)
#   scripts/lint.sh format         clang-format --dry-run -Werror on every C++ file
#   scripts/lint.sh tidy BUILD_DIR clang-tidy (.clang-tidy) on the C++ files BUILD_DIR compiles
#   scripts/lint.sh man            mandoc -T lint on the manual pages
#
# Build directories, the download cache and git's own files are never looked at.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Every regular file of the repository's own tree, one per line, without a leading "./".
repo_files() {
    find . \( -name .git -o -name .cache -o -name 'build' -o -name 'build-*' \) -prune \
        -o -type f -print | sed 's|^\./||' | LC_ALL=C sort
}

# Shell scripts as shfmt finds them: by extension or by their interpreter line, so that
# extensionless scripts such as service up and down files count. Build directories and the
# download cache are left out, and so are the fuzz targets' seeds, which are inputs rather
# than scripts (some are made malformed on purpose); shfmt leaves out git's own files.
shell_scripts() {
    find . -mindepth 1 -maxdepth 1 \( -name .cache -o -name 'build' -o -name 'build-*' \) \
        -prune -o -print | sed 's|^\./||' | LC_ALL=C sort | xargs shfmt -f |
        grep -v '^fuzz/corpus/' | LC_ALL=C sort
}

cxx_files() {
    repo_files | grep -E '\.(cpp|cc|h|hpp)$'
}

lint_shell() {
    scripts=$(shell_scripts)
    count=$(echo "$scripts" | wc -l)
    # shellcheck disable=SC2086
    shellcheck --external-sources $scripts
    echo "lint: shellcheck: $count scripts clean"
}

lint_format() {
    files=$(cxx_files)
    count=$(echo "$files" | wc -l)
    # shellcheck disable=SC2086
    clang-format --dry-run -Werror $files
    echo "lint: clang-format: $count files formatted"
}

# clang-tidy needs the compile commands of a configured build. Only the repository's own
# sources are checked, not sources the build generates. GCC's warning options that clang
# does not know are not findings.
lint_tidy() {
    build="$1"
    cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    log="$build/clang-tidy.log"
    # The colour codes clang-tidy always writes are taken out, so the log reads as text.
    {
        run-clang-tidy -quiet -j 2 -p "$build" -extra-arg=-Wno-unknown-warning-option \
            "^$top/(src|tests|fuzz|bench)/" 2>&1 ||
            echo "lint: run-clang-tidy: exit status $?"
    } | sed 's/\x1b\[[0-9;]*m//g' >"$log"
    count=$(grep -c '^clang-tidy' "$log" || true)
    if grep -Eq ': (warning|error): |^lint: run-clang-tidy: exit status' "$log"; then
        grep -E -A 3 ': (warning|error): |^lint: run-clang-tidy: exit status' "$log" >&2
        echo "lint: clang-tidy found the faults above (whole output in $log)" >&2
        exit 1
    fi
    echo "lint: clang-tidy: $count files clean"
}

# Every message fails, down to style, except two that depend on this machine rather than
# on the pages: a cross-reference to a page not installed here (rc.8 and rc.conf.5 refer to
# each other) and a stale manual database.
lint_man() {
    pages=$(repo_files | grep -E '^man/.*\.[1-9]$')
    count=$(echo "$pages" | wc -l)
    # shellcheck disable=SC2086
    messages=$(mandoc -T lint -W style $pages 2>&1 |
        grep -Ev 'referenced manual not found|outdated mandoc.db' || true)
    if [ -n "$messages" ]; then
        echo "$messages" >&2
        echo "lint: mandoc found the faults above" >&2
        exit 1
    fi
    echo "lint: mandoc: $count manual pages clean"
}

case "${1:-}" in
shell) lint_shell ;;
format) lint_format ;;
tidy) lint_tidy "${2:-build-lint}" ;;
man) lint_man ;;
*)
    echo "usage: scripts/lint.sh shell|format|tidy [BUILD_DIR]|man" >&2
    exit 2
    ;;
esac
