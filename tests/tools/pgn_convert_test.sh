#!/usr/bin/env bash
# pgn_convert end to end: a real match PGN becomes a data file with a manifest
# that datagen --verify reads; broken PGN ends with the game and move in the
# message and leaves no file behind.
set -u
convert=$1 datagen=$2 fixture=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$convert" --out "$dir/match.vdata" "$fixture" > "$dir/out.txt" || fail "conversion of the fixture failed: $(cat "$dir/out.txt")"
[ -f "$dir/match.manifest.txt" ] || fail "no manifest"
grep -q '^games: 2$' "$dir/match.manifest.txt" || fail "manifest: $(cat "$dir/match.manifest.txt")"
"$datagen" --verify "$dir/match.vdata" > "$dir/verify.txt" 2>&1 || fail "verify: $(cat "$dir/verify.txt")"
grep -q "2 games" "$dir/verify.txt" || fail "verify: $(cat "$dir/verify.txt")"

printf '[Event "x"]\n\n1. e4 e5 2. Ke3 1-0\n' > "$dir/broken.pgn"
if "$convert" --out "$dir/broken.vdata" "$fixture" "$dir/broken.pgn" > "$dir/err.txt" 2>&1; then fail "broken PGN accepted"; fi
grep -q "broken.pgn: game 1 (line 1): move 2 (White) 'Ke3' is not a legal move here" "$dir/err.txt" || fail "message: $(cat "$dir/err.txt")"
[ ! -e "$dir/broken.vdata" ] && [ ! -e "$dir/broken.vdata.partial" ] && [ ! -e "$dir/broken.manifest.txt" ] || fail "files left behind"
echo "pgn_convert: fixture converted, broken PGN refused"
