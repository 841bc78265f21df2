#!/usr/bin/env python3
"""Documents per minute and CPU per document: the Python package against `kx72 scan` on
the builtin device and the same settings, in interleaved pairs (median and range of the
ratio Python / command line). Also the cost of numpy access to a side (no copy).

    bench/python/python_vs_cli.py BUILD_DIR [--documents 40] [--pairs 5]
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")

PYTHON_SCAN = """
import sys, kx72
with kx72.Scanner(device="builtin") as scanner:
    for doc in scanner.scan(int(sys.argv[1]), font="auto", front="jpeg", rear="jpeg",
                            out=sys.argv[2], dpi=300, images=False):
        pass
"""


def timed(command, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    # The samples include a passbook page without a codeline: kx72 scan then ends with 6.
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode not in (0, 6):
        raise RuntimeError(f"{command[0]} failed ({done.returncode}): {done.stderr.decode()}")
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--documents", type=int, default=40)
    parser.add_argument("--pairs", type=int, default=5)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    libraries = ":".join(os.path.join(build, d) for d in ("scanner_lib", "printer_wrap",
                                                          "document_checks"))
    work = tempfile.mkdtemp(prefix="kx72_pybench_")
    env = dict(os.environ, KX72_LIBRARY_PATH=libraries, KX72_LOCK_DIR=work,
               PYTHONPATH=os.path.join(ROOT, "python"), PYTHONDONTWRITEBYTECODE="1")
    n = options.documents
    rates, cpus = [], []
    for pair in range(options.pairs):
        cli = timed([os.path.join(build, "tools", "kx72"), "scan", "--device", "builtin",
                     "--count", str(n), "--font", "auto", "--dpi", "300", "--front", "jpeg",
                     "--rear", "jpeg", "--force", "--out", os.path.join(work, f"cli{pair}")], env)
        py = timed(["/usr/bin/python3", "-c", PYTHON_SCAN, str(n), os.path.join(work, f"py{pair}")],
                   env)
        rates.append((n / py[0]) / (n / cli[0]))
        cpus.append(py[1] / cli[1])
        print(f"pair {pair + 1}: kx72 scan {n * 60 / cli[0]:.0f} docs/min, "
              f"{cli[1] / n * 1000:.1f} ms CPU/doc; Python {n * 60 / py[0]:.0f} docs/min, "
              f"{py[1] / n * 1000:.1f} ms CPU/doc")
    for name, values in (("docs/min Python / kx72 scan", rates), ("CPU/doc Python / kx72 scan", cpus)):
        print(f"{name}: median {statistics.median(values):.3f} "
              f"(range {min(values):.3f} .. {max(values):.3f}, {len(values)} pairs)")

    sys.path.insert(0, os.path.join(ROOT, "python"))
    os.environ.update(env)
    import numpy
    import kx72
    with kx72.Scanner(device="builtin") as scanner:
        doc = next(scanner.scan(1, front="nofile", rear="none", dpi=300))
    side = doc.front
    repeats = 2000
    start = time.perf_counter()
    for _ in range(repeats):
        side.array()
    view = (time.perf_counter() - start) / repeats
    start = time.perf_counter()
    for _ in range(200):
        numpy.frombuffer(bytes(side.pixels), numpy.uint8)
    copy = (time.perf_counter() - start) / 200
    print(f"numpy view of a {len(side.pixels)} byte side: {view * 1e6:.1f} us; "
          f"with a copy: {copy * 1e6:.1f} us (view / copy {view / copy:.4f})")


if __name__ == "__main__":
    main()
