#!/usr/bin/env python3
"""What one PNG-to-JPEG job costs at each entry of the program (the command line, MCP, the Files
hand-off, both D-Bus methods, and a file dropped on the window, as the state test's batch adds and
converts one), and what a JPEG's compress and estimate cost (the command line, MCP, the Files
compress menu): how often its source is looked
at (stat-family calls naming it, the converter's own read check counted apart), how often its
format is detected and its route decided (breakpoint hits under gdb), how many work folders are
made and how many renames are done (strace). The engine's goal is one of each per job (an
estimate publishes nothing: no rename); the renames inside the converters' own writing are
shown apart. The window's row counts from the file's arrival to its output's publication (the
test writes the file, and the list remembers it among the recents afterwards); a job's conversion
opens its file once first to see it is still a regular file, which is an open, not a look.

Usage: bench/program/one_road.py [build-dir]   (default: build/); with ONE_ROAD_TRACES=folder
the system-call traces are kept there. Needs strace, gdb, gdbus and
dbus-run-session. The program runs in a private home, so no settings of the user are touched.
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Looks that follow links, as a check of what a name stands for does; the work folder's removal
# looks at its entries without following them.
STAT_CALLS = ("stat", "newfstatat", "statx", "fstatat64")
# Detection is breakpoint 1; the routes (a conversion's, the engine's compress route, and the
# compressor's own switch in builds before it) are the others.
BREAKPOINTS = ["calvoro::FileDetector::detect", "calvoro::routing::routeFor", "calvoro::routing::compressionRouteFor",
               "'calvoro::(anonymous namespace)::routeOf'"]


def gdb_script(only=None):
    """Counts every hit, or with only (a file name and each breakpoint's expression of the path)
    the hits for that file, once the program's own libraries are loaded."""
    lines = ["set pagination off", "set confirm off", "set breakpoint pending on"]
    if only:
        lines += ["break main", "run"]
    for i, location in enumerate(BREAKPOINTS):
        condition = ""
        if only and i < len(only[1]):
            condition = ' if $_regex(%s._M_pathname._M_dataplus._M_p, ".*/%s$")' % (only[1][i], re.escape(only[0]))
        elif only:
            continue
        lines += ["break " + location + condition, "commands", "silent", "continue", "end"]
    lines += ["continue" if only else "run", "info breakpoints"]
    return "\n".join(lines) + "\n"

DEST = ["--dest", "app.calvoro.Calvoro", "--object-path", "/app/calvoro/Calvoro"]


def strace(trace):
    return ["strace", "-f", "-qq", "-e", "trace=%file,rename,renameat,renameat2", "-o", trace]


def gdb(script):
    return ["gdb", "-batch", "-nx", "-x", script, "--args"]


def joined_calls(trace):
    """The trace's lines, a call that another thread interrupted joined with its resumption."""
    pending = {}
    for line in open(trace, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        pid = line.split(" ", 1)[0]
        if line.endswith("<unfinished ...>"):
            pending[pid] = line[: -len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"\d+\s+<\.\.\. \w+ resumed>\s?(.*)", line)
        if resumed and pid in pending:
            line = pending.pop(pid) + resumed.group(1)
        yield line


def counts_from_trace(trace, source, arrival_to_publication=False):
    """Source looks (the engine's and the converters' read checks), work folders and the renames
    of the job's output (the single-instance socket's name is no part of it); with
    arrival_to_publication, only from the source's writing to the output's publication."""
    looks = reads_checked = work_folders = renames = converter_renames = 0
    # By its name: the bytes of ConvertFile become a file of a work folder first.
    quoted = "/" + os.path.basename(source) + '"'
    arrived = not arrival_to_publication
    for line in joined_calls(trace):
        call = re.match(r"\d+\s+(\w+)\(", line)
        if not call:
            continue
        name = call.group(1)
        if not arrived:
            arrived = quoted in line and name in ("open", "openat") and "O_CREAT" in line
            continue
        if arrival_to_publication and renames:
            break
        if quoted in line and name in STAT_CALLS and "AT_SYMLINK_NOFOLLOW" not in line:
            looks += 1
        elif quoted in line and name in ("access", "faccessat", "faccessat2"):
            reads_checked += 1
        elif name in ("mkdir", "mkdirat") and ".calvoro-work-" in line.split(",")[0 if name == "mkdir" else 1] and "= 0" in line:
            work_folders += 1
        elif name.startswith("rename") and ".calvoro-work-" in line and line.rstrip().endswith("= 0"):
            # A converter's own writing renames its temporary file within the work folder.
            if ".tmp\"" in line:
                converter_renames += 1
            else:
                renames += 1
    return looks, reads_checked, work_folders, renames, converter_renames


def counts_from_gdb(output, only=False):
    """Hits of detection and of the routes, as the script sets them (after main's with only)."""
    hits = {}
    current = None
    for line in output.splitlines():
        number = re.match(r"(\d+)\s+breakpoint\s", line)
        if number:
            current = int(number.group(1))
        m = re.search(r"breakpoint already hit (\d+) time", line)
        if m and current:
            hits[current] = int(m.group(1))
    first = 2 if only else 1
    return hits.get(first, 0), sum(n for b, n in hits.items() if b > first)


def run_traced(tracer, command, drive, env):
    """Starts command under tracer, lets drive talk to it, and waits for it to end."""
    process = subprocess.Popen(tracer + command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, env=env)
    answer = drive(process)
    output = process.stdout.read()
    process.wait()
    return answer, output


def mcp_drive(tool, arguments):
    def drive(process):
        messages = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}},
            {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": tool, "arguments": arguments}},
        ]
        for m in messages:
            process.stdin.write(json.dumps(m) + "\n")
        process.stdin.flush()
        # The tracers' own lines share the output; the answer is the line with id 2. The input
        # stays open until then, since a closed input stops the call.
        for line in process.stdout:
            if line.startswith("{") and '"id":2' in line:
                process.stdin.close()
                return json.loads(line)["result"]["content"][0]["text"][:60]
        return "no answer"
    return drive


def closing_drive(process):
    process.stdin.close()
    return ""


def dbus_drive(call):
    def drive(process):
        process.stdin.close()
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "120", "app.calvoro.Calvoro"], check=True)
        result = subprocess.run(["gdbus", "call", "--session", *DEST, "--timeout", "300", "--method", *call],
                                capture_output=True, text=True)
        # The service quits on its own once idle.
        return (result.stdout or result.stderr).strip()[:60]
    return drive


def last_line(output):
    """What a program that answers on its output said last, its log lines left out."""
    lines = [line for line in output.splitlines() if line and not line.startswith("[")]
    return (lines[-1] if lines else "")[:60]


def entries(bin_path, work):
    source = os.path.join(work, "small.png")
    png = open(source, "rb").read()
    yield ("command line", source, [bin_path, "--convert", source, "jpeg", os.path.join(work, "cli")], closing_drive)
    yield ("MCP convert_file", source, [bin_path, "--mcp"],
           mcp_drive("convert_file", {"source_path": source, "target_format": "jpeg", "output_dir": os.path.join(work, "mcp")}))
    folder = os.path.join(work, "allowed")
    in_place = os.path.join(folder, "small.png")
    yield ("D-Bus ConvertFileInPlace", in_place, [bin_path, "--dbus-service"],
           dbus_drive(["app.calvoro.Intents.ConvertFileInPlace", in_place, "jpeg", "true"]))
    handed = os.path.join(work, "handed", "small.png")
    # A link from the file manager: the program starts without a window and quits once idle.
    yield ("Files hand-off", handed, [bin_path, "calvoro://convert?src=" + urllib.parse.quote(handed) + "&fmt=jpeg"],
           closing_drive)
    as_bytes = "[" + ", ".join("byte 0x%02x" % b for b in png) + "]"
    # The bytes come in the call: the source is the copy in the work folder, whatever its path.
    yield ("D-Bus ConvertFile", "small.png", [bin_path, "--dbus-service"],
           dbus_drive(["app.calvoro.Intents.ConvertFile", "small.png", as_bytes, "jpeg"]))
    photo = os.path.join(work, "photo.jpg")
    yield ("command line --compress", photo, [bin_path, "--compress", photo, "balanced", os.path.join(work, "ccli")],
           closing_drive)
    yield ("command line --estimate", photo, [bin_path, "--estimate", photo], closing_drive)
    yield ("MCP compress_file", photo, [bin_path, "--mcp"],
           mcp_drive("compress_file", {"source_path": photo, "level": "balanced", "output_dir": os.path.join(work, "cmcp")}))
    yield ("MCP estimate_compression", photo, [bin_path, "--mcp"], mcp_drive("estimate_compression", {"source_path": photo}))
    beside = os.path.join(work, "compressed", "photo.jpg")
    yield ("Files compress", beside, [bin_path, "calvoro://compress?src=" + urllib.parse.quote(beside) + "&level=balanced"],
           closing_drive)


def window_entry(build):
    """The state test's batch: a PNG added to the list and converted, from its drop to its output."""
    test = os.path.join(build, "tests", "app", "state", "state_tests")
    return ("window (state test batch)", "p0.png",
            [test, "--gtest_filter=Batches.ASingleJobIsConvertedOnceHoweverOftenItIsClicked"], closing_drive)


def allow_folder(config, folder):
    st = os.stat(folder)
    bookmark = json.dumps({"path": os.path.realpath(folder), "device": st.st_dev, "inode": st.st_ino})
    settings = {"Calvoro.folderBookmarks": {os.path.realpath(folder): {"$data": base64.b64encode(bookmark.encode()).decode()}}}
    os.makedirs(os.path.join(config, "Calvoro"), exist_ok=True)
    with open(os.path.join(config, "Calvoro", "settings.json"), "w") as f:
        json.dump(settings, f)


def measure(build, work):
    bin_path = os.path.join(build, "src", "app", "calvoro")
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), TMPDIR=os.path.join(work, "tmp"), QT_QPA_PLATFORM="offscreen")
    for d in ("home", "config", "data", "tmp", "allowed", "handed", "compressed"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
                    os.path.join(work, "small.png")], check=True)
    # A photo its compress makes smaller.
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", "-q:v", "1",
                    os.path.join(work, "photo.jpg")], check=True)
    shutil.copy(os.path.join(work, "photo.jpg"), os.path.join(work, "compressed", "photo.jpg"))
    for folder in ("allowed", "handed"):
        shutil.copy(os.path.join(work, "small.png"), os.path.join(work, folder, "small.png"))
    allow_folder(env["XDG_CONFIG_HOME"], os.path.join(work, "allowed"))
    script = os.path.join(work, "count.gdb")
    with open(script, "w") as f:
        f.write(gdb_script())
    window_script = os.path.join(work, "window.gdb")
    with open(window_script, "w") as f:
        f.write(gdb_script(("p0.png", ["url", "job.sourceURL"])))

    print("%-28s %6s %6s %6s %6s %6s   %s" % ("entry", "looks", "detect", "route", "folder", "rename", "(converter: read checks, renames) answer"))
    rows = [(row, False) for row in entries(bin_path, work)] + [(window_entry(build), True)]
    for (name, source, command, drive), window in rows:
        trace = os.path.join(work, "trace.txt")
        answer, said = run_traced(strace(trace), command, drive, env)
        answer = (answer or last_line(said)).replace("\n", " ")
        looks, checked, folders, renames, inner = counts_from_trace(trace, source, window)
        if os.environ.get("ONE_ROAD_TRACES"):
            shutil.copy(trace, os.path.join(os.environ["ONE_ROAD_TRACES"], name.replace(" ", "_") + ".trace"))
        _, output = run_traced(gdb(window_script if window else script), command, drive, env)
        detect, route = counts_from_gdb(output, window)
        print("%-28s %6d %6d %6d %6d %6d   (%d, %d) %s" % (name, looks, detect, route, folders, renames, checked, inner, answer))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--on-bus":
        measure(sys.argv[2], sys.argv[3])
        return
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    for tool in ("strace", "gdb", "gdbus", "dbus-run-session", "ffmpeg"):
        if not shutil.which(tool):
            sys.exit(tool + " is needed")
    with tempfile.TemporaryDirectory() as work:
        # Every entry runs on a session bus of its own, which ends with the run.
        subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--on-bus", build, work], check=True)


if __name__ == "__main__":
    main()
