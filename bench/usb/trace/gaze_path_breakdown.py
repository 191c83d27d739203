#!/usr/bin/env python3
"""Where each gaze row's time goes between the tracker's send and the client's receive.

Reads `perf script -F comm,pid,tid,cpu,time,event,trace` of a recording made by
trace_gaze_path.sh (sched_switch, sched_waking, sched_wakeup, sendto/recvfrom entry and exit, poll exits)
and follows every row of one path:
  daemon path: the simulated tracker's send of the IN frame -> irvosusbd's relay thread woken ->
               its send to the client -> the client woken -> the client's receive;
  direct path: the emulator's send -> the client woken -> the client's receive.
Rows are matched in order: the n-th frame the tracker sends is the n-th payload the relay
thread writes, and the bytes the client receives on that path's socket are counted off in rows
(rows left over from the path's previous round are left out, and the count starts afresh with
each round; a request's answer on the socket moves the count by less than a row). As in the
benchmark, the first 0.1 s of each round is not counted.

Each segment is split into what the scheduler owes (runnable, waiting for a core: from the
wake-up or a preemption to the switch back in) and what runs on a core. On a virtual machine
"on a core" also holds the time the hypervisor took the virtual CPU away, which the guest does
not see; the last line gauges it together with the relay thread's own work: the time from
the relay thread's receive to its send to the client with no context switch between them (the
demultiplexing of one read: a few hundred instructions).
"""
import argparse
import bisect
import re
import sys
from collections import defaultdict, deque

LINE = re.compile(r'^\s*(?P<comm>.+?)\s+(?P<pid>-?\d+)/(?P<tid>\d+)\s+\[(?P<cpu>\d+)\]\s+(?P<time>[\d.]+):\s+'
                  r'(?P<event>[\w:]+):\s*(?P<trace>.*)$')
RESULT = re.compile(r'0x([0-9a-f]+)\s*$')
FRAME_HEADER = 12   # simulated USB wire frame header
RECORD_HEADER = 8   # [u32 channel mask][u32 record length]
PAUSE_US = 200_000  # longer without a receive on the path's socket: the other path's round
WARM_UP_US = 100_000  # the benchmark's unmeasured start of each round, left out here too


def number(trace, name):
    m = re.search(r'\b' + name + r'[:=]\s*(0x[0-9a-f]+|\d+)', trace)
    if not m:
        return None
    text = m.group(1)
    return int(text, 16) if text.startswith('0x') else int(text)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[int(p * (len(ordered) - 1))] if ordered else 0.0


class Timeline:
    """Wake-ups and the spans each thread spent runnable without a core.

    A span that starts with a wake-up onto a CPU that was idle is told apart from one spent
    behind another task: on a virtual machine an idle virtual CPU has halted, and the span is
    the time the hypervisor takes to run it again.
    """

    def __init__(self, events):
        self.waits = defaultdict(list)
        self.wakes = defaultdict(list)
        self.placements = defaultdict(int)
        runnable = {}
        running = {}  # cpu -> the thread it switched to last (0: idle)
        waking = {}   # thread -> when and on which CPU its waker began to wake it
        for t, _pid, _tid, cpu, event, trace in events:
            if event == 'sched:sched_waking':
                waking[number(trace, 'pid')] = (t, cpu)
            elif event == 'sched:sched_wakeup':
                # The wake-up event is written where the thread will run, which for a remote
                # CPU comes after that CPU took the interrupt (and, halted, was run again):
                # the span starts at the waker's waking.
                woken = number(trace, 'pid')
                target = number(trace, 'target_cpu')
                begin, waker_cpu = waking.pop(woken, (t, cpu))
                self.wakes[woken].append(begin)
                if woken not in runnable:
                    idle = running.get(target) == 0
                    runnable[woken] = (begin, 'idle' if idle else 'busy')
                    self.placements['own' if target == waker_cpu else 'other idle' if idle else 'other busy'] += 1
            elif event == 'sched:sched_switch':
                prev, nxt = number(trace, 'prev_pid'), number(trace, 'next_pid')
                running[cpu] = nxt
                if re.search(r'prev_state=R', trace):
                    runnable[prev] = (t, 'busy')  # preempted: still runnable
                if nxt in runnable:
                    begin, kind = runnable.pop(nxt)
                    self.waits[nxt].append((begin, t, kind))
        self.starts = {tid: [w[0] for w in spans] for tid, spans in self.waits.items()}

    def waited(self, tid, begin, end, kind=None):
        spans, starts = self.waits.get(tid, []), self.starts.get(tid, [])
        i = max(0, bisect.bisect_right(starts, begin) - 1)
        total = 0.0
        while i < len(spans) and spans[i][0] < end:
            if kind is None or spans[i][2] == kind:
                total += max(0.0, min(end, spans[i][1]) - max(begin, spans[i][0]))
            i += 1
        return total

    def first_wake(self, tid, begin, end):
        wakes = self.wakes.get(tid, [])
        i = bisect.bisect_left(wakes, begin)
        return wakes[i] if i < len(wakes) and wakes[i] <= end else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--client', type=int, required=True, help='thread id of the drive thread')
    parser.add_argument('--sender', type=int, required=True, help='process id of the program that sends the rows')
    parser.add_argument('--daemon', type=int, help='process id of irvosusbd (omit for the direct path)')
    parser.add_argument('--row', type=int, default=756, help='bytes of one row as the client receives it')
    args = parser.parse_args()
    sent_bytes = args.row + RECORD_HEADER + FRAME_HEADER if args.daemon else args.row

    events = []
    for line in sys.stdin:
        m = LINE.match(line)
        if m:
            events.append((float(m.group('time')) * 1e6, int(m.group('pid')), int(m.group('tid')),
                           int(m.group('cpu')), m.group('event'), m.group('trace')))
    events.sort(key=lambda e: e[0])
    timeline = Timeline(events)

    # The client keeps one socket a path open for the whole run; the path's own is the one whose
    # receives follow this path's sends most often.
    sends = [t for t, pid, _tid, _cpu, event, trace in events
             if event == 'syscalls:sys_enter_sendto' and number(trace, 'len') in (sent_bytes, args.row)
             and (pid == args.daemon if args.daemon else pid == args.sender)]
    votes, fd_of_call = defaultdict(int), None
    for t, _pid, tid, _cpu, event, trace in events:
        if tid != args.client:
            continue
        if event == 'syscalls:sys_enter_recvfrom':
            fd_of_call = number(trace, 'fd')
        elif event == 'syscalls:sys_exit_recvfrom':
            i = bisect.bisect_right(sends, t) - 1
            if i >= 0 and t - sends[i] < 2000:
                votes[fd_of_call] += 1
    client_fd = max(votes, key=votes.get) if votes else None

    pending, relayed, rows = deque(), deque(), []
    relay_tid, fd_of_call, received, last_receive, resumed = None, None, 0, None, None
    gauge, received_at = [], None
    for t, pid, tid, _cpu, event, trace in events:
        if event == 'syscalls:sys_enter_sendto':
            length = number(trace, 'len')
            if pid == args.sender and length == sent_bytes:
                if args.daemon:
                    pending.append(t)
                else:
                    relayed.append({'send': t, 'relay': None})
            elif args.daemon and pid == args.daemon and length == args.row and pending:
                relay_tid = tid
                relayed.append({'send': pending.popleft(), 'relay': t})
            if args.daemon and pid == args.daemon and tid == relay_tid and received_at is not None:
                gauge.append(t - received_at)
                received_at = None
        elif event == 'sched:sched_switch' and relay_tid is not None and number(trace, 'prev_pid') == relay_tid:
            received_at = None
        elif event == 'syscalls:sys_exit_recvfrom' and relay_tid is not None and tid == relay_tid:
            received_at = t
        elif event == 'syscalls:sys_enter_recvfrom':
            if tid == args.client:
                fd_of_call = number(trace, 'fd')
        elif event == 'syscalls:sys_exit_recvfrom' and tid == args.client and fd_of_call == client_fd:
            m = RESULT.search(trace)
            got = int(m.group(1), 16) if m else 0
            if got <= 0 or got >= 1 << 62:
                continue
            if last_receive is not None and t - last_receive > PAUSE_US:
                # The client read nothing of this path for a while (the other path's round):
                # rows sent before it stopped reading are not part of the new round.
                while relayed and relayed[0]['send'] < t - PAUSE_US:
                    relayed.popleft()
                received = 0
                resumed = t
            if resumed is None:
                resumed = t
            last_receive = t
            received += got
            while relayed and received >= args.row:
                row = relayed.popleft()
                received -= args.row
                row['recv'] = t
                if t - resumed >= WARM_UP_US:
                    rows.append(row)

    if not rows:
        print('no rows matched: are the process ids right, and did the recording cover a round of this path?',
              file=sys.stderr)
        return 1
    segments = defaultdict(list)
    for row in rows:
        send, recv = row['send'], row['recv']
        start = send
        if args.daemon:
            relay = row['relay']
            woken = timeline.first_wake(relay_tid, send, relay)
            waited = timeline.waited(relay_tid, send, relay)
            segments['tracker send -> relay thread woken'].append(woken - send if woken else 0.0)
            segments['relay thread waits for a core'].append(waited)
            segments['  of it: the relay\'s idle CPU wakes up'].append(timeline.waited(relay_tid, send, relay, 'idle'))
            segments['relay thread on a core'].append(relay - (woken or send) - waited)
            start = relay
        woken = timeline.first_wake(args.client, start, recv)
        waited = timeline.waited(args.client, start, recv)
        segments['send -> client woken'].append(woken - start if woken else 0.0)
        segments['client waits for a core'].append(waited)
        segments['  of it: the client\'s idle CPU wakes up'].append(timeline.waited(args.client, start, recv, 'idle'))
        segments['client on a core until its receive'].append(recv - (woken or start) - waited)
        segments['total: tracker send -> client receive'].append(recv - send)
    total = segments['total: tracker send -> client receive']
    cut = percentile(total, 0.99)
    tail = [i for i, value in enumerate(total) if value >= cut]
    path = 'daemon path, relay thread %d' % relay_tid if args.daemon else 'direct path'
    print('%s: %d rows' % (path, len(rows)))
    print('  %-40s %8s %8s %9s %14s  (us)' % ('segment', 'p50', 'p99', 'max', 'mean >= p99'))
    for name, values in segments.items():
        print('  %-40s %8.0f %8.0f %9.0f %14.0f' % (name, percentile(values, 0.5), percentile(values, 0.99),
                                                     max(values), sum(values[i] for i in tail) / len(tail)))
    if gauge:
        print('  %-40s %8.0f %8.0f %9.0f' % ('gauge: relay recv -> send, same slice', percentile(gauge, 0.5),
                                             percentile(gauge, 0.99), max(gauge)))
    placed = timeline.placements
    woken = max(sum(placed.values()), 1)
    print('  wake-ups of all threads: %d; onto the waker\'s own CPU %.0f %%, onto another idle CPU %.0f %%, '
          'onto another busy CPU %.0f %%' % (sum(placed.values()), 100.0 * placed['own'] / woken,
                                             100.0 * placed['other idle'] / woken, 100.0 * placed['other busy'] / woken))
    return 0


if __name__ == '__main__':
    sys.exit(main())
