#!/usr/bin/env bash
# One round of the network training loop, runnable on a fresh clone:
#   1. build the engine and the tools,
#   2. generate self-play data with the current network (datagen) into the
#      data folder, which outlives the clone,
#   3. train a new network (trainer) on every data file of the data folder and
#      of the shared data sets; each must have its manifest (where it came
#      from), else the round stops,
#   4. match the new network against it (match) and, when asked and the
#      whole 95% interval of the Elo difference is above zero, store it as
#      the new default network in net/.
#
#   tools/train_round.sh [WORK_DIR]          (default WORK_DIR: train/)
#
# Settings come from the environment (defaults in brackets):
#   ROUND        round number, used in file names and as the data seed [1]
#   START_NET    network that plays the games and that training starts from
#                [the engine's built-in default network, exported to WORK_DIR]
#   FROM_SCRATCH 1: train from a fresh random start; 0: start from START_NET [1]
#   THREADS      threads for data generation and training [all cores]
#   POSITIONS    training positions to generate; 0: train on the data already there [3000000]
#   SOFT_NODES   soft node budget per move of the data games: each search ends
#                at the first finished iteration after it [500]
#   NODES        a hard node budget instead (searches end wherever they are),
#                used when SOFT_NODES is empty, e.g. SOFT_NODES= NODES=1000
#   DATA_DIR     the data folder [$VELMORA_DATA, else $HOME/velmora-data]
#   SHARED_DATA  read-only data sets every session has [../shared/training-data]
#   DATA_FILES   train on these files instead of every file of both folders [unset]
#   SYZYGY       tablebases for data generation [../shared/syzygy, when there]
#   EPOCHS LR LR_END LR_WARMUP LAMBDA LAMBDA_END SCALE BATCH   trainer settings
#                [4 0.002 0.00002 100 0.3 0.6 250 16384]: about EPOCHS passes over the data in
#                superbatches, the learning rate rising over the first LR_WARMUP steps, then
#                annealed from LR to LR_END (cosine), the weight of the game result from
#                LAMBDA to LAMBDA_END
#   THREAT_FACTORISER 1: shared factoriser rows for the threat and pawn-pair rows too [0]
#   ROW_LR_GAIN OUTPUT_LR_GAIN SHARED_STACK  [0.01 50 1]: the learning-rate factors
#                of the specific transformer rows and of the output layer, and one
#                layer stack for all buckets (see tools/training/README.md)
#   (from scratch these settings beat network 1 by +230 Elo on its shared self-play
#   set, see tools/training/README.md; starting from a trained network, use a smaller
#   LR such as 0.0004)
#   MATCH_GAMES  games of the match [1000];  MATCH_NODES  nodes per move [10000]
#   MATCH_TC     time control instead of nodes, e.g. 10+0.1 [unset]
#   ADOPT        1: put the new network into net/ when it wins clearly [0]
#
# Example: a quick trial of the whole chain
#   DATA_DIR=/tmp/trial/data SHARED_DATA=none POSITIONS=20000 EPOCHS=1 MATCH_GAMES=20 MATCH_NODES=2000 \
#     tools/train_round.sh /tmp/trial
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
WORK=$(mkdir -p "${1:-$ROOT/train}" && cd "${1:-$ROOT/train}" && pwd)
ROUND=${ROUND:-1}
THREADS=${THREADS:-$(nproc)}
POSITIONS=${POSITIONS:-3000000}
NODES=${NODES:-1000}
SOFT_NODES=${SOFT_NODES-500}
DATA_DIR=${DATA_DIR:-${VELMORA_DATA:-$HOME/velmora-data}}
SHARED_DATA=${SHARED_DATA:-$ROOT/../shared/training-data}
SYZYGY=${SYZYGY:-$ROOT/../shared/syzygy}
EPOCHS=${EPOCHS:-4} LR=${LR:-0.002} LR_END=${LR_END:-0.00002} LR_WARMUP=${LR_WARMUP:-100}
LAMBDA=${LAMBDA:-0.3} LAMBDA_END=${LAMBDA_END:-0.6} SCALE=${SCALE:-250} BATCH=${BATCH:-16384}
ROW_LR_GAIN=${ROW_LR_GAIN:-0.01} OUTPUT_LR_GAIN=${OUTPUT_LR_GAIN:-50} SHARED_STACK=${SHARED_STACK:-1}
MATCH_GAMES=${MATCH_GAMES:-1000} MATCH_NODES=${MATCH_NODES:-10000}
DEFAULT_NAME=nn-d1ee674a62ca.nnue

echo "== build"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD" -j"$THREADS" --target velmora datagen trainer match

if [ -z "${START_NET:-}" ]; then
  START_NET=$WORK/start-round$ROUND.nnue
  "$BUILD/velmora" export_net "$START_NET"
fi
NET=$WORK/round$ROUND.nnue

if [ "$POSITIONS" -gt 0 ]; then
  BUDGET=(--nodes "$NODES")
  [ -n "$SOFT_NODES" ] && BUDGET=(--soft-nodes "$SOFT_NODES")
  TABLES=()
  [ -d "$SYZYGY" ] && TABLES=(--syzygy "$SYZYGY")
  echo "== data: $POSITIONS positions (${BUDGET[*]}), played by $START_NET, into $DATA_DIR"
  VELMORA_DATA=$DATA_DIR nice -n 10 "$BUILD/datagen" --threads "$THREADS" "${BUDGET[@]}" "${TABLES[@]}" \
    --positions "$POSITIONS" --net "$START_NET"
fi

# Data of unknown origin is not mixed in: every file needs its manifest.
if [ -n "${DATA_FILES:-}" ]; then
  read -r -a FILES <<< "$DATA_FILES"
else
  FILES=()
  for dir in "$DATA_DIR" "$SHARED_DATA"; do
    [ -d "$dir" ] && for f in "$dir"/*.vdata; do [ -e "$f" ] && FILES+=("$f"); done
  done
fi
[ ${#FILES[@]} -gt 0 ] || { echo "no data files in $DATA_DIR or $SHARED_DATA" >&2; exit 1; }
for f in "${FILES[@]}"; do
  manifest=${f%.vdata}.manifest.txt
  if [ ! -f "$manifest" ]; then
    echo "$f has no manifest ($manifest): its origin is unknown, so it is not trained on." >&2
    echo "Move it out of the data folder, or write its manifest (tools/training/README.md)." >&2
    exit 1
  fi
  echo "   $f: $(grep -m1 '^positions:' "$manifest" || echo 'positions: see the manifest')"
done

echo "== training"
START_ARGS=()
[ "${FROM_SCRATCH:-1}" = 1 ] || START_ARGS=(--init "$START_NET")
[ "$SHARED_STACK" = 1 ] && START_ARGS+=(--shared-stack)
[ "${THREAT_FACTORISER:-0}" = 1 ] && START_ARGS+=(--threat-factoriser)
# The built-in network's header text has 84 bytes (the engine's image size is fixed).
DESCRIPTION=$(printf '%-84.84s' "Velmora network, round $ROUND: ${#FILES[@]} self-play data files")
nice -n 10 "$BUILD/trainer" "${START_ARGS[@]}" --threads "$THREADS" --epochs "$EPOCHS" --superbatch-size 1000000 \
  --batch "$BATCH" --lr "$LR" \
  --lr-end "$LR_END" --lr-warmup "$LR_WARMUP" --lambda "$LAMBDA" --lambda-end "$LAMBDA_END" --scale "$SCALE" --validation 0.02 \
  --row-lr-gain "$ROW_LR_GAIN" --output-lr-gain "$OUTPUT_LR_GAIN" --description "$DESCRIPTION" \
  --out "$NET" "${FILES[@]}"

echo "== match: $NET against $START_NET"
if [ -n "${MATCH_TC:-}" ]; then LIMIT=(--tc "$MATCH_TC"); else LIMIT=(--nodes "$MATCH_NODES"); fi
"$BUILD/match" "$NET" "$START_NET" --engine "$BUILD/velmora" "${LIMIT[@]}" --games "$MATCH_GAMES" \
  --concurrency "$THREADS" --no-sprt --seed "$ROUND" | tee "$WORK/round$ROUND.match.txt"

# "Elo difference (first - second): +12.3 +- 5.0 (95% interval +7.3 .. +17.3, ..."
LOWER=$(sed -n 's/^Elo difference.*95% interval \([-+0-9.inf]*\) \.\..*/\1/p' "$WORK/round$ROUND.match.txt")
if awk -v x="${LOWER:-nan}" 'BEGIN { exit !(x + 0 > 0) }'; then
  echo "== round $ROUND: $NET is stronger (95% interval above zero)"
  if [ "${ADOPT:-0}" = 1 ]; then
    STAGE=$(mktemp -d)
    cp "$NET" "$STAGE/$DEFAULT_NAME"
    XZ_OPT=-9 tar -C "$STAGE" -cJf "$ROOT/net/$DEFAULT_NAME.tar.xz" "$DEFAULT_NAME"
    rm -rf "$STAGE"
    cmake --build "$BUILD" -j"$THREADS" --target velmora
    echo "stored as net/$DEFAULT_NAME.tar.xz; record it in net/README.md (Adopted networks) before committing"
  fi
else
  echo "== round $ROUND: $NET is not clearly stronger (lower end of the 95% interval: ${LOWER:-none}); not adopted"
fi
