#!/usr/bin/python3
"""Figures of the running program in private desktop sessions: an X server with
openbox and xcompmgr (at scale 1 and 2) and a headless sway;
bench/window_figures.sh builds the programs and runs this with its arguments
(its head describes them)."""

import argparse
import array
import ctypes
import ctypes.util
import datetime
import os
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--program", default="build/release/bin/korvath-downloader")
parser.add_argument("--name", default="program")
parser.add_argument("--peer")
parser.add_argument("--peer-name", default="peer")
parser.add_argument("--windows", help="the Windows build's korvath-downloader.exe, run under wine "
                    "in the X11 session")
parser.add_argument("--windows-name", default="Windows build under wine")
parser.add_argument("--repeats", type=int, default=5)
parser.add_argument("--out", default="docs/window-figures.md")
parser.add_argument("--idle-seconds", type=float, default=10)
parser.add_argument("--settle", type=float, default=3)
parser.add_argument("--sessions", default="x11,wayland,x11-2x",
                    help="comma-separated: x11, wayland, x11-2x")
args = parser.parse_args()

work = os.path.abspath("build/window-figures")
SCREEN = (1024, 768)
WINDOW = (628, 364)  # the main window, centred on the screen
START_BUTTON = (533, 247)  # the start button's middle, in window coordinates
PANES = [(9, 27, 610, 184), (16, 236, 328, 25)]
PSS_SAMPLES = 8
WINE_LOAD_BOUND = 10
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1

children = []
wine_sessions = []


def stop_children():
    for child in reversed(children):
        if child.poll() is None:
            child.terminate()
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start(command, **kwargs):
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    children.append(child)
    return child


class XScreen:
    """Reads the screen's pixels through Xlib, a few milliseconds per grab."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                    ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(self.XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise SystemExit("cannot open display " + display)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def pixels(self, left, top, points):
        """The 24-bit colours at the given points of the rectangle from (left, top)."""
        width = max(x for x, _ in points) + 1
        height = max(y for _, y in points) + 1
        image = self.x11.XGetImage(self.display, self.root, left, top, width, height, 0xFFFFFFFF, 2)
        header = image.contents
        data = ctypes.string_at(header.data, header.bytes_per_line * height)
        line = header.bytes_per_line
        self.x11.XFree(header.data)
        self.x11.XFree(image)
        return [int.from_bytes(data[y * line + 4 * x:y * line + 4 * x + 3], "little") for x, y in points]


class X11Session:
    """Xvfb with openbox and xcompmgr; at scale 2 the screen is twice as large
    and the program runs with QT_SCALE_FACTOR=2."""

    def __init__(self, scale):
        self.scale = scale
        self.name = "X11" if scale == 1 else f"X11 at {scale}x"
        self.screen = (SCREEN[0] * scale, SCREEN[1] * scale)
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                        f"{self.screen[0]}x{self.screen[1]}x24", "-nolisten",
                                        "tcp"],
                                       pass_fds=[write_end], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        children.append(self.server)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.environment = {"DISPLAY": self.display}
        if scale != 1:
            self.environment["QT_SCALE_FACTOR"] = str(scale)
        env = dict(os.environ, **self.environment)
        self.children = [start(["openbox"], env=env)]
        deadline = time.monotonic() + 20
        while b"window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 env=env, capture_output=True).stdout:
            if time.monotonic() > deadline:
                raise SystemExit("openbox did not start")
            time.sleep(0.1)
        self.children.append(start(["xcompmgr"], env=env))
        time.sleep(1)
        self.grabber = XScreen(self.display)

    def command(self, program):
        return [program]

    def prepare_home(self, home, runtime):
        pass

    def origin(self):
        """The window's top left corner: the program centres it on the screen."""
        return ((self.screen[0] - WINDOW[0] * self.scale) // 2,
                (self.screen[1] - WINDOW[1] * self.scale) // 2)

    def pixels(self, left, top, points):
        return self.grabber.pixels(left, top, points)

    def click(self, x, y, env):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env,
                       check=True)

    def stop(self):
        for child in self.children + [self.server]:
            child.terminate()
            child.wait()


class WaylandSession:
    """A headless sway, run by nobody when this runs as root (as on a desktop,
    and for the web engine's sandbox); the program finds it by WAYLAND_DISPLAY
    alone, so Qt chooses Wayland by itself."""

    def __init__(self):
        self.scale = 1
        self.name = "Wayland (sway)"
        self.screen = SCREEN
        self.as_user = []
        self.runtime = os.path.join(work, "sway-runtime")
        shutil.rmtree(self.runtime, ignore_errors=True)
        os.makedirs(self.runtime, mode=0o700)
        if os.geteuid() == 0:
            self.as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            os.chown(self.runtime, 65534, 65534)
        conf = os.path.join(work, "sway.conf")
        with open(conf, "w") as out:
            out.write(f"output HEADLESS-1 resolution {SCREEN[0]}x{SCREEN[1]} position 0 0\n"
                      "default_border none\ndefault_floating_border none\n"
                      'for_window [app_id="com.brimlo.korvath.downloader"] floating enable\n')
        env = {"PATH": os.environ["PATH"], "HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_RENDERER": "pixman", "WLR_HEADLESS_OUTPUTS": "1"}
        self.server = start(self.as_user + ["sway", "-c", conf], env=env)
        socket_path = os.path.join(self.runtime, "wayland-1")
        deadline = time.monotonic() + 20
        while not (os.path.exists(socket_path) and self.ipc()):
            if time.monotonic() > deadline:
                raise SystemExit("sway did not start")
            time.sleep(0.1)
        # An absolute WAYLAND_DISPLAY lets each run keep a runtime folder of its own.
        self.environment = {"WAYLAND_DISPLAY": socket_path, "DISPLAY": ""}
        self.children = []

    def ipc(self):
        found = [name for name in os.listdir(self.runtime) if name.startswith("sway-ipc.")]
        return os.path.join(self.runtime, found[0]) if found else None

    def sway(self, *command):
        return subprocess.run(["swaymsg", "-s", self.ipc()] + list(command), capture_output=True,
                              check=True).stdout

    def command(self, program):
        return self.as_user + [program]

    def prepare_home(self, home, runtime):
        if self.as_user:
            for folder in (home, runtime):
                os.chown(folder, 65534, 65534)

    def origin(self):
        """The window's rectangle in the compositor's tree, else where sway
        centres a floating window."""
        def walk(node):
            if node.get("app_id") == "com.brimlo.korvath.downloader":
                return node["rect"]["x"], node["rect"]["y"]
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found:
                    return found
            return None
        import json
        found = walk(json.loads(self.sway("-t", "get_tree")))
        return found or ((SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2)

    def pixels(self, left, top, points):
        width = max(x for x, _ in points) + 1
        height = max(y for _, y in points) + 1
        shot = subprocess.run(["grim", "-g", f"{left},{top} {width}x{height}", "-t", "ppm", "-"],
                              env={"PATH": os.environ["PATH"],
                                   "WAYLAND_DISPLAY": self.environment["WAYLAND_DISPLAY"],
                                   "XDG_RUNTIME_DIR": self.runtime},
                              capture_output=True).stdout
        # P6 header: magic, width, height, maximum, each followed by one blank.
        fields, at = [], 0
        while len(fields) < 4:
            while shot[at:at + 1].isspace():
                at += 1
            end = at
            while end < len(shot) and not shot[end:end + 1].isspace():
                end += 1
            fields.append(shot[at:end])
            at = end
        at += 1
        line = int(fields[1]) * 3 if len(fields) > 1 and fields[1] else 0
        return [int.from_bytes(shot[at + y * line + 3 * x:at + y * line + 3 * x + 3], "big")
                for x, y in points]

    def click(self, x, y, env):
        """A headless sway has no pointer to click with: Enter presses the
        focused button, which is the action button when the window opens."""
        # The virtual keyboard must be there a moment before the key, so that
        # the window takes the keyboard the seat then has.
        subprocess.run(self.as_user + ["wtype", "-s", "1000", "-k", "Return", "-s", "300"],
                       env={"PATH": os.environ["PATH"],
                            "WAYLAND_DISPLAY": self.environment["WAYLAND_DISPLAY"],
                            "XDG_RUNTIME_DIR": self.runtime}, check=True)

    def stop(self):
        self.server.terminate()
        self.server.wait()


def skin_points():
    """Points of the skin that no pane covers."""
    points = []
    for y in range(8, WINDOW[1] - 8, 24):
        for x in range(24, WINDOW[0] - 24, 40):
            if not any(px <= x < px + w and py <= y < py + h for px, py, w, h in PANES):
                points.append((x, y))
    return points


def tree(pid):
    found = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as listed:
                for child in listed.read().split():
                    found += tree(int(child))
        except OSError:
            pass
    return found


class Wine:
    """A wine prefix of its own for the Windows build, its wineserver kept
    running between runs (started with the display, so its desktop is there).
    The program's processes are every process of the prefix: the program, the
    wineserver and wine's services."""

    def __init__(self, environment):
        self.wine = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64"
        self.wineserver = ("/usr/lib/wine/wineserver" if os.path.exists("/usr/lib/wine/wineserver")
                           else "wineserver")
        self.prefix = os.path.join(work, "wine")
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.environment = dict(environment, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                                WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d")
        subprocess.run([self.wine, "wineboot", "--init"], env=self.environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([self.wineserver, "-w"], env=self.environment, check=True)
        self.run("reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", "win10", "/f")
        subprocess.run([self.wineserver, "-p"], env=self.environment)
        wine_sessions.append(self)

    def run(self, *command):
        subprocess.run([self.wine, *command], env=self.environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def reset(self):
        """Forgets the remembered folder and the client of the last run."""
        self.run("reg", "delete", "HKCU\\SOFTWARE\\Brimlo", "/f")
        for folder in self.client_folders():
            shutil.rmtree(folder, ignore_errors=True)

    def client_folders(self):
        drive = os.path.join(self.prefix, "drive_c")
        return [os.path.join(drive, "Korvath客户端")] + [
            os.path.join(drive, "users", user, "Korvath客户端")
            for user in (os.listdir(os.path.join(drive, "users"))
                         if os.path.isdir(os.path.join(drive, "users")) else [])]

    def processes(self):
        marker = ("WINEPREFIX=" + self.prefix).encode()
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/environ", "rb") as environ:
                        if marker in environ.read().split(b"\0"):
                            found.append(int(entry))
                except OSError:
                    pass
        return found

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.environment)


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def resident_pages(pid):
    """The physical pages that pid has resident (needs root to see them)."""
    pages = set()
    try:
        with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            ranges, current = [], None
            for line in smaps:
                head = line.split(None, 1)[0]
                if "-" in head and not head.endswith(":"):
                    start, end = (int(part, 16) for part in head.split("-"))
                    current = [start, end, 0]
                    ranges.append(current)
                elif head == "Rss:" and current is not None:
                    current[2] = int(line.split()[1])
            for start, end, rss in ranges:
                if rss == 0:
                    continue
                try:
                    pagemap.seek(start // PAGE * 8)
                    entries = array.array("Q", pagemap.read((end - start) // PAGE * 8))
                except OSError:
                    continue
                pages.update(entry & PFN_MASK for entry in entries if entry >> 63)
    except OSError:
        pass
    pages.discard(0)
    return pages


def folder_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.stat(os.path.join(root, name)).st_blocks * 512
            except OSError:
                pass
    return total


def measure(program, run_name, session, environment, empty, wine=None):
    home = os.path.join(work, "homes", run_name)
    runtime = os.path.join(work, "runtime", run_name)
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(runtime, ignore_errors=True)
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    session.prepare_home(home, runtime)
    env = dict(environment, HOME=home, XDG_RUNTIME_DIR=runtime)
    env.pop("XDG_CONFIG_HOME", None)
    command = session.command(program)
    members = tree
    clients = [os.path.join(home, "Korvath客户端")]
    if wine:
        wine.reset()
        env = dict(wine.environment)
        command = [wine.wine, program]
        members = lambda _: wine.processes()
        clients = wine.client_folders()

    scale = session.scale
    left, top = session.origin()
    points = scaled_points(scale)
    # The last run's window must be gone from the screen first.
    deadline = time.monotonic() + 10
    while session.pixels(left, top, points) != empty:
        if time.monotonic() > deadline:
            raise SystemExit(f"{run_name}: the desktop is not empty")
        time.sleep(0.05)
    started = time.monotonic()
    log = open(os.path.join(work, "logs", run_name + ".log"), "wb")
    child = subprocess.Popen(command, env=env, stdout=log, stderr=log,
                             start_new_session=True)
    log.close()
    try:
        skin_ms = None
        while time.monotonic() - started < 30:
            now = session.pixels(left, top, points)
            changed = sum(1 for a, b in zip(empty, now) if a != b)
            if changed >= 0.9 * len(points):
                skin_ms = (time.monotonic() - started) * 1000
                break
        if skin_ms is None:
            raise SystemExit(f"{run_name}: the skin did not appear")

        # The Ready screen, once the pages are in; under wine, which renders
        # none, once the panes' load bound has given up on them.
        time.sleep(args.settle + (WINE_LOAD_BOUND if wine else 0))
        server_pid = session.server.pid
        pids = members(child.pid)
        ticks = {pid: cpu_ticks(pid) for pid in pids}
        server_ticks = cpu_ticks(server_pid)
        time.sleep(args.idle_seconds)
        spent = sum(cpu_ticks(pid) - ticks.get(pid, 0) for pid in members(child.pid))
        idle = 100.0 * spent / CLOCK_TICKS / args.idle_seconds
        server = 100.0 * (cpu_ticks(server_pid) - server_ticks) / CLOCK_TICKS / args.idle_seconds

        left, top = session.origin()
        session.click(left + START_BUTTON[0] * scale, top + START_BUTTON[1] * scale, env)
        deadline = time.monotonic() + 30
        while sum(folder_bytes(client) for client in clients) < (16 << 20):
            if time.monotonic() > deadline:
                raise SystemExit(f"{run_name}: the download did not start")
            time.sleep(0.2)
        time.sleep(5)
        samples, alone, processes = [], [], 0
        for _ in range(PSS_SAMPLES):
            pids = members(child.pid)
            processes = max(processes, len(pids))
            samples.append(sum(pss_kib(pid) for pid in pids) / 1024)
            if os.geteuid() == 0:
                pages = set()
                for pid in pids:
                    pages |= resident_pages(pid)
                alone.append(len(pages) * PAGE / (1 << 20))
            time.sleep(1)
        return {"skin": skin_ms, "idle": idle, "server": server,
                "pss": statistics.median(samples),
                "alone": statistics.median(alone) if alone else None, "processes": processes}
    finally:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()


def scaled_points(scale):
    return [(x * scale, y * scale) for x, y in skin_points()]


def open_session(name):
    if name == "x11":
        return X11Session(1)
    if name == "x11-2x":
        return X11Session(2)
    if name == "wayland":
        return WaylandSession()
    raise SystemExit("unknown session " + name)


def main():
    os.makedirs(work, exist_ok=True)
    port = free_port()
    # The manifest names the client's address, so the client is made for this port.
    shutil.rmtree(os.path.join(work, "site"), ignore_errors=True)
    print("Making the demo client...", flush=True)
    subprocess.run([sys.executable, "scripts/demo_client.py", work], check=True)
    manifest = os.path.join(work, "site", "v_std", "Installer_Manifest", "Current.txt")
    os.makedirs(os.path.dirname(manifest), exist_ok=True)
    subprocess.run(["build/release/bin/korvath-manifest", "create", os.path.join(work, "site", "client"),
                    "--base-url", f"http://127.0.0.1:{port}/client", "-o", manifest], check=True)
    logs = os.path.join(work, "logs")
    os.makedirs(logs, exist_ok=True)
    conf = os.path.join(work, "nginx.conf")
    # 6 MiB/s in all over the downloader's four connections.
    subprocess.run([sys.executable, "scripts/nginx_conf.py", "--port", str(port),
                    "--root", os.path.join(work, "site"), "--logs", logs, "--keep-user",
                    "--web-types", "--client-rate", "1536k", "-o", conf], check=True)
    start(["nginx", "-p", work, "-c", conf])

    base = {key: value for key, value in os.environ.items()
            if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR")}
    base.update(KORVATH_MANIFEST_URL=f"http://127.0.0.1:{port}/v_std/Installer_Manifest/Current.txt",
                KORVATH_BANNER_URL=f"http://127.0.0.1:{port}/zelk/downloader/v1/banner.html")

    programs = [(args.name, os.path.abspath(args.program))]
    if args.peer:
        programs.append((args.peer_name, os.path.abspath(args.peer)))
    windows = (args.windows_name, os.path.abspath(args.windows)) if args.windows else None
    sessions = []
    session_programs = {}
    results = {}
    for session_name in args.sessions.split(","):
        session = open_session(session_name.strip())
        sessions.append(session.name)
        environment = dict(base, **session.environment)
        environment = {key: value for key, value in environment.items() if value}
        left, top = session.origin()
        empty = session.pixels(left, top, scaled_points(session.scale))
        # The Windows build in the X11 session at scale 1, in a wine prefix
        # whose desktop is that session's.
        wine = None
        here = list(programs)
        if windows and session_name.strip() == "x11":
            wine = Wine(environment)
            here.append(windows)
        session_programs[session.name] = here
        for name, _ in here:
            results[(session.name, name)] = []
        try:
            for repeat in range(args.repeats):
                order = here if repeat % 2 == 0 else list(reversed(here))
                for name, path in order:
                    run_name = f"{session_name.strip()}-{name}-{repeat}".replace(" ", "_")
                    figures = measure(path, run_name, session, environment, empty,
                                      wine if windows and (name, path) == windows else None)
                    results[(session.name, name)].append(figures)
                    print(f"{session.name}, run {repeat + 1} {name}: first skin "
                          f"{figures['skin']:.0f} ms, idle {figures['idle']:.2f} % "
                          f"(display server {figures['server']:.2f} %), "
                          f"PSS {figures['pss']:.0f} MiB over {figures['processes']} processes"
                          + (f", {figures['alone']:.0f} MiB held by the tree alone"
                             if figures["alone"] is not None else ""), flush=True)
        finally:
            if wine:
                wine.stop()
            session.stop()

    command = "bench/window_figures.sh " + shlex.join(sys.argv[1:])
    lines = [
        "# Window figures",
        "",
        f"Made by `{command.strip()}` on {datetime.date.today()}, "
        f"{os.cpu_count()} cores, {os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE') >> 30} GiB, "
        f"{args.repeats} runs per program, medians. A peer of another commit is built as the "
        "head of bench/window_figures.sh shows.",
        "",
        "| session | program | first painted skin | idle CPU of the tree, Ready screen | "
        "display server | PSS of the tree while downloading | the same, as if alone on the "
        "machine | processes |",
        "| --- | --- | --- | --- | --- | --- | --- | --- |",
    ]
    for session_name in sessions:
        for name, path in session_programs[session_name]:
            runs = results[(session_name, name)]
            lines.append(
                f"| {session_name} | {name} `{os.path.relpath(path)}` | "
                f"{statistics.median(r['skin'] for r in runs):.0f} ms | "
                f"{statistics.median(r['idle'] for r in runs):.2f} % of a core | "
                f"{statistics.median(r['server'] for r in runs):.2f} % | "
                f"{statistics.median(r['pss'] for r in runs):.0f} MiB "
                f"(max {max(r['pss'] for r in runs):.0f}) | "
                + (f"{statistics.median(r['alone'] for r in runs):.0f} MiB "
                   f"(max {max(r['alone'] for r in runs):.0f})"
                   if runs[0]["alone"] is not None else "(needs root)")
                + f" | {max(r['processes'] for r in runs)} |")
    lines += [
        "",
        "Sessions: Xvfb with openbox and xcompmgr at 1024x768, the same at 2048x1536 with "
        "QT_SCALE_FACTOR=2, and a headless sway (pixman renderer, the program on Wayland, "
        "screen frames read with grim, the start button pressed with Enter through wtype). "
        "First painted skin: from the start of the process to the first screen frame in which "
        "the skin shows. Idle CPU: user and system time of the program and every process it "
        f"started, over {args.idle_seconds:g} s on the Ready screen. PSS: sum of the Pss lines of "
        "/proc/PID/smaps_rollup over the same processes, while the demo client downloads at "
        "6 MiB/s. PSS shares each page among every process on the machine that maps it, so it "
        "comes out lower while other programs use the same libraries (the web engine's above "
        "all); compare programs of one session only. The next column is the PSS the tree would "
        "have if no process outside it shared its pages: every resident physical page of the "
        "tree counted once (from /proc/PID/pagemap), the PSS of an otherwise idle machine.",
    ]
    if args.windows:
        lines += [
            "",
            "The Windows build runs in the X11 session under wine 8 in a prefix of its own whose wineserver (with its "
            "desktop) keeps running between the runs, as on a desktop where wine is in use; its "
            "process tree is every process of that prefix: the program, the wineserver and wine's "
            "own services (the desktop, the service manager, the device host). Wine renders no "
            "HTML, so its banner shows the failure picture after the panes' load bound, and its "
            f"idle time begins {WINE_LOAD_BOUND} s later than the others', after that bound; its "
            "PSS is therefore no measure of a Windows machine's web control.",
        ]
    text = "\n".join(lines) + "\n"
    print()
    print(text)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as out:
        out.write(text)


try:
    main()
finally:
    stop_children()
    for session in wine_sessions:
        session.stop()
