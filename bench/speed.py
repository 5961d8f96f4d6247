#!/usr/bin/env python3
"""Prints how fast torval-sim runs: the real-time factor headless, the same with a VCD trace,
and the start-up time, each as median, min and max of several runs. Host time is the CPU time
(user + system) of the whole process. The headless factor is also given after start-up: the
virtual time over what the run cost beyond the start-up run of the same round, the rate at
which a longer run goes on.

With --against REV it also builds REV from git (an exported copy in a temporary directory,
built with the same compiler cache) and measures both builds in the same run, in turn, so a
drift of the machine's speed falls on both alike.

  bench/speed.py [--build DIR] [--against REV [--workdir DIR]] [--runs N] [--duration SECONDS]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_revision(rev, workdir):
    """Exports REV into workdir/src and builds it; returns the build directory."""
    src = os.path.join(workdir, "src")
    os.makedirs(src, exist_ok=True)
    archive = subprocess.run(["git", "-C", ROOT, "archive", rev], check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    build = os.path.join(workdir, "build")
    launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    subprocess.run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", *launcher],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["nice", "cmake", "--build", build, "-j2", "--target", "torval-sim"], check=True,
                   stdout=subprocess.DEVNULL)
    return build


def sim_command(build):
    exe = os.path.join(build, "sim", "torval-sim")
    image = os.path.join(build, "firmware", "torval64.elf")
    return [exe, "--headless", image]


def host_time(cmd):
    """CPU seconds (user + system) the process used: on a shared, loaded machine this is far
    steadier than wall time, which counts the time other processes held the cores."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed with {proc.returncode}")
    return usage.ru_utime + usage.ru_stime


def spread(values):
    return statistics.median(values), min(values), max(values)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory to measure")
    p.add_argument("--against", metavar="REV", help="git revision to build and measure alongside")
    p.add_argument("--workdir", help="keep the build of REV here (reused by the next call) instead of a temp dir")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--duration", type=float, default=30.0, help="virtual seconds per run")
    args = p.parse_args()

    builds = [("this", args.build)]
    tmp = None
    if args.against:
        if args.workdir:
            workdir = args.workdir
        else:
            tmp = tempfile.TemporaryDirectory(prefix="torval-bench-")
            workdir = tmp.name
        print(f"building {args.against} in {workdir} ...", file=sys.stderr)
        builds.append((args.against, build_revision(args.against, workdir)))

    vcd = os.path.join(tempfile.gettempdir(), f"torval-bench-{os.getpid()}.vcd")
    dur = f"{args.duration:g}s"
    cases = [
        ("headless", lambda c: c + ["--duration", dur], args.duration),
        ("headless --vcd", lambda c: c + ["--duration", dur, "--vcd", vcd], args.duration),
        # Start-up: load, run 1 ms of virtual time, exit.
        ("start-up", lambda c: c + ["--duration", "1ms"], None),
    ]
    results = {}
    for name, make, _ in cases:
        for label, build in builds:
            host_time(make(sim_command(build)))  # warm-up
    for i in range(args.runs):
        # In turn: each case, each build, so both see the same load.
        for name, make, _ in cases:
            for label, build in builds:
                results.setdefault((name, label), []).append(host_time(make(sim_command(build))))
    if os.path.exists(vcd):
        os.remove(vcd)

    print(f"{args.runs} runs each, {dur} virtual per run; host CPU time of the process; median (min..max)")
    for name, _, virtual in cases:
        for label, _ in builds:
            times = results[(name, label)]
            if virtual is None:
                med, lo, hi = spread([w * 1000 for w in times])
                print(f"  {name:16s} {label:10s} {med:8.1f} ms      ({lo:.1f}..{hi:.1f})")
            else:
                med, lo, hi = spread([virtual / w for w in times])
                print(f"  {name:16s} {label:10s} {med:8.1f} x real ({lo:.1f}..{hi:.1f})")
    for label, _ in builds:
        beyond = [h - s for h, s in zip(results[("headless", label)], results[("start-up", label)])]
        rates = [args.duration / w for w in beyond if w > 0]
        if not rates:
            print(f"  {'after start-up':16s} {label:10s} too short a run to tell")
            continue
        med, lo, hi = spread(rates)
        print(f"  {'after start-up':16s} {label:10s} {med:8.1f} x real ({lo:.1f}..{hi:.1f})")
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    main()
