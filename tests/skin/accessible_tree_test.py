"""The skinned windows as a screen reader reads them over AT-SPI.

Each row starts skin_preview in one state and compares the tree under its
window with the row's expected tree; then a button is pressed through its
action, and the status line, counting up ten times a second, is announced
at most once a second.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PREVIEW = sys.argv[1]

STATUS = "正在下载文件……1.50 GB/4.05 GB, 2.31 MB/秒"
PERCENT = "37.04 %，剩余时间：18分51秒"


def button(name, enabled=True):
    return ("push button", name, enabled, None)


def label(text):
    return ("label", text, True, None)


def bar(value):
    return ("progress bar", "", True, value)


def pane(name):
    return ("panel", name, True, None)


MAIN_TEXTS = [label(STATUS), label(PERCENT)]

# (name, arguments, expected children of the window in order)
ROWS = [
    ("ready", ["--no-panes", "--progress", "0"],
     [button("关闭"), button("更改目录"), button("开始下载")] + MAIN_TEXTS + [bar(0)]),
    ("downloading", ["--no-panes", "--action", "107", "--disable-change", "--progress", "37"],
     [button("关闭"), button("更改目录", False), button("暂停下载")] + MAIN_TEXTS + [bar(37)]),
    ("paused", ["--no-panes", "--action", "108", "--disable-change", "--progress", "64"],
     [button("关闭"), button("更改目录", False), button("继续下载")] + MAIN_TEXTS + [bar(64)]),
    ("complete", ["--no-panes", "--action", "109", "--disable-change", "--progress", "100",
                  "--status", "下载完成。", "--percent", ""],
     [button("关闭"), button("更改目录", False), button("开始安装"), label("下载完成。"),
      label(""), bar(100)]),
    ("with_panes", ["--progress", "5"],
     [button("关闭"), button("更改目录"), button("开始下载")] + MAIN_TEXTS +
     [bar(5), pane("保存目录"), pane("新闻")]),
    ("path_dialog", ["--no-panes", "--dialog"],
     [button("关闭"), button("取消"), button("确定"), button("浏览")]),
    ("path_dialog_with_field", ["--dialog"],
     [button("关闭"), button("取消"), button("确定"), button("浏览"), pane("保存目录")]),
]

failures = []


def fail(row, message):
    failures.append(f"{row}: {message}")
    print(f"FAIL {row}: {message}", file=sys.stderr)


def app_of(process):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == process.pid:
                return app
        except Exception:
            continue
    return None


def window_of(process, children, timeout=30.0):
    """The window once it has `children` children (panes come late)."""
    deadline = time.monotonic() + timeout
    window = None
    while time.monotonic() < deadline:
        app = app_of(process)
        if app is not None and app.childCount > 0:
            window = app.getChildAtIndex(0)
            if window is not None and window.childCount >= children:
                return window
        time.sleep(0.2)
    return window


def describe(child):
    states = child.getState()
    value = None
    if child.getRoleName() == "progress bar":
        value = int(child.queryValue().currentValue)
    return (child.getRoleName(), child.name, states.contains(pyatspi.STATE_SENSITIVE), value)


def tree(window):
    return [describe(window.getChildAtIndex(i)) for i in range(window.childCount)]


def start(arguments):
    return subprocess.Popen([PREVIEW] + arguments, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


for name, arguments, expected in ROWS:
    process = start(arguments)
    try:
        window = window_of(process, len(expected))
        if window is None:
            fail(name, "no window in the accessible tree")
            continue
        if window.getRoleName() != "frame" or window.name != "《Korvath》下载器":
            fail(name, f"window is {window.getRoleName()} {window.name!r}")
        got = tree(window)
        if got != expected:
            fail(name, f"tree {got} != {expected}")
    finally:
        stop(process)

# The buttons sit where they are drawn, and a press through the action is a click.
process = start(["--no-panes"])
try:
    window = window_of(process, 6)
    close = window.getChildAtIndex(0) if window is not None else None
    if close is None or close.name != "关闭":
        fail("press", "no close button")
    else:
        at = close.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        origin = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if (at.x - origin.x, at.y - origin.y) != (599, 8) or at.width <= 0:
            fail("press", f"close at {at.x - origin.x},{at.y - origin.y} size {at.width}")
        action = close.queryAction()
        if action.nActions < 1 or action.getName(0).lower() != "press":
            fail("press", "close has no press action: " +
                 ", ".join(action.getName(i) for i in range(action.nActions)))
        else:
            action.doAction(0)
            try:
                if process.wait(20) != 101:
                    fail("press", f"ended with {process.returncode}, not 101")
            except subprocess.TimeoutExpired:
                fail("press", "pressing close did not close the window")
finally:
    stop(process)

# Ten changes a second, announced at most once a second.
process = start(["--no-panes", "--tick", "100", "--status", "下载"])
try:
    window = window_of(process, 6)
    status = window.getChildAtIndex(3) if window is not None else None
    announced = []

    def on_name(event):
        try:
            if event.source is not None and event.source.getRoleName() == "label" and \
                    event.source.name.startswith("下载"):
                announced.append((time.monotonic(), event.source.name))
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    began = time.monotonic()
    GLib.timeout_add(4000, lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    seconds = time.monotonic() - began
    # The first change of a quiet label goes out at once, then one a second.
    if not 1 <= len(announced) <= int(seconds) + 2:
        fail("announce", f"{len(announced)} announcements in {seconds:.1f} s")
    gaps = [b[0] - a[0] for a, b in zip(announced, announced[1:])]
    if any(gap < 0.8 for gap in gaps):
        fail("announce", f"announcements {gaps} s apart")
    print(f"{len(announced)} announcements in {seconds:.1f} s")
    if status is None or not status.name.startswith("下载 "):
        fail("announce", "the status label does not show the count")
finally:
    stop(process)

if failures:
    sys.exit(1)
print(f"{len(ROWS)} trees, press and announcements as expected")
