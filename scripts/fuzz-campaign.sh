#!/usr/bin/env bash
# A long fuzz campaign of the receive path, outside the test suite (which
# runs each fuzzer for a short while). Both fuzzers run at the same time for
# the whole campaign, in libFuzzer's fork mode, on a share of the cores each:
#
#   fuzz_receive   whole client sessions interleaved with the application
#                  (slow inputs, the deep states): the larger share
#   fuzz_message   one message or a short run against a prepared record
#                  (thousands of inputs a second, saturates early): a third
#
# Each starts from a copy of its committed corpus (tests/native/fuzz/corpus/
# <target>) with the dictionary of message ids. At the end what the campaign
# found that adds coverage is merged into the committed corpus (-merge=1:
# only inputs with features the corpus lacks, smallest first), crash, leak,
# timeout and out-of-memory inputs are copied to tests/native/fuzz/findings/
# <target>/ (where the suite's replay of that target runs them: commit them
# with the fix), and a report is printed and written to <work>/report.md.
#
#   fuzz-campaign.sh [--time SECONDS] [--cores N] [--message-cores N]
#                    [--targets "receive message"] [--work DIR] [--no-merge]
#                    [--merge-edges "receive message"]
#
#   --time           length of the campaign (default 3600)
#   --cores          cores for both fuzzers together (default: all, nproc)
#   --message-cores  of those, fuzz_message's share (default a third, at least 1)
#   --targets        which fuzzers (default both); one alone gets every core
#   --work           work folder (default build/fuzz-campaign, emptied first)
#   --no-merge       leave the committed corpus and findings as they are
#   --merge-edges    for these targets merge only inputs that reach code the
#                    corpus does not (-use_counters=0), not those that only
#                    reach it more often: a far smaller corpus
#
# On a shared machine run it as `nice -n 19 scripts/fuzz-campaign.sh`: the
# fuzzers then take only what other work leaves. Needs the native tree's
# toolchain (./scripts/test.sh or ./scripts/setup.sh once).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=3600
cores="$(nproc)"
message_cores=
targets="receive message"
work="$root/build/fuzz-campaign"
merge=1
merge_edges=
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift ;;
    --cores) cores="$2"; shift ;;
    --message-cores) message_cores="$2"; shift ;;
    --targets) targets="$2"; shift ;;
    --work) work="$2"; shift ;;
    --no-merge) merge=0 ;;
    --merge-edges) merge_edges="$2"; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "fuzz-campaign.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

fuzz_src="$root/tests/native/fuzz"
bin="$root/build/native/tests/native/fuzz"
dict="$bin/messages.dict"

# What each target is given besides the common options.
max_len() { case "$1" in receive) echo 8192 ;; message) echo 4096 ;; esac; }

# Cores per target.
declare -A jobs
set -- $targets
if [ $# -eq 1 ]; then
  jobs[$1]=$cores
else
  [ -n "$message_cores" ] || message_cores=$(( cores / 3 > 0 ? cores / 3 : 1 ))
  jobs[message]=$message_cores
  jobs[receive]=$(( cores - message_cores > 0 ? cores - message_cores : 1 ))
fi

# The native tree, configured as the project's build does it.
if [ ! -f "$root/build/native/CMakeCache.txt" ]; then
  "$root/scripts/build.sh" --quiet
fi
cmake --build "$root/build/native" --target fuzz_receive fuzz_message fuzz_seed_generator fuzz_dictionary >/dev/null

# Files and bytes of a folder.
count() { find "$1" -maxdepth 1 -type f | wc -l; }
bytes() { find "$1" -maxdepth 1 -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }
# cov and ft of a corpus, as the fuzzer counts them after reading it (none
# when an input of it fails).
coverage() {
  { "$bin/fuzz_$1" -runs=0 -max_len="$(max_len "$1")" -artifact_prefix="$work/$1/measure-" "$2" 2>&1 || true; } |
    sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' | tail -n 1
}

rm -rf "$work"
mkdir -p "$work"
declare -A before_files before_bytes before_cov
for t in $targets; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp "$fuzz_src/corpus/$t"/* "$work/$t/corpus/"
  before_files[$t]=$(count "$fuzz_src/corpus/$t")
  before_bytes[$t]=$(bytes "$fuzz_src/corpus/$t")
  before_cov[$t]=$(coverage "$t" "$fuzz_src/corpus/$t")
done

started="$(date -u '+%Y-%m-%d %H:%M UTC')"
echo "fuzz-campaign: $seconds s from $started; $(for t in $targets; do printf '%s on %s cores  ' "fuzz_$t" "${jobs[$t]}"; done)"
pids=()
for t in $targets; do
  # Crashes do not end the campaign: each one is kept and fuzzing goes on.
  "$bin/fuzz_$t" "$work/$t/corpus" -fork="${jobs[$t]}" -ignore_crashes=1 -max_total_time="$seconds" \
    -max_len="$(max_len "$t")" -dict="$dict" -timeout=25 -artifact_prefix="$work/$t/artifacts/" \
    -print_final_stats=1 >"$work/$t/fuzz.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=$?; done
ended="$(date -u '+%Y-%m-%d %H:%M UTC')"

report="$work/report.md"
{
  echo "Campaign from $started to $ended, $seconds s, $cores cores ($(uname -n), $(nproc) cores)."
  echo
  echo "| target | cores | seconds | executions | exec/s | cov before → after | ft before → after | corpus before | campaign corpus | added by merge | corpus after | findings |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
} >"$report"
for t in $targets; do
  log="$work/$t/fuzz.log"
  # The fork mode's last status line: "#<executions of all jobs>: cov: N ft: N
  # corp: N exec/s <the last job's> ... time: <since the start>s ...".
  last="$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)"
  execs="$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")"
  elapsed="$(sed -n 's/.* time: \([0-9]*\)s.*/\1/p' <<<"$last")"
  rate=$(( ${execs:-0} / (${elapsed:-0} > 0 ? ${elapsed:-0} : 1) ))
  findings=()
  for f in "$work/$t/artifacts"/crash-* "$work/$t/artifacts"/leak-* "$work/$t/artifacts"/timeout-* \
           "$work/$t/artifacts"/oom-*; do
    [ -f "$f" ] && findings+=("$(basename "$f")")
  done
  campaign_files=$(count "$work/$t/corpus")
  added=0
  if [ "$merge" = 1 ]; then
    n0=$(count "$fuzz_src/corpus/$t")
    merge_options=()
    [[ " $merge_edges " == *" $t "* ]] && merge_options=(-use_counters=0)
    if ! "$bin/fuzz_$t" -merge=1 "${merge_options[@]}" -max_len="$(max_len "$t")" \
        -artifact_prefix="$work/$t/merge-" "$fuzz_src/corpus/$t" \
        "$work/$t/corpus" >"$work/$t/merge.log" 2>&1; then
      echo "fuzz-campaign: the merge of fuzz_$t failed (see $work/$t/merge.log)" >&2
      status=1
    fi
    added=$(( $(count "$fuzz_src/corpus/$t") - n0 ))
    if [ ${#findings[@]} -gt 0 ]; then
      mkdir -p "$fuzz_src/findings/$t"
      for f in "${findings[@]}"; do cp "$work/$t/artifacts/$f" "$fuzz_src/findings/$t/"; done
    fi
  fi
  after_cov="$(coverage "$t" "$fuzz_src/corpus/$t")"
  read -r cov0 ft0 <<<"${before_cov[$t]:-? ?}"
  read -r cov1 ft1 <<<"${after_cov:-? ?}"
  echo "| fuzz_$t | ${jobs[$t]} | ${elapsed:-?} | ${execs:-?} | ${rate:-?} | $cov0 → $cov1 | $ft0 → $ft1" \
       "| ${before_files[$t]} files, ${before_bytes[$t]} bytes | $campaign_files files" \
       "| $added | $(count "$fuzz_src/corpus/$t") files, $(bytes "$fuzz_src/corpus/$t") bytes" \
       "| ${#findings[@]}${findings:+: ${findings[*]}} |" >>"$report"
done
{
  echo
  echo "cov and ft are those of the corpus as the fuzzer reads it (-runs=0). The fork mode's last status lines"
  echo "(its cov and ft are counted across jobs in its own way, not comparable with the table's):"
  echo
  for t in $targets; do
    echo "    fuzz_$t $(grep -E '^#[0-9]+: cov:' "$work/$t/fuzz.log" | tail -n 1 || true)"
  done
  echo
  echo "Logs: $work/<target>/fuzz.log (the fork mode's status lines), merge.log; inputs that crashed: <target>/artifacts/."
} >>"$report"
cat "$report"
exit "$status"
