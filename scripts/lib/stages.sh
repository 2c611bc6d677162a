# The stages of `scripts/setup test`: each one's wall time, the table printed
# at the end, and the check of the total against the budget and the limit.
# Sourced by scripts/setup (and by tools/check_budget.sh, which checks the
# budget's verdicts); not a command of its own. Uses $jobs for the table.

# The whole `scripts/setup test` run (CI's) should stay within
# budget_minutes: past it the run prints a warning naming its slowest stages
# and still passes, so a suite that grows is noticed long before it matters.
# It fails only past limit_minutes, where it threatens CI's own hard limit
# (90 minutes) and a slower CI machine would stop it. The one place both are
# set.
budget_minutes=45
limit_minutes=80

# Wall time of each stage, printed as a table at the end, with the total
# checked against the budget. A failing stage is marked and the run goes on
# (but for the tests and fuzz runs of a flavour whose build failed), so one
# run shows every failure and every stage's time; the run fails at the end.
stage_names=()
stage_secs=()
stage_marks=()
failed_stages=()
run_start=$(date +%s)
stage() {
  local name=$1 start rc=0
  shift
  start=$(date +%s)
  "$@" || rc=$?
  stage_names+=("$name")
  stage_secs+=($(( $(date +%s) - start )))
  if [ "$rc" -ne 0 ]; then
    stage_marks+=(FAILED)
    failed_stages+=("$name")
  else
    stage_marks+=("")
  fi
  return "$rc"
}
mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
stage_table() {
  local i total=$(( $(date +%s) - run_start ))
  echo "=== stage times (JOBS=$jobs, $(nproc) cores usable)"
  for i in "${!stage_names[@]}"; do
    printf '  %-24s %7s  %s\n' "${stage_names[$i]}" "$(mmss "${stage_secs[$i]}")" "${stage_marks[$i]}"
  done
  # The two sums CI's budget is argued over: every build stage, and every
  # stage that runs tests (ctest and the fuzz targets).
  local builds=0 tests=0
  for i in "${!stage_names[@]}"; do
    case ${stage_names[$i]} in
      build\ *) builds=$((builds + stage_secs[i])) ;;
      tests\ * | fuzz\ *) tests=$((tests + stage_secs[i])) ;;
    esac
  done
  printf '  %-24s %7s\n' "builds (sum)" "$(mmss "$builds")" "tests and fuzz (sum)" "$(mmss "$tests")"
  printf '  %-24s %7s  (budget %d:00, fails past %d:00)\n' total "$(mmss "$total")" "$budget_minutes" "$limit_minutes"
}
# The slowest stages, "name m:ss, ..."; $1 of them.
slowest() {
  local i
  for i in "${!stage_names[@]}"; do echo "${stage_secs[$i]} ${stage_names[$i]}"; done |
    sort -rn | head -n "$1" | while read -r secs name; do printf '%s %s, ' "$name" "$(mmss "$secs")"; done |
    sed 's/, $//'
}
check_budget() {
  local total=$(( $(date +%s) - run_start ))
  if [ "$total" -gt $((limit_minutes * 60)) ]; then
    echo "setup test: over the limit: $(mmss "$total") is more than $limit_minutes minutes," \
      "too close to CI's 90; slowest stages: $(slowest 3)" >&2
    return 1
  fi
  if [ "$total" -gt $((budget_minutes * 60)) ]; then
    echo "setup test: warning: over budget: $(mmss "$total") is more than $budget_minutes minutes" \
      "(the run fails only past $limit_minutes); slowest stages: $(slowest 3)" >&2
  fi
}
