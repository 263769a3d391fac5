#!/usr/bin/python3
"""CPU of an idle Brindlo against a bare WebKitGTK window, on one display.

Usage: idle_bench.py BUILD_DIR   (run under a display: tests/with-display.sh)

Each program starts from nothing; once its web process is up and the page has
had LOAD_S to load, nothing is touched for SETTLE_S, then the CPU time of
every process it started is summed over MEASURE_S. Prints `name: value`
lines, in percent of one core.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from processes import stop

LOAD_S = 2.0
SETTLE_S = 10.0
MEASURE_S = 10.0
START_TIMEOUT_S = 30.0
TICK = os.sysconf("SC_CLK_TCK")

# A bare WebKitGTK window with a simple page, through GObject introspection.
BARE = r"""
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2
window = Gtk.Window(default_width=550, default_height=800)
view = WebKit2.WebView()
view.load_html("<!DOCTYPE html><html><body><h1>Hello</h1><p>A simple page.</p></body></html>", "file:///")
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


def children():
    """Parent of each running process."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents[int(name)] = int(fields[1])
        except OSError:
            continue
    return parents


def tree(root):
    parents = children()
    found = {root}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except OSError:
        return 0


def command(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def wait_for_web_process(root):
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        if any(command(pid).startswith("WebKitWebProces") for pid in tree(root)):
            return True
        time.sleep(0.1)
    return False


def idle_cpu(argv, env):
    """Percent of a core used by argv and all it starts, while idle."""
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_web_process(process.pid):
            raise SystemExit(f"{argv[0]}: no web process within {START_TIMEOUT_S:.0f} s")
        time.sleep(LOAD_S + SETTLE_S)
        before = {pid: cpu_ticks(pid) for pid in tree(process.pid)}
        started = time.monotonic()
        time.sleep(MEASURE_S)
        pids = tree(process.pid)
        elapsed = time.monotonic() - started
        used = sum(cpu_ticks(pid) - before.get(pid, 0) for pid in pids)
        if process.poll() is not None:
            raise SystemExit(f"{argv[0]} ended during the measurement")
        return 100.0 * used / TICK / elapsed
    finally:
        stop(process)


def brindlo_copy(build, place):
    """The release program beside resources whose services are on loopback,
    so that an idle program reaches nothing outside this machine."""
    binary = os.path.join(place, "brindlo")
    shutil.copy2(os.path.join(build, "brindlo"), binary)
    source = os.path.realpath(os.path.join(build, "resources"))
    resources = os.path.join(place, "resources")
    os.mkdir(resources)
    for name in os.listdir(source):
        if name != "config.json":
            os.symlink(os.path.join(source, name), os.path.join(resources, name))
    with open(os.path.join(source, "config.json")) as f:
        config = json.load(f)
    config.update({"WORKER_URL": "http://127.0.0.1:9/", "VERSION_CHECK_URL": "",
                   "GOPRO_API_URL": "http://127.0.0.1:9", "GOPRO_WEB_URL": "https://127.0.0.1:9"})
    with open(os.path.join(resources, "config.json"), "w") as f:
        json.dump(config, f)
    return binary


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no DISPLAY: run under tests/with-display.sh")
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="brindlo-idle-") as place:
        binary = brindlo_copy(build, place)
        figures = {}
        # A first start shows the tour; a later one the main view.
        for name, setup in [("idle_cpu_pct_of_core", False), ("idle_cpu_pct_of_core_main_view", True)]:
            home = tempfile.mkdtemp(dir=place)
            env = {**os.environ, "HOME": home, "LOCALAPPDATA": home}
            if setup:
                os.makedirs(os.path.join(home, "Brindlo"))
                with open(os.path.join(home, "Brindlo", "brindlo_settings.json"), "w") as f:
                    json.dump({"setup_complete": True, "language": "en"}, f)
            figures[name] = idle_cpu([binary], env)
        home = tempfile.mkdtemp(dir=place)
        figures["idle_cpu_pct_bare_webkit"] = idle_cpu(
            ["/usr/bin/python3", "-c", BARE], {**os.environ, "HOME": home, "XDG_CACHE_HOME": home,
                                               "XDG_DATA_HOME": home})
    for name, value in figures.items():
        print(f"{name}: {value:.2f}")
    above = figures["idle_cpu_pct_of_core"] - figures["idle_cpu_pct_bare_webkit"]
    print(f"idle_cpu_pct_above_bare_webkit: {above:.2f}")


if __name__ == "__main__":
    main()
