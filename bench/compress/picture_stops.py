#!/usr/bin/env python3
"""How soon a picture's compress or estimate ends after a stop, and what it takes under an
address-space bound. Not a test: run it by hand (bench/compress/stops.sh builds the program).

  picture_stops.py WORK PROGRAM [OTHER-PROGRAM]

For each program (another build given second, say the one before a change, is measured beside
it): SIGTERM at moments of a 50-megapixel picture's compress and estimate, counted from when the
work begins (the work folder, or the estimate's first line), and seconds from the signal to the
end (goal: at most 2), with what the run left; a cold compress picker whose window quits at its
first frame, with the sheet measuring; then compress and estimate under `ulimit -v` bounds: how
each ended, its peak address space and resident memory (VmPeak, VmHWM) and what it left.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

MOMENTS = [0.0, 1.0, 2.0, 5.0, 10.0]
BOUNDS_KB = [2_000_000, 4_000_000]


def make_pictures(work):
    pictures = {}
    for name, size in (("p50.png", "7072x7072"), ("p12.png", "4000x3000")):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            f"testsrc2=size={size},noise=alls=24:allf=u", "-frames:v", "1", path], check=True)
        pictures[name] = path
    return pictures


def environment(tmp, extra=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TMPDIR=tmp)
    env.update(extra or {})
    return env


def leftovers(*folders):
    return sorted(name for folder in folders for name in os.listdir(folder))


def memory_of(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmPeak"].split()[0]), int(fields["VmHWM"].split()[0])
    except (OSError, KeyError, ValueError):
        return None


def run_stopped(program, mode, picture, moment):
    with tempfile.TemporaryDirectory(dir=os.path.dirname(picture)) as run:
        out, tmp = os.path.join(run, "out"), os.path.join(run, "tmp")
        os.makedirs(out)
        os.makedirs(tmp)
        log = os.path.join(run, "log")
        args = [program, "--compress", picture, "balanced", out] if mode == "compress" else [program, "--estimate", picture]
        with open(log, "w") as sink:
            proc = subprocess.Popen(args, stdout=sink, stderr=subprocess.STDOUT, env=environment(tmp))

        def begun():
            if mode == "compress":
                return any(n.startswith(".calvoro-work-") for n in os.listdir(out))
            with open(log) as f:
                return "source:" in f.read()

        while not begun():
            if proc.poll() is not None:
                return None
            time.sleep(0.01)
        deadline = time.monotonic() + moment
        while time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.01)
        if proc.poll() is not None:
            return "ended before the signal"
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        proc.wait()
        took = time.monotonic() - sent
        how = f"signal {-proc.returncode}" if proc.returncode < 0 else f"status {proc.returncode}"
        return f"{took:6.2f} s  ({how}; left: {leftovers(out, tmp) or 'nothing'})"


def run_picker(program, picture):
    with tempfile.TemporaryDirectory(dir=os.path.dirname(picture)) as run:
        for sub in ("runtime", "config", "tmp"):
            os.makedirs(os.path.join(run, sub), mode=0o700)
        log = os.path.join(run, "log")
        env = environment(os.path.join(run, "tmp"), {
            "XDG_RUNTIME_DIR": os.path.join(run, "runtime"), "CALVORO_CONFIG_DIR": os.path.join(run, "config"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(run, "no-bus"), "CALVORO_REPORT_FIRST_FRAME": "quit"})
        with open(log, "w") as sink:
            proc = subprocess.Popen([program, f"calvoro://compress?src={picture}&choose=1"], stdout=sink,
                                    stderr=subprocess.STDOUT, env=env)
        while True:
            with open(log) as f:
                if "first frame" in f.read():
                    break
            if proc.poll() is not None:
                return "ended before its first frame"
            time.sleep(0.01)
        quit_at = time.monotonic()
        proc.wait()
        return f"{time.monotonic() - quit_at:6.2f} s  (status {proc.returncode}; left: {leftovers(os.path.join(run, 'tmp')) or 'nothing'})"


def run_bounded(program, mode, picture, bound_kb):
    with tempfile.TemporaryDirectory(dir=os.path.dirname(picture)) as run:
        out = os.path.join(run, "out")
        os.makedirs(out)
        args = [program, "--compress", picture, "balanced", out] if mode == "compress" else [program, "--estimate", picture]
        start = time.monotonic()
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment(run),
                                preexec_fn=lambda: __import__("resource").setrlimit(
                                    __import__("resource").RLIMIT_AS, (bound_kb * 1024, bound_kb * 1024)))
        peak = None
        # A run that waits forever (x265 denied a thread) is ended after five minutes.
        while proc.poll() is None and time.monotonic() - start < 300:
            peak = memory_of(proc.pid) or peak
            time.sleep(0.05)
        if proc.poll() is None:
            proc.kill()
        output = proc.communicate()[0].decode(errors="replace").strip().splitlines()
        how = f"signal {-proc.returncode}" if proc.returncode < 0 else f"status {proc.returncode}"
        said = next((line for line in output if "failed" in line or line.endswith(".heic")), output[-1] if output else "")
        memory = f"VmPeak {peak[0] / 1024:.0f} MB, VmHWM {peak[1] / 1024:.0f} MB" if peak else "no figures"
        return (f"{time.monotonic() - start:6.1f} s  {how}; {memory}; left: {leftovers(out) or 'nothing'}\n"
                f"        says: {said[:120]}")


def main():
    work, programs = sys.argv[1], sys.argv[2:]
    pictures = make_pictures(work)
    print("load:", os.getloadavg())
    for program in programs:
        print(f"\n== {program}")
        print("SIGTERM during a 50-megapixel PNG's work; seconds from the signal to the end (goal: at most 2)")
        for mode in ("compress", "estimate"):
            for moment in MOMENTS:
                print(f"  {mode:8} at {moment:4.1f} s: {run_stopped(program, mode, pictures['p50.png'], moment)}")
        print("A cold compress picker of a 12-megapixel PNG whose window quits at its first frame, the sheet measuring")
        print(f"  seconds from the quit to the end: {run_picker(program, pictures['p12.png'])}")
        print("Under an address-space bound (ulimit -v)")
        for bound in BOUNDS_KB:
            for mode in ("compress", "estimate"):
                for name in ("p12.png", "p50.png"):
                    print(f"  {bound // 1000:>5} MB {mode:8} {name}: {run_bounded(program, mode, pictures[name], bound)}")
    print("\nload:", os.getloadavg())


if __name__ == "__main__":
    main()
