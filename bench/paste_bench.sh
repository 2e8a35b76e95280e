#!/usr/bin/env bash
# Taking in a paste through the whole program, in a tmux pane of 100x34 in
# demonstration mode.
#
# 1. The processor time the program spends on a paste into the host name box
#    of the System screen, for 25 kB and 100 kB of "a" and of "é", against
#    the same paste on the Welcome screen, where no key changes anything.
#    Goals: 100 kB costs at most 5 times what 25 kB costs, and the System
#    screen at most 1.5 times the Welcome screen.
# 2. After a paste of 200 kB of "é": the time Ctrl-C takes to end the
#    program, and the processor time of idle frames before and after it.
#
# The time counted is the program's own (all its threads, from
# /proc/PID/task/*/schedstat), the median of five runs; tmux and this
# script are not counted. A pass of the event loop takes one key and draws
# a frame, so a paste of N characters costs N passes on either screen.
#
# Usage: bench/paste_bench.sh [PROGRAM]   (default: build/release/ondrix-installer)
set -euo pipefail

cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/release/ondrix-installer}")
command -v tmux >/dev/null || { echo "paste_bench: tmux is not installed" >&2; exit 1; }
[ -x "$program" ] || { echo "paste_bench: no program at $program" >&2; exit 1; }

work=$(mktemp -d)
panes=0
socket="$work/tmux-0"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

t() { tmux -S "$socket" -f /dev/null "$@"; }

# Starts the program in a fresh pane of a tmux server of its own; sets `pid`.
start() {
  t kill-server 2>/dev/null || true
  panes=$((panes + 1))
  socket="$work/tmux-$panes"
  t new-session -d -x 100 -y 34 "exec $(printf '%q' "$program") --demo"
  pid=$(t display-message -p -t 0 '#{pane_pid}')
  wait_for "Install Ondrix Linux"
}

# Waits until the pane shows the text $1 (at most 600 s).
wait_for() {
  local deadline=$((SECONDS + 600))
  until t capture-pane -p -t 0 2>/dev/null | grep -qF -- "$1"; do
    if ((SECONDS > deadline)) || ! t has-session 2>/dev/null; then
      echo "paste_bench: \"$1\" never showed" >&2
      exit 1
    fi
    sleep 0.02
  done
}

# Processor time of the program so far, in nanoseconds.
cpu_ns() {
  local total=0 task run
  for task in /proc/"$pid"/task/*/schedstat; do
    read -r run _ <"$task"
    total=$((total + run))
  done
  echo "$total"
}

# Writes $2 bytes made of the character $1 to the file $3.
make_text() {
  local piece=$1 bytes=$2 file=$3 unit
  unit=$(printf '%s' "$piece" | wc -c)
  head -c $((bytes / unit * unit)) < <(yes -- "$piece" | tr -d '\n') >"$file"
}

# Pastes the file $1 into the pane as typed text.
paste() {
  t load-buffer -b paste "$1"
  t paste-buffer -b paste -d -t 0
}

walk_to_system() {
  t send-keys -t 0 Enter
  wait_for "Preflight checks"
  t send-keys -t 0 Enter
  wait_for "Choose the installation disk"
  t send-keys -t 0 Enter
  wait_for "Carry network settings forward"
  t send-keys -t 0 Enter
  wait_for "Name the system"
}

# Processor seconds for a paste of the file $1 on the System screen (into
# the host name box) or on the Welcome screen ($2). A key that leaves the
# screen follows the paste: once its next screen shows, every key of the
# paste has been taken.
paste_cost_once() {
  local file=$1 screen=$2 before after
  start
  if [ "$screen" = system ]; then
    walk_to_system
  fi
  sleep 0.3
  before=$(cpu_ns)
  paste "$file"
  if [ "$screen" = system ]; then
    t send-keys -t 0 Escape
    wait_for "Carry network settings forward"
  else
    t send-keys -t 0 Enter
    wait_for "Preflight checks"
  fi
  after=$(cpu_ns)
  awk -v ns=$((after - before)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# The medians of five runs of `paste_cost_once` on each screen, taken in
# turn (System, Welcome, System, ...) so that other work on the machine,
# which shares the processor and its caches, weighs on both alike. Prints
# "SYSTEM WELCOME".
paste_costs() {
  local file=$1 system_runs=() welcome_runs=()
  for _ in 1 2 3 4 5; do
    system_runs+=("$(paste_cost_once "$file" system)")
    welcome_runs+=("$(paste_cost_once "$file" welcome)")
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
  echo "$(median "${system_runs[@]}") $(median "${welcome_runs[@]}")"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "Paste into the host name box (processor seconds of the program)"
printf '%-6s %8s %8s %10s %10s %14s\n' text bytes keys System Welcome System/Welcome
for piece in a é; do
  declare -A system=()
  for bytes in 25000 100000; do
    file="$work/paste-$bytes"
    make_text "$piece" "$bytes" "$file"
    keys=$(wc -m <"$file")
    read -r on_system on_welcome < <(paste_costs "$file")
    system[$bytes]=$on_system
    printf '%-6s %8s %8s %10s %10s %14s\n' "\"$piece\"" "$bytes" "$keys" "$on_system" \
      "$on_welcome" "$(ratio "$on_system" "$on_welcome")"
  done
  echo "  \"$piece\": 100 kB costs $(ratio "${system[100000]}" "${system[25000]}") times 25 kB"
done

echo
echo "Ctrl-C after a paste of 200 kB of \"é\", and idle frames"
file="$work/paste-200000"
make_text é 200000 "$file"
# Processor milliseconds per second of an idle program: the median of three
# windows of 5 s (waking up five times a second, it is measured coarsely).
idle_cost() {
  local before after window costs=()
  for window in 1 2 3; do
    before=$(cpu_ns)
    sleep 5
    after=$(cpu_ns)
    costs+=("$((after - before))")
  done
  printf '%s\n' "${costs[@]}" | sort -n | awk 'NR == 2 { printf "%.2f", $1 / 5e6 }'
}
start
walk_to_system
sleep 0.3
echo "  idle before the paste: $(idle_cost) ms of processor time per second"
paste "$file"
t send-keys -t 0 Escape
wait_for "Carry network settings forward"
t send-keys -t 0 Enter
wait_for "Name the system"
sleep 0.3
echo "  idle after the paste, on the System screen: $(idle_cost) ms of processor time per second"

start
walk_to_system
paste "$file"
t send-keys -t 0 C-c
sent=$(date +%s.%N)
while kill -0 "$pid" 2>/dev/null; do
  sleep 0.01
done
ended=$(date +%s.%N)
echo "  Ctrl-C sent right after the paste ended the program $(awk -v a="$sent" -v b="$ended" \
  'BEGIN { printf "%.2f", b - a }') s later"
