"""How long the window stands still while the core starts: the real program and window (an automation build,
driven through WebDriver) start the stand-in core with `start_vpn` (logging off) and stop it again, 20
times per run; the page records every frame, and for each start takes the longest gap between two frames
that spans any part of the call.

Beside it, in the same run:
- baseline: the same figure for `is_dev`, a command that does nothing, so the gaps that the page and Xvfb
  make by themselves;
- floor: starting the same core program with the same arguments from this driver's own process, grown to
  the program's resident size first, with posix_spawn (which returns once the exec has happened), and with
  fork and exec (awaited through a close-on-exec pipe) for comparison.

Run: python3 bench/shell/start_bench.py BINARY [--runs N] [--starts N]
BINARY needs the stand-in core at "bin/orvane_core" beside it (see README.md for the build). Each run starts
the program afresh.
"""

import argparse
import json
import os
import signal
import statistics
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import Harness  # noqa: E402

# Every frame's time, from now on.
RECORD_FRAMES = """
const bench = (window.__startBench = { frames: [] });
const frame = () => {
  bench.frames.push(performance.now());
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

# One call between settled frames: its round trip and the longest frame gap that spans any part of it.
MEASURE = """
const done = arguments[arguments.length - 1];
const [cmd, args] = arguments;
const frames = (n) => new Promise((resolve) => {
  const next = () => (n-- > 0 ? requestAnimationFrame(next) : resolve());
  next();
});
(async () => {
  await frames(3);
  const begin = performance.now();
  let outcome;
  try {
    await window.__ORVANE_IPC__({ cmd, args });
    outcome = { ok: true };
  } catch (error) {
    outcome = { ok: false, value: String(error) };
  }
  const end = performance.now();
  await frames(3);
  const f = window.__startBench.frames;
  let gap = 0;
  for (let i = 1; i < f.length; i++) {
    if (f[i] >= begin && f[i - 1] <= end) gap = Math.max(gap, f[i] - f[i - 1]);
  }
  window.__startBench.frames = f.slice(-4);
  done({ ...outcome, ms: end - begin, gap });
})();
"""


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def spawn_floor(core, args, kib, times):
    """Median milliseconds to start `core` from a process of `kib` resident KiB: posix_spawn, fork + exec."""
    ballast = bytearray(kib * 1024)
    for at in range(0, len(ballast), 4096):
        ballast[at] = 1  # resident, as the program's pages are
    argv = [core, *args]
    spawned, forked = [], []
    for _ in range(times):
        start = time.perf_counter()
        pid = os.posix_spawn(core, argv, os.environ)
        spawned.append((time.perf_counter() - start) * 1000)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)

        read_end, write_end = os.pipe()  # both close-on-exec
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            try:
                os.execv(core, argv)
            finally:
                os._exit(127)
        os.close(write_end)
        os.read(read_end, 1)  # the end of the pipe: the exec has happened
        forked.append((time.perf_counter() - start) * 1000)
        os.close(read_end)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    del ballast
    return statistics.median(spawned), statistics.median(forked)


def one_run(binary, starts):
    harness = Harness(binary, None)
    try:
        session = harness.start()
        session.wait_for("return document.readyState === 'complete' && !!window.__ORVANE_IPC__")
        data = harness.data_dir()
        profile = str(uuid.uuid4())
        os.makedirs(os.path.join(data, "profiles"), exist_ok=True)
        with open(os.path.join(data, "profiles", profile + ".json"), "w") as f:
            # The stand-in core waits until it is killed.
            json.dump({"name": "bench", "login": "", "config": {"fake_core": {}}}, f)
        session.execute(RECORD_FRAMES)
        app = harness._find_apps()[0]

        baseline, gaps, trips = [], [], []
        for _ in range(starts):
            baseline.append(session.execute_async(MEASURE, "is_dev", {})["gap"])
            started = session.execute_async(MEASURE, "start_vpn", {"profile": profile, "logging": False})
            if not started["ok"]:
                raise RuntimeError(f"start_vpn: {started['value']}")
            gaps.append(started["gap"])
            trips.append(started["ms"])
            stopped = session.execute_async(MEASURE, "stop_vpn", {})
            if not stopped["ok"]:
                raise RuntimeError(f"stop_vpn: {stopped['value']}")
        kib = resident_kib(app)
        core = os.path.join(os.path.dirname(os.path.abspath(binary)), "bin", "orvane_core")
        config = os.path.join(data, "orvane_config.json")
        spawned, forked = spawn_floor(core, ["run", "--disable-color", "-c", config], kib, starts)
        return {
            "gap": statistics.median(gaps),
            "gap_max": max(gaps),
            "trip": statistics.median(trips),
            "baseline": statistics.median(baseline),
            "baseline_max": max(baseline),
            "rss_mib": kib / 1024,
            "posix_spawn": spawned,
            "fork_exec": forked,
        }
    finally:
        harness.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--starts", type=int, default=20)
    options = parser.parse_args()
    print(f"load average at the start: {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
    for run in range(1, options.runs + 1):
        r = one_run(options.binary, options.starts)
        print(
            f"run {run}: longest frame gap during start_vpn, median of {options.starts} starts "
            f"{r['gap']:.1f} ms (worst {r['gap_max']:.1f}); start_vpn round trip median {r['trip']:.1f} ms | "
            f"baseline, the same for is_dev: {r['baseline']:.1f} ms (worst {r['baseline_max']:.1f}) | "
            f"floor from a {r['rss_mib']:.0f} MiB process: posix_spawn {r['posix_spawn']:.2f} ms, "
            f"fork + exec {r['fork_exec']:.2f} ms (medians)"
        )
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
