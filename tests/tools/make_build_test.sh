#!/usr/bin/env bash
# "make EXE=name" in the source folder gives a working engine at ./name. It
# reuses this build folder with its own settings, so the build is up to date
# and only the copy is made.
set -u
source_dir=$1 build_dir=$2 build_type=${3:-Release}
exe=$(mktemp -u "$build_dir/velmora-make-XXXXXX")
trap 'rm -f "$exe"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

env -u CXX -u MAKEFLAGS make -C "$source_dir" EXE="$exe" BUILD="$build_dir" TESTS=ON BUILD_TYPE="$build_type" JOBS=2 \
  > "$build_dir/make_build_test.log" 2>&1 || fail "make failed: $(tail -20 "$build_dir/make_build_test.log")"
[ -x "$exe" ] || fail "no executable at $exe"
reply=$(printf 'uci\nisready\nquit\n' | "$exe")
grep -q '^uciok$' <<< "$reply" && grep -q '^readyok$' <<< "$reply" || fail "engine reply: $reply"
echo "make EXE=... built a working engine"
