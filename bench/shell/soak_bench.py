"""Soaks of core output through the real program and window (an automation build, driven through
WebDriver): the program keeps nothing per batch of lines it hands to the page, and a core that writes
without line feeds costs it bounded memory.

Run: python3 bench/shell/soak_bench.py BINARY [--runs N] [--only soak|long|idle ...]

- soak: 60 s at 1,000 lines/s of 150 bytes with the log panel closed, then 60 s at 100,000 lines/s with it
  open; the private dirty memory of the program and of the web process before the core starts, when it
  has written its last line, and 30 s after that. Goal: the program 30 s after within 1 MiB of before.
- idle: the same 90 s with the main screen shown and no core: the drift that is no one's.
- long: a stream of 1 GB without a line feed, then a line of 200 MB; the program's peak over before and
  the day's log's size. Goal: the program grows by less than 50 MB.
BINARY needs the stand-in core at "bin/orvane_core" beside it (see README.md here). Each run starts the
program afresh.
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from flood_bench import Run, memory  # noqa: E402

SETTLE = 30


def mib(kib):
    return kib / 1024


def sample_until(pid, done, limit):
    """Samples memory every 100 ms until `done()` holds or `limit` seconds pass; the peak and whether it held."""
    peak = memory(pid)
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        peak = [max(a, b) for a, b in zip(peak, memory(pid))]
        if done():
            return peak, True
        time.sleep(0.1)
    return peak, False


def print_memory(label, figures):
    before, end, after = figures["before"], figures["end"], figures["after"]
    for i, who in enumerate(("program", "web process")):
        print(f"  {label}: {who} private dirty MiB: before {mib(before[i]):.1f}, at the end {mib(end[i]):.1f} "
              f"({mib(end[i] - before[i]):+.1f}), {SETTLE} s after {mib(after[i]):.1f} "
              f"({mib(after[i] - before[i]):+.1f})")


def soak(binary, rate, seconds, panel_open):
    per_stream = int(rate * seconds / 2)
    with Run(binary, panel_open) as run:
        report = os.path.join(run.harness.tmp, "soak-report.json")
        behaviour = {"flood": {"lines": per_stream, "rate": rate, "length": 150, "report_to": report}}
        profile = run.main_screen(behaviour)
        pid = run.app_pid()
        before = memory(pid)
        started = run.call("start_vpn", {"profile": profile, "logging": True})
        if not started["ok"]:
            raise RuntimeError(f"start_vpn: {started['value']}")
        _, finished = sample_until(pid, lambda: os.path.exists(report), seconds * 3 + 30)
        end = memory(pid)
        run.call("stop_vpn")
        time.sleep(SETTLE)
        return {"before": before, "end": end, "after": memory(pid), "finished": finished}


def idle(binary, seconds):
    with Run(binary, False) as run:
        run.main_screen({})
        pid = run.app_pid()
        before = memory(pid)
        time.sleep(seconds)
        end = memory(pid)
        time.sleep(SETTLE)
        return {"before": before, "end": end, "after": memory(pid), "finished": True}


def long_lines(binary, stream_mb, line_mb):
    """The core writes `stream_mb` MB without a line feed, then a line feed, then a line of `line_mb` MB."""
    stream, line = stream_mb * 1_000_000, line_mb * 1_000_000
    writes = [{"text": "s" * 1000, "repeat": stream // 1000}, {"text": "\n"},
              {"text": "l" * 1000, "repeat": line // 1000}, {"text": "\nafter\n"}]
    size = stream + 1 + line + len("\nafter\n")
    with Run(binary, False) as run:
        profile = run.main_screen({"writes": writes})
        pid = run.app_pid()
        before = memory(pid)
        started = time.monotonic()
        result = run.call("start_vpn", {"profile": profile, "logging": True})
        if not result["ok"]:
            raise RuntimeError(f"start_vpn: {result['value']}")

        def done():
            log = run.day_log()
            return log is not None and os.path.getsize(log) >= size

        peak, finished = sample_until(pid, done, 600)
        took = time.monotonic() - started
        log = run.day_log()
        written = os.path.getsize(log) if log else 0
        run.call("stop_vpn")
        return {"before": before, "peak": peak, "finished": finished, "seconds": took, "written": written,
                "size": size}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", nargs="*", choices=["soak", "idle", "long"], default=["soak", "idle", "long"])
    parser.add_argument("--stream-mb", type=int, default=1000)
    parser.add_argument("--line-mb", type=int, default=200)
    args = parser.parse_args()
    for n in range(1, args.runs + 1):
        print(f"== run {n}", flush=True)
        if "soak" in args.only:
            for rate, panel_open in ((1_000, False), (100_000, True)):
                figures = soak(args.binary, rate, 60, panel_open)
                label = f"{rate} lines/s for 60 s, panel {'open' if panel_open else 'closed'}"
                if not figures["finished"]:
                    label += " (the core did not finish)"
                print_memory(label, figures)
                sys.stdout.flush()
        if "idle" in args.only:
            print_memory("idle for 60 s", idle(args.binary, 60))
            sys.stdout.flush()
        if "long" in args.only:
            f = long_lines(args.binary, args.stream_mb, args.line_mb)
            print(f"  {args.stream_mb} MB without a line feed, then a line of {args.line_mb} MB: program "
                  f"private dirty MiB before {mib(f['before'][0]):.1f}, peak {mib(f['peak'][0]):.1f} "
                  f"({mib(f['peak'][0] - f['before'][0]):+.1f}); web process peak "
                  f"{mib(f['peak'][1] - f['before'][1]):+.1f}; day's log {f['written']} of {f['size']} bytes "
                  f"in {f['seconds']:.0f} s{'' if f['finished'] else ' (not finished)'}", flush=True)


if __name__ == "__main__":
    main()
