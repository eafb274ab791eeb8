"""Core output floods through the real program and the real window (an automation build, driven through
WebDriver), with the stand-in core writing numbered lines at a given rate for a given time, and one run
with a single huge line.

For each run: the lines in the day's log against the lines written (every stream complete and in order),
the rate the core reached (below the asked one when its output held it up) and the longest that one of
its writes was held up (an average rate hides a stall made up later), the private dirty memory of the
program, of the web process and of the network process before, at the peak and a few seconds after, the
page's frame gaps (p50, p99, max) and the command round trips page -> native -> page (`status_vpn` every
100 ms, the lock that `stop_vpn` takes too) during the flood and, as the same run's baseline, for a few
seconds with the same screen and no flood before it; `stop_vpn`'s round trip, and whether the log panel
holds the newest 1000 entries: its lines after the last note of skipped lines must be the file's last lines.
A table of every run's figures closes the output.

Run: python3 bench/shell/flood_bench.py BINARY [RATE ...] [--seconds S] [--runs N] [--baseline S]
                                        [--huge-mb M] [--panel open|closed]
RATE defaults to 10000 100000 1000000 lines per second (both streams together), each run --runs times (3);
--huge-mb 0 leaves out the huge line. BINARY needs the stand-in core at "bin/orvane_core" beside it
(scripts/test-e2e.sh puts it there). Each run starts the program afresh.
"""

import argparse
import collections
import json
import os
import statistics
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import LOG_PANEL_LINES, OPEN_LOG_PANEL, Harness, _descendants  # noqa: E402
from tree_memory import name_of, private_dirty_kib  # noqa: E402

SKIPPED_PREFIX = "… пропущено строк: "
PANEL_LINES = 1000

# Frame gaps and command round trips, recorded in the page until asked to stop.
INSTRUMENT = """
const bench = (window.__bench = { gaps: [], trips: [], running: true });
let last = performance.now();
const frame = () => {
  const now = performance.now();
  bench.gaps.push(now - last);
  last = now;
  if (bench.running) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
(async () => {
  while (bench.running) {
    const start = performance.now();
    await window.__ORVANE_IPC__({ cmd: 'status_vpn', args: {} });
    bench.trips.push(performance.now() - start);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
})();
"""

FINISH = "window.__bench.running = false; return {gaps: window.__bench.gaps, trips: window.__bench.trips};"

TIMED_CALL = """
const done = arguments[arguments.length - 1];
const start = performance.now();
window.__ORVANE_IPC__({cmd: arguments[0], args: arguments[1]}).then(
  (value) => done({ok: true, value: value === undefined ? null : value, ms: performance.now() - start}),
  (error) => done({ok: false, value: error, ms: performance.now() - start}));
"""

# Every line of the log panel (an asynchronous script: the panel draws only the lines in view).
PANEL_TEXT = LOG_PANEL_LINES

# The goals for a flood with the panel open, in ms: frame gaps p99 and max, command round trip p99.
GOALS = {"gap_p99": 50, "gap_max": 100, "trip_p99": 50}


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]




# The program's WebKit children by their names as /proc gives them (cut to 15 characters).
CHILDREN = (("web process", "WebKitWebProces"), ("network process", "WebKitNetworkPr"))
WHO = ("program",) + tuple(who for who, _ in CHILDREN)


def memory(app_pid):
    """Private dirty KiB of the program and of its web process(es), each summed over process ids."""
    program, web, _network = tree_memory(app_pid)
    return program, web


def tree_memory(app_pid):
    """Private dirty KiB of the program and of each kind of its WebKit children (in the order of WHO),
    each summed over process ids."""
    children = [(pid, name_of(pid)) for pid in _descendants(app_pid)]
    return (private_dirty_kib(app_pid),) + tuple(
        sum(private_dirty_kib(pid) for pid, name in children if name.startswith(prefix)) for _, prefix in CHILDREN
    )


def expected_size(per_stream):
    # "out I\n" and "err I\n": four bytes of prefix, the number and the line feed.
    digits = sum(len(str(i)) for i in range(per_stream))
    return 2 * (5 * per_stream + digits)


def check_file(path, per_stream):
    """Whether each stream's lines are all there, in order; the number of lines; the last 1000 of them."""
    following = {"out ": 0, "err ": 0}
    in_order = True
    count = 0
    tail = collections.deque(maxlen=PANEL_LINES)
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line[:-1] if line.endswith("\n") else line
            count += 1
            tail.append(line)
            prefix = line[:4]
            if prefix in following and line[4:] == str(following[prefix]):
                following[prefix] += 1
            else:
                in_order = False
    return in_order and all(n == per_stream for n in following.values()), count, list(tail)


def panel_check(panel, tail):
    """Whether the panel holds the newest entries: what follows its last note of skipped lines is the end of
    the file, and without a note the panel is the file's last lines."""
    notes = [i for i, line in enumerate(panel) if line.startswith(SKIPPED_PREFIX)]
    after = panel[notes[-1] + 1 :] if notes else panel
    return len(panel), len(notes), after == tail[len(tail) - len(after) :] if after else not tail


class Run:
    def __init__(self, binary, panel_open, baseline_seconds=5.0):
        self.harness = Harness(binary, None)
        self.panel_open = panel_open
        self.baseline_seconds = baseline_seconds
        self.session = None

    def __enter__(self):
        self.session = self.harness.start()
        self.session.wait_for("return document.readyState === 'complete' && !!window.__ORVANE_IPC__")
        return self

    def __exit__(self, *exc):
        self.harness.stop()

    def data(self, *parts):
        return os.path.join(self.harness.data_dir(), *parts)

    def app_pid(self):
        return self.harness._find_apps()[0]

    def main_screen(self, behaviour):
        """Writes the profile that makes the stand-in core behave so and shows the main screen with it."""
        profile = str(uuid.uuid4())
        os.makedirs(self.data("profiles"), exist_ok=True)
        with open(self.data("first_run_done"), "w") as f:
            f.write("ok")
        with open(self.data("profiles", profile + ".json"), "w") as f:
            config = {"outbounds": [{"server": "127.0.0.1", "tag": "PROXY"}], "fake_core": behaviour}
            json.dump({"name": "flood", "login": "", "config": config}, f)
        self.session.navigate("/")
        self.session.wait_for("return !!document.getElementById('connectButton')")
        time.sleep(1.5)  # the profiles load and the page starts listening for "log"
        if self.panel_open:
            self.session.execute(OPEN_LOG_PANEL)
            time.sleep(0.6)
        return profile

    def call(self, cmd, args=None):
        return self.session.execute_async(TIMED_CALL, cmd, args or {})

    def day_log(self):
        logs = self.data("logs")
        names = [n for n in os.listdir(logs) if n.startswith("core-")] if os.path.isdir(logs) else []
        return os.path.join(logs, names[0]) if names else None

    def drive(self, behaviour, done, limit):
        """Starts the core, samples memory until `done(day_log)` holds (or `limit` seconds), and answers the
        figures of the flood."""
        profile = self.main_screen(behaviour)
        pid = self.app_pid()
        # The same screen with no flood first: what this machine gives at the moment, beside the flood.
        self.session.execute(INSTRUMENT)
        time.sleep(self.baseline_seconds)
        baseline = self.session.execute(FINISH)
        before = tree_memory(pid)
        started = self.call("start_vpn", {"profile": profile, "logging": True})
        if not started["ok"]:
            raise RuntimeError(f"start_vpn: {started['value']}")
        # From the start's answer on: the start itself holds the window for a while of its own, which
        # start_vpn's round trip reports.
        self.session.execute(INSTRUMENT)
        peak = list(before)
        deadline = time.monotonic() + limit
        finished = False
        while time.monotonic() < deadline:
            now = tree_memory(pid)
            peak = [max(a, b) for a, b in zip(peak, now)]
            log = self.day_log()
            if log and done(log):
                finished = True
                break
            time.sleep(0.1)
        page = self.session.execute(FINISH)
        stop = self.call("stop_vpn")
        time.sleep(3)
        after = tree_memory(pid)
        if not self.panel_open:
            # A closed panel drew nothing new: opened now, it catches up at once.
            self.session.execute(OPEN_LOG_PANEL)
            time.sleep(0.6)
        panel = self.session.execute_async(PANEL_TEXT)
        time.sleep(7)
        later = tree_memory(pid)
        return {
            "baseline": baseline,
            "finished": finished,
            "start_ms": started["ms"],
            "stop_ms": stop["ms"],
            "memory": {"before": before, "peak": peak, "after": after, "later": later},
            "gaps": page["gaps"],
            "trips": page["trips"],
            "panel": panel,
        }


def summary(figures):
    """The run's frame gaps and round trips in ms, with the flood and with none (the same run's baseline)."""
    out = {}
    for phase, page in (("flood", figures), ("baseline", figures.get("baseline", {"gaps": [], "trips": []}))):
        gaps, trips = page["gaps"], page["trips"]
        out[phase] = {
            "frames": len(gaps),
            "gap_p50": percentile(gaps, 50),
            "gap_p99": percentile(gaps, 99),
            "gap_max": max(gaps, default=float("nan")),
            "trips": len(trips),
            "trip_median": statistics.median(trips) if trips else float("nan"),
            "trip_p99": percentile(trips, 99),
            "trip_max": max(trips, default=float("nan")),
        }
    return out


def report(name, figures, extra):
    mem = figures["memory"]
    mib = lambda kib: kib / 1024  # noqa: E731
    print(f"== {name}")
    for line in extra:
        print("  " + line)
    for i, who in enumerate(WHO):
        base = mem["before"][i]
        print(
            f"  {who} private dirty MiB: before {mib(base):.1f}, peak {mib(mem['peak'][i]):.1f} "
            f"({mib(mem['peak'][i] - base):+.1f}), 3 s after {mib(mem['after'][i]):.1f} "
            f"({mib(mem['after'][i] - base):+.1f}), 10 s after {mib(mem['later'][i]):.1f} "
            f"({mib(mem['later'][i] - base):+.1f})"
        )
    figs = summary(figures)
    for phase, label in (("flood", "flood"), ("baseline", "no flood, same run")):
        f = figs[phase]
        print(
            f"  {label}: page frame gaps over {f['frames']} frames: p50 {f['gap_p50']:.0f} ms, "
            f"p99 {f['gap_p99']:.0f} ms, max {f['gap_max']:.0f} ms; status_vpn round trips over {f['trips']} "
            f"calls: median {f['trip_median']:.0f} ms, p99 {f['trip_p99']:.0f} ms, max {f['trip_max']:.0f} ms"
        )
    print(f"  start_vpn {figures['start_ms']:.0f} ms, stop_vpn {figures['stop_ms']:.0f} ms")
    return figs


def table(rows):
    """The closing table: one row per run, flood beside the same run's baseline, and whether the flood met
    the goals."""
    print("== all runs (ms; flood / same run with no flood)")
    print(
        f"{'run':<28} {'gap p99':>11} {'gap max':>11} {'trip p99':>11} {'core lines/s':>13} "
        f"{'longest write':>13} {'net MiB peak':>12}  goals"
    )
    for row in rows:
        f, b = row["figures"]["flood"], row["figures"]["baseline"]
        met = all(f[key] < goal for key, goal in GOALS.items())
        print(
            f"{row['name']:<28} {f['gap_p99']:>5.0f}/{b['gap_p99']:<5.0f} {f['gap_max']:>5.0f}/{b['gap_max']:<5.0f} "
            f"{f['trip_p99']:>5.0f}/{b['trip_p99']:<5.0f} {row.get('core_rate', float('nan')):>13.0f} "
            f"{row.get('longest_write_ms', float('nan')):>13.0f} {row.get('network_peak_mib', float('nan')):>12.1f}  "
            f"{'met' if met else 'missed'}"
        )


def flood_run(binary, rate, seconds, panel_open, baseline_seconds=5.0):
    """One flood; answers the row of the closing table."""
    per_stream = int(rate * seconds / 2)
    size = expected_size(per_stream)
    with Run(binary, panel_open, baseline_seconds) as run:
        report_path = os.path.join(run.harness.tmp, "flood-report.json")
        behaviour = {"flood": {"lines": per_stream, "rate": rate, "report_to": report_path}}
        figures = run.drive(
            behaviour,
            lambda log: os.path.exists(report_path) and os.path.getsize(log) >= size,
            seconds * 6 + 30,
        )
        log = run.day_log()
        complete, count, tail = check_file(log, per_stream) if log else (False, 0, [])
        core = {}
        if os.path.exists(report_path):
            with open(report_path) as f:
                core = json.load(f)
        held, notes, newest = panel_check(figures["panel"], tail)
        core_rate = core.get("lines", 0) / core.get("seconds", float("inf"))
        longest = core.get("longest_write_ms", float("nan"))
        name = f"{rate} lines/s for {seconds:g} s, panel {'open' if panel_open else 'closed'}"
        figs = report(
            name,
            figures,
            [
                f"lines in the day's log: {count} of {2 * per_stream} written; every line of both streams, "
                f"in order: {complete}",
                "the core wrote them in {:.2f} s: {:.0f} lines/s; its longest held-up write {:.0f} ms".format(
                    core.get("seconds", float("nan")), core_rate, longest
                ),
                f"log panel: {held} entries, {notes} notes of skipped lines, the newest in the file's order: {newest}",
            ],
        )
        return {
            "name": f"{rate} lines/s",
            "figures": figs,
            "core_rate": core_rate,
            "longest_write_ms": longest,
            "network_peak_mib": figures["memory"]["peak"][2] / 1024,
        }


def huge_run(binary, megabytes, panel_open):
    huge = megabytes * 1_000_000
    writes = [{"text": "before\n"}, {"text": "x", "repeat": huge}, {"text": "\nafter\n"}]
    size = len("before\n") + huge + len("\nafter\n")
    with Run(binary, panel_open, 1.0) as run:
        figures = run.drive({"writes": writes}, lambda log: os.path.getsize(log) >= size, 60)
        log = run.day_log()
        whole = False
        if log:
            with open(log, "rb") as f:
                data = f.read()
            whole = data == b"before\n" + b"x" * huge + b"\nafter\n"
        panel = figures["panel"]
        report(
            f"one line of {megabytes} MB, panel {'open' if panel_open else 'closed'}",
            figures,
            [
                f"the day's log holds it whole between its neighbours: {whole}",
                "log panel: {} entries, the long one {} bytes, ends with the cut mark: {}".format(
                    len(panel),
                    len(panel[1].encode()) if len(panel) > 1 else 0,
                    len(panel) > 1 and panel[1].endswith("[строка обрезана]"),
                ),
            ],
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("rates", nargs="*", type=int, default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--baseline", type=float, default=5, help="seconds of the no-flood baseline")
    parser.add_argument("--huge-mb", type=int, default=20)
    parser.add_argument("--panel", choices=["open", "closed"], default="open")
    args = parser.parse_args()
    panel_open = args.panel == "open"
    rows = []
    for rate in args.rates:
        for _ in range(args.runs):
            rows.append(flood_run(args.binary, rate, args.seconds, panel_open, args.baseline))
    if args.huge_mb > 0:
        huge_run(args.binary, args.huge_mb, panel_open)
    table(rows)


if __name__ == "__main__":
    main()
