#!/usr/bin/env bash
# The shell floor of one card: curl fetches the download reply to /dev/null
# and lp prints the same PDF, nothing else. Prints, per round, its seconds,
# or "failed" when the fetch or the print failed or the job that reached
# the printer (CAPTURE_DIR, the capture backend's job-<id>.pdf) is not the
# PDF. Between rounds it waits, untimed, until the queue is empty.
#
#   floor.sh BASE_URL QUEUE PDF WORKDIR N [CAPTURE_DIR]
set -uo pipefail
base=$1 queue=$2 pdf=$3 work=$4 n=$5 capture=${6:-}
jar="$work/floor-cookies"
mkdir -p "$work"
curl -sf -c "$jar" -H 'Content-Type: application/json' \
  -d '{"username":"operator","password":"bench","unic":"b7e4c2a91f3d4e6a8c05d7f2e9a1b3c4"}' \
  "$base/auth/login" >/dev/null || { echo "floor.sh: login failed" >&2; exit 1; }

wait_empty() {
  while [ -n "$(lpstat -o "$queue")" ]; do sleep 0.002; done
}

wait_empty
for ((i = 0; i < n; i++)); do
  ok=true
  start=$EPOCHREALTIME
  curl -sf -b "$jar" -o /dev/null "$base/api/attachments/download/4711" || ok=false
  request=$(lp -d "$queue" "$pdf") || ok=false
  end=$EPOCHREALTIME
  wait_empty
  if $ok && [ -n "$capture" ]; then
    job=$(sed -n 's/^request id is .*-\([0-9]*\) .*/\1/p' <<<"$request")
    cmp -s "$capture/job-$job.pdf" "$pdf" || ok=false
  fi
  if $ok; then
    echo "$start $end" | awk '{printf "%.6f\n", $2 - $1}'
  else
    echo "floor.sh: round $((i + 1)) failed" >&2
    echo failed
  fi
done
