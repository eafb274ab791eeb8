"""Page-side benchmarks of the window shell, driven through WebDriver (an automation build is needed):
the command round trip page -> native -> page (1000 `is_dev` calls, one after another) and the time to
fetch the page build's largest script from the asset store (decompressed anew for every request).

Run: python3 bench/shell/page_bench.py BINARY [UI_BUILD_DIR]
"""

import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import Harness  # noqa: E402

ROUND_TRIP = """
const done = arguments[arguments.length - 1];
(async () => {
  const times = [];
  const start = performance.now();
  for (let i = 0; i < arguments[0]; i++) {
    const t = performance.now();
    await window.__ORVANE_IPC__({cmd: 'is_dev', args: {}});
    times.push(performance.now() - t);
  }
  done({times, total: performance.now() - start});
})();
"""

FETCH = """
const done = arguments[arguments.length - 1];
(async () => {
  const times = [];
  let size = 0;
  const start = performance.now();
  for (let i = 0; i < arguments[1]; i++) {
    const t = performance.now();
    const response = await fetch(arguments[0], {cache: 'no-store'});
    size = (await response.arrayBuffer()).byteLength;
    times.push(performance.now() - t);
  }
  done({times, size, total: performance.now() - start});
})();
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def largest_script(build_dir):
    best = None
    for root, _dirs, files in os.walk(build_dir):
        for name in files:
            if name.endswith(".js"):
                path = os.path.join(root, name)
                size = os.path.getsize(path)
                if best is None or size > best[1]:
                    best = (path, size)
    return "/" + os.path.relpath(best[0], build_dir).replace(os.sep, "/"), best[1]


def main():
    binary = sys.argv[1]
    build_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "..", "ui", "build")
    harness = Harness(binary, None)
    try:
        session = harness.start()
        session.wait_for("return document.readyState === 'complete' && !!window.__ORVANE_IPC__")
        session.execute_async(ROUND_TRIP, 50)  # warm-up
        result = session.execute_async(ROUND_TRIP, 1000)
        times = result["times"]
        # The page's clock is coarsened to whole milliseconds here, so the mean comes from the total.
        print(f"is_dev round trip over {len(times)} calls: mean {result['total'] / len(times):.3f} ms, "
              f"median {statistics.median(times):.0f} ms, p99 {percentile(times, 99):.0f} ms, "
              f"max {max(times):.0f} ms (page clock in whole ms)")
        path, size = largest_script(build_dir)
        result = session.execute_async(FETCH, path, 50)
        print(f"largest script {path} ({size} bytes, served {result['size']} bytes): fetch mean "
              f"{result['total'] / 50:.3f} ms, median {statistics.median(result['times']):.0f} ms, "
              f"p99 {percentile(result['times'], 99):.0f} ms over 50")
    finally:
        harness.stop()


if __name__ == "__main__":
    main()
