# How scripts/demo shows its steps: one line each, with its time, and the tools' output in logs.
# Sourced; expects $logs, the folder of the step logs.

# Wall time since `since` (seconds since 1970, with decimals) as "12 s" or "3 min 5 s".
elapsed() {
  local seconds
  seconds=$(awk -v start="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%d", now - start + 0.5 }')
  if [ "$seconds" -ge 60 ]; then
    echo "$((seconds / 60)) min $((seconds % 60)) s"
  else
    echo "$seconds s"
  fi
}

# The demo ends after showing the end of the step's log and where it is.
step_failed() {
  local title=$1 log=$2
  echo
  echo "$title failed. The last lines of its log, $log:"
  tail -n 30 "$log" | sed 's/^/  | /'
  exit 1
}

# step NAME TITLE COUNTER COMMAND...
# Prints TITLE, runs COMMAND with all it prints going to $logs/NAME.log, and ends the line with
# the step's time. COUNTER names a function that prints how far a long step has come ("57 files
# compiled"), or is "-": on a terminal it is shown in place with a spinner, on a pipe as a plain
# line every 30 seconds.
step() {
  local name=$1 title=$2 counter=$3
  shift 3
  local log="$logs/$name.log" start
  start=$(date +%s.%N)
  "$@" >"$log" 2>&1 </dev/null &
  local pid=$! spinner='|/-\' turn=0 progress=""
  if [ -t 1 ]; then
    while kill -0 "$pid" 2>/dev/null; do
      [ "$counter" = - ] || progress=$("$counter" "$log")
      printf '\r\033[K%s %s %s' "$title" "${spinner:turn++%4:1}" "$progress"
      sleep 0.2
    done
    printf '\r\033[K%s' "$title"
  else
    printf '%s' "$title"
    local waited=0
    while kill -0 "$pid" 2>/dev/null; do
      sleep 1
      if [ "$counter" != - ] && [ $((++waited % 30)) -eq 0 ]; then
        printf '\n  ... %s' "$("$counter" "$log")"
      fi
    done
    [ "$waited" -lt 30 ] || printf '\n '
  fi
  if ! wait "$pid"; then
    step_failed "$title" "$log"
  fi
  echo " $(elapsed "$start")"
}

# Counters for step: how many lines of a log match.
count_packages() { echo "$(grep -c '^Unpacking ' "$1" || true) packages unpacked"; }
count_compiled() { echo "$(grep -cE 'Building (C|CXX|RC) object' "$1" || true) files compiled"; }
