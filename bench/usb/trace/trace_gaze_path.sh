#!/usr/bin/env bash
# Traces usbd_gaze_bench with perf and prints where each gaze row's time went, on the daemon
# path and on the direct path (gaze_path_breakdown.py). Needs perf with kernel tracepoints
# (root, or kernel.perf_event_paranoid -1) and python3.
#   bench/usb/trace/trace_gaze_path.sh [BENCH-PROGRAM] [CPU-LIST] [SECONDS]
# Defaults: build/rel/bench/usbd_gaze_bench, CPUs 2-7 (the benchmark is pinned there and only
# those CPUs are recorded), 8 s of recording (about 5 rounds of each path) from the first round. The recording and
# its text stay in a temporary folder, printed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-build/rel/bench/usbd_gaze_bench}
cpus=${2:-2-7}
seconds=${3:-8}
out=$(mktemp -d /tmp/gaze-path-trace.XXXXXX)

IRVOS_BENCH_ROUNDS=10 taskset -c "$cpus" "$bench" >"$out/bench.txt" 2>&1 &
bench_pid=$!
# The programs start and both devices are opened before the first round.
for _ in $(seq 1 100); do
  [ "$(ps --ppid "$bench_pid" -o pid= | wc -l)" -ge 3 ] && break
  sleep 0.1
done
sleep 1.5
child() { ps --ppid "$bench_pid" -o pid=,comm= | awk -v name="$1" '$2 ~ name {print $1; exit}'; }
emulator=$(child '^tracker-emulato')
tracker=$(child '^usb-tracker-sim')
daemon=$(child '^irvosusbd')
echo "bench $bench_pid, tracker-emulator $emulator, usb-tracker-sim $tracker, irvosusbd $daemon; load $(cut -d' ' -f1-3 /proc/loadavg)" |
  tee "$out/processes.txt"
perf record -q -a -C "$cpus" -k mono -m 64M -o "$out/perf.data" \
  -e sched:sched_switch -e sched:sched_waking -e sched:sched_wakeup \
  -e syscalls:sys_enter_sendto -e syscalls:sys_exit_sendto \
  -e syscalls:sys_enter_recvfrom -e syscalls:sys_exit_recvfrom \
  -e syscalls:sys_exit_poll -e syscalls:sys_exit_ppoll -- sleep "$seconds" 2>"$out/perf.log"
wait "$bench_pid" || true
perf script -i "$out/perf.data" -F comm,pid,tid,cpu,time,event,trace >"$out/perf.txt" 2>/dev/null
python3 "$here/gaze_path_breakdown.py" --client "$bench_pid" --sender "$tracker" --daemon "$daemon" <"$out/perf.txt"
python3 "$here/gaze_path_breakdown.py" --client "$bench_pid" --sender "$emulator" <"$out/perf.txt"
echo "recording and benchmark output: $out"
