#!/usr/bin/env python3
"""How long a Swing application's launcher takes to go after the user quits, with and without
class-data sharing (app.cds=auto), for one or two builds of the launcher. Not a test: nothing is
asserted.

  scripts/cds-exit-time.py [-n runs] [-j JDK_HOME]... [--before LAUNCHER] [--after LAUNCHER]

The application (bench/java/QuitProbe.java) shows a window, prints "quit" and calls System.exit.
From that line the script measures when the window has left the screen (xwininfo, polled every
few milliseconds under Xvfb) and when the launcher process has ended, for:
  plain  the bundle without app.cds
  first  a bundle with app.cds=auto whose archive directory is removed before each run: the
         start that records its classes (or, with the earlier design, writes the archive as the
         JVM exits)
  later  a bundle with app.cds=auto whose archive exists
Between runs, outside what is measured, it waits until no process of the bundle's executable is
left (the builder of the current design). Each JDK (default: Debian's 17 and the image's
Temurin 25, where present) makes a runtime of java.base and java.desktop with jlink
--generate-cds-archive. Needs Xvfb and xwininfo (apt-get install xvfb x11-utils). HOME and
XDG_CACHE_HOME point into a scratch directory removed at the end.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def arguments():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n")[3].strip())
    parser.add_argument("-n", type=int, default=10, dest="runs")
    parser.add_argument("-j", action="append", default=[], dest="jdks")
    parser.add_argument("--before")
    parser.add_argument("--after", default=os.path.join(REPO, "build/bench/applauncher"))
    args = parser.parse_args()
    if not args.jdks:
        args.jdks = [j for j in ("/usr/lib/jvm/java-17-openjdk-amd64",
                                 "/usr/lib/jvm/temurin-25-jdk-amd64")
                     if os.path.exists(os.path.join(j, "bin/jlink"))]
    return args


def make_runtime(jdk, work):
    """The runtime, with what jlink printed in a log beside it: a warning for each class its
    archive leaves out, which reads as a failure; shown only when jlink fails."""
    runtime = os.path.join(work, "runtime-" + os.path.basename(jdk))
    log = runtime + ".jlink.log"
    with open(log, "w") as out:
        made = subprocess.run([os.path.join(jdk, "bin/jlink"), "--add-modules",
                               "java.base,java.desktop", "--strip-debug", "--no-man-pages",
                               "--no-header-files", "--generate-cds-archive", "--output", runtime],
                              stdout=out, stderr=subprocess.STDOUT)
    if made.returncode != 0:
        with open(log) as printed:
            sys.stderr.write(printed.read())
        sys.exit("jlink failed with status %d; what it printed is above" % made.returncode)
    os.symlink("libjli.so", os.path.join(runtime, "lib/libjli.dylib"))
    return runtime


def make_jar(jdk, work):
    classes = os.path.join(work, "classes")
    subprocess.run([os.path.join(jdk, "bin/javac"), "--release", "17", "-d", classes,
                    os.path.join(REPO, "bench/java/QuitProbe.java")], check=True)
    jar = os.path.join(work, "quit-probe.jar")
    subprocess.run([os.path.join(jdk, "bin/jar"), "--create", "--file", jar, "-C", classes, "."],
                   check=True)
    return jar


def make_bundle(work, name, launcher, runtime, jar, cds):
    root = os.path.join(work, "bundles", name + ".app")
    shutil.rmtree(root, ignore_errors=True)
    for part in ("Contents/MacOS", "Contents/app", "Contents/runtime/Contents"):
        os.makedirs(os.path.join(root, part))
    executable = os.path.join(root, "Contents/MacOS", name)
    shutil.copy(launcher, executable)
    os.symlink(runtime, os.path.join(root, "Contents/runtime/Contents/Home"))
    shutil.copy(jar, os.path.join(root, "Contents/app/quit-probe.jar"))
    with open(os.path.join(root, "Contents/app", name + ".cfg"), "w") as cfg:
        cfg.write("[Application]\napp.classpath=$APPDIR/quit-probe.jar\napp.mainclass=QuitProbe\n"
                  + ("app.cds=auto\n" if cds else ""))
    return executable


def processes_of(executable):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == executable:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def wait_until_gone(executable, seconds=120):
    deadline = time.monotonic() + seconds
    while processes_of(executable) and time.monotonic() < deadline:
        time.sleep(0.01)


def window_shown():
    listing = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
    return '"QuitProbe"' in listing.stdout


def one_run(executable):
    """Milliseconds from "quit" to the window's going and to the process's end."""
    child = subprocess.Popen([executable], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True)
    for line in child.stdout:
        if line.strip() == "quit":
            break
    quit_at = time.monotonic()
    window_gone = ended = None
    while window_gone is None or ended is None:
        now = time.monotonic()
        if ended is None and child.poll() is not None:
            ended = now
        if window_gone is None and not window_shown():
            window_gone = time.monotonic()
    child.stdout.close()
    return (window_gone - quit_at) * 1000, (ended - quit_at) * 1000


def archive_dirs(name):
    cache = os.environ["XDG_CACHE_HOME"]
    return [os.path.join(cache, d) for d in os.listdir(cache) if d.startswith(name + "-")]


def measure(work, label, launcher, runtime, jar, runs):
    rows = []
    for mode in ("plain", "first", "later"):
        name = label + mode.capitalize()
        executable = make_bundle(work, name, launcher, runtime, jar, mode != "plain")
        if mode == "later":
            one_run(executable)
            wait_until_gone(executable)
        window, ended = [], []
        for _ in range(runs):
            if mode == "first":
                for directory in archive_dirs(name):
                    shutil.rmtree(directory)
            w, e = one_run(executable)
            window.append(w)
            ended.append(e)
            wait_until_gone(executable)
        rows.append((label, mode, statistics.median(window), statistics.median(ended),
                     max(ended)))
    return rows


def main():
    args = arguments()
    launchers = ([("before", os.path.realpath(args.before))] if args.before else []) + [
        ("after", os.path.realpath(args.after))]
    work = tempfile.mkdtemp(prefix="cds-exit-time.")
    os.environ["HOME"] = os.path.join(work, "home")
    os.environ["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    for name in ("KELVOR_DEBUG", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"):
        os.environ.pop(name, None)
    os.makedirs(os.environ["HOME"])
    os.makedirs(os.environ["XDG_CACHE_HOME"])
    display = ":%d" % (90 + os.getpid() % 9)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    os.environ["DISPLAY"] = display
    time.sleep(1)
    try:
        jar = make_jar(args.jdks[0], work)
        print("%-26s %-7s %-6s %12s %12s %12s" % ("runtime", "launcher", "start",
                                                 "window ms", "exit ms", "exit max"))
        for jdk in args.jdks:
            runtime = make_runtime(jdk, work)
            for label, launcher in launchers:
                print("measuring %s with %s" % (os.path.basename(jdk), label), file=sys.stderr)
                for row in measure(work, label, launcher, runtime, jar, args.runs):
                    print("%-26s %-7s %-6s %12.1f %12.1f %12.1f" % ((os.path.basename(jdk),)
                                                                     + row))
                sys.stdout.flush()
    finally:
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
