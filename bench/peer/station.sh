#!/usr/bin/env bash
# The peer: what a station administrator would write instead of Zentavo,
# with curl, jq and lp. One process runs N monitoring cycles (poll,
# download, queue check, print, printed report, delete) and prints, per
# cycle, its seconds, or "failed" when a step failed: no card listed, a
# download, print or printed report that failed, or a job that reached the
# printer (CAPTURE_DIR, the capture backend's job-<id>.pdf) other than the
# card's PDF. Between cycles it waits, untimed, until the printer's queue
# is empty again.
#
#   station.sh BASE_URL QUEUE WORKDIR N [PDF CAPTURE_DIR]
#
# Clients find the scheduler through CUPS_SERVER.
set -uo pipefail
base=$1 queue=$2 work=$3 n=$4 pdf=${5:-} capture=${6:-}
jar="$work/cookies"
mkdir -p "$work"

# byte value -> two hex digits, for basenc to turn back into bytes
hex="[$(printf '"%02X",' {0..255} | sed 's/,$//')]"
users='{"monitoredUsers":[{"username":"kartya","full_name":"Kártya Kata"}]}'
json=(-H 'Content-Type: application/json; charset=utf-8' -H 'Accept: application/json')

curl -sf -c "$jar" "${json[@]}" \
  -d '{"username":"operator","password":"bench","unic":"b7e4c2a91f3d4e6a8c05d7f2e9a1b3c4"}' \
  "$base/auth/login" >/dev/null || { echo "station.sh: login failed" >&2; exit 1; }

# One cycle. Sets printed (the ids of the jobs it printed); fails when any step failed.
cycle() {
  local ids id file request ok=0
  printed=()
  ids=$(curl -sf -b "$jar" -c "$jar" "${json[@]}" -d "$users" "$base/api/print-controller/get-ehic" |
    jq -r '.result[]?.document_attachment_id // empty') || { echo "station.sh: poll failed" >&2; return 1; }
  [ -n "$ids" ] || { echo "station.sh: no card listed" >&2; return 1; }
  for id in $ids; do
    file="$work/temp_$id.pdf"
    if ! curl -sf -b "$jar" "${json[@]}" "$base/api/attachments/download/$id" |
      jq -j --argjson hex "$hex" '$hex[.result.file.data[]]' | basenc --base16 -d >"$file"; then
      echo "station.sh: download of $id failed" >&2
      ok=1
      continue
    fi
    if [ -z "$(lpstat -o "$queue")" ] && request=$(lp -d "$queue" -t "temp_$id.pdf" "$file"); then
      printed+=("$(sed -n 's/^request id is .*-\([0-9]*\) .*/\1/p' <<<"$request")")
      if ! curl -sf -b "$jar" "${json[@]}" -X POST "$base/api/print-controller/$id/printed" >/dev/null; then
        echo "station.sh: printed report of $id failed" >&2
        ok=1
      fi
    else
      echo "station.sh: printing $id failed" >&2
      ok=1
    fi
    rm -f "$file"
  done
  return $ok
}

wait_empty() {
  while [ -n "$(lpstat -o "$queue")" ]; do sleep 0.002; done
}

wait_empty
for ((i = 0; i < n; i++)); do
  ok=true
  start=$EPOCHREALTIME
  cycle || ok=false
  end=$EPOCHREALTIME
  wait_empty
  if $ok && [ -n "$capture" ]; then
    for job in "${printed[@]}"; do
      cmp -s "$capture/job-$job.pdf" "$pdf" || { echo "station.sh: job $job is not the card" >&2; ok=false; }
    done
  fi
  if $ok; then
    echo "$start $end" | awk '{printf "%.6f\n", $2 - $1}'
  else
    echo "station.sh: cycle $((i + 1)) failed" >&2
    echo failed
  fi
done
