"""Desktops for the end-to-end tests: weston with Xwayland nested in the test's Xvfb (so that key
presses can come from outside, through weston's window on the Xvfb), wl-clipboard as the Wayland
programs on the clipboard, a private session bus with the real xdg-desktop-portal frontend and
our own stand-in for the desktop's global-shortcuts backend, and an X keyboard with several
layouts."""

import ctypes
import functools
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

from harness import BUILD, XServer, wait_until

PORTAL_BACKEND = BUILD / "tests" / "kavirel_portal_backend"
PORTAL_FRONTEND = pathlib.Path("/usr/libexec/xdg-desktop-portal")
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.kavireltest"
DESKTOP_NAME = "kavireltest"


def end(process, timeout=10):
    """Ends one process this test started, and waits for it."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class LineReader:
    """The lines a helper process prints, read without blocking."""

    def __init__(self, process):
        self.process = process
        os.set_blocking(process.stdout.fileno(), False)
        self.buffer = b""
        self.lines = []

    def read(self):
        try:
            while chunk := os.read(self.process.stdout.fileno(), 65536):
                self.buffer += chunk
        except BlockingIOError:
            pass
        *complete, self.buffer = self.buffer.split(b"\n")
        self.lines += [line.decode() for line in complete]
        return self.lines

    def wait_for(self, pattern, after=0, timeout=10.0):
        """The first line from index after on that matches pattern (a regular expression)."""
        def found():
            for index, line in enumerate(self.read()[after:], after):
                if re.fullmatch(pattern, line):
                    return index, line
            if self.process.poll() is not None:
                raise AssertionError(f"the helper ended with {self.process.returncode}: {self.lines}")
            return None
        return wait_until(found, timeout=timeout, what=f"a line like {pattern!r} (so far {self.lines[after:]})")


@functools.cache
def xlib():
    """libX11 with the calls these tests make declared, loaded once."""
    lib = ctypes.CDLL("libX11.so.6")
    display = ctypes.c_void_p
    signatures = {
        # name: (result, arguments)
        "XOpenDisplay": (display, [ctypes.c_char_p]),
        "XCloseDisplay": (ctypes.c_int, [display]),
        "XSync": (ctypes.c_int, [display, ctypes.c_int]),
        "XkbLockGroup": (ctypes.c_int, [display, ctypes.c_uint, ctypes.c_uint]),
        "XKeysymToKeycode": (ctypes.c_ubyte, [display, ctypes.c_ulong]),
        "XStringToKeysym": (ctypes.c_ulong, [ctypes.c_char_p]),
        "XInternAtom": (ctypes.c_ulong, [display, ctypes.c_char_p, ctypes.c_int]),
        "XGetSelectionOwner": (ctypes.c_ulong, [display, ctypes.c_ulong]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


class LayoutKeyboard:
    """The X server's keyboard with several layouts, driven as a user's keyboard is: keys pressed by
    key code through XTEST (xdotool picks a key code by keysym, which is ambiguous when several
    layouts give the same letter on different keys), and the layout in use switched as a layout
    switch key does (XkbLockGroup)."""

    USE_CORE_KBD = 0x100

    def __init__(self, x):
        self.xlib = xlib()
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.xlib.XOpenDisplay(x.display.encode())
        if not self.display:
            raise AssertionError(f"cannot open {x.display}")
        self.x = x
        self.ctrl = self.xlib.XKeysymToKeycode(self.display, self.xlib.XStringToKeysym(b"Control_L"))

    def set_layouts(self, layouts, active):
        """setxkbmap -layout layouts, then the layout at index active is the one in use."""
        self.x.run("setxkbmap", "-layout", layouts)
        self.lock_layout(active)

    def lock_layout(self, index):
        self.xlib.XkbLockGroup(self.display, self.USE_CORE_KBD, index)
        self.xlib.XSync(self.display, 0)

    def ctrl_key(self, keycode):
        """Ctrl held, the key pressed and released, Ctrl released, as fingers do."""
        for code, down in ((self.ctrl, 1), (keycode, 1), (keycode, 0), (self.ctrl, 0)):
            self.xtst.XTestFakeKeyEvent(self.display, code, down, 0)
            self.xlib.XSync(self.display, 0)

    def close(self):
        if self.display:
            self.lock_layout(0)
            self.xlib.XCloseDisplay(self.display)
            self.display = None


class Weston:
    """weston with Xwayland, its output a window on the outer Xvfb. Its Xwayland display is an
    XServer-like object (xclip, xdotool, kavirel_xowner run there) whose environment also names
    the Wayland display, as a Wayland session's environment does."""

    def __init__(self, outer, extra_env=None):
        self.outer = outer
        self.runtime_dir = tempfile.mkdtemp(prefix="kavirel-wayland-")  # 0700, as XDG wants
        self.socket = "wayland-kavirel"
        env = dict(outer.env, XDG_RUNTIME_DIR=self.runtime_dir, **(extra_env or {}))
        env.pop("WAYLAND_DISPLAY", None)
        self.log_path = pathlib.Path(self.runtime_dir) / "weston.log"
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", "--xwayland", f"--socket={self.socket}",
                 "--width=1024", "--height=768", "--idle-time=0"],
                env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            # Xwayland starts when its first client connects; weston listens for it at once.
            self.display = wait_until(self._xwayland_display, timeout=30, what="weston's Xwayland display")
            self.window = wait_until(self._output_window, timeout=30, what="weston's window")
        except BaseException:
            self.stop()
            raise
        self.x = NestedDisplay(self)
        # The keyboard goes to weston's window, and through weston to the focused client. Once:
        # focusing it again makes weston take the keyboard from its client and give it back,
        # and a key typed in that moment is lost.
        outer.xdotool("windowfocus", "--sync", self.window)

    def _xwayland_display(self):
        if self.process.poll() is not None:
            raise AssertionError(f"weston ended with {self.process.returncode}:\n{self.log_path.read_text()[-3000:]}")
        match = re.search(r"xserver listening on display (:\d+)", self.log_path.read_text(errors="replace"))
        return match.group(1) if match else None

    def _output_window(self):
        match = re.search(r"x11 output \d+x\d+, window id (\d+)", self.log_path.read_text(errors="replace"))
        return match.group(1) if match else None

    def wayland_env(self):
        return dict(self.outer.env, XDG_RUNTIME_DIR=self.runtime_dir, WAYLAND_DISPLAY=self.socket)

    def press(self, *keys):
        """Keys typed on the keyboard weston reads: the outer Xvfb's, into weston's window."""
        self.outer.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        self.outer.xdotool("type", "--delay", "20", text)

    def ctrl_t(self):
        self.outer.xdotool("keydown", "ctrl", "keydown", "t", "keyup", "t", "keyup", "ctrl")

    # ---- the Wayland side of the clipboard ------------------------------------------------

    # Weston's Xwayland bridge serves one clipboard transfer at a time: a second one started
    # while one runs either leaves a reader waiting for good or ends weston (a segfault in its
    # Xwayland module, seen with weston 10). The tests keep their own Wayland reads from making
    # that second transfer; weston's own clipboard keeper also reads every new X owner's text
    # at once, so a wl-paste may still wait in vain, and is asked again after a short timeout.

    def wl_copy(self, text, mime=None):
        """A Wayland program (wl-copy) takes the clipboard; it serves it until someone else does.
        While the clipboard passes from an X program to wl-copy, a wl-paste could still have
        the X program's offer, and the bridge would then ask itself for that text next to
        Kavirel's read of the new one: wl-paste asks only once the bridge owns the X side."""
        before = self.x_clipboard_owner()
        args = ["wl-copy", "--foreground"] + (["--type", mime] if mime else []) + [text]
        process = subprocess.Popen(args, env=self.wayland_env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.x.helpers.append(process)
        if before != 0 and before not in self.bridge_windows():
            wait_until(lambda: self.x_clipboard_owner() not in (0, before), timeout=15,
                       what="weston's bridge to own the X clipboard")
        self.wait_for_paste(text.encode(), what="wl-copy to own the clipboard")
        return process

    def wait_for_paste(self, expected, what):
        """Waits until wl-paste gives the bytes expected, long enough for a few wl-pastes that
        waited in vain."""
        wait_until(lambda: self.wl_paste() == expected, timeout=15, what=what)

    def wl_paste(self, mime=None):
        """What a Wayland program (wl-paste) reads from the clipboard; None when it gets nothing."""
        args = ["wl-paste", "--no-newline"] + (["--type", mime] if mime else [])
        try:
            result = subprocess.run(args, env=self.wayland_env(), capture_output=True, timeout=3)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout if result.returncode == 0 else None

    def bridge_windows(self):
        """The X windows through which weston's bridge has owned CLIPBOARD: weston logs each
        change of owner, and says when the owner is its own."""
        log = self.log_path.read_text(errors="replace")
        return {int(owner) for owner in re.findall(r"owner (\d+)\n[^\n]*our window, skipping", log)}

    def x_clipboard_owner(self):
        """The window that owns CLIPBOARD on the Xwayland display (0: none). Asking for the
        owner starts no transfer."""
        x11 = xlib()
        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            raise AssertionError(f"cannot open {self.display}")
        try:
            return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"CLIPBOARD", 0))
        finally:
            x11.XCloseDisplay(display)

    def wl_types(self):
        result = subprocess.run(["wl-paste", "--list-types"], env=self.wayland_env(), capture_output=True,
                                timeout=10)
        return result.stdout.decode().split() if result.returncode == 0 else []

    def start_wayland_program(self, *args):
        process = subprocess.Popen(list(args), env=self.wayland_env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.x.helpers.append(process)
        return process

    def stop(self):
        if getattr(self, "x", None):
            self.x.stop()
        end(self.process)  # weston ends Xwayland, its shell and its keyboard with itself
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


class NestedDisplay(XServer):
    """The Xwayland display of a Weston, used like the harness's XServer."""

    def __init__(self, weston):  # pylint: disable=super-init-not-called
        self.process = None
        self.display = weston.display
        self.env = dict(weston.wayland_env(), DISPLAY=weston.display)
        self.env["XDG_RUNTIME_DIR"] = weston.runtime_dir
        self.runtime_dir = weston.runtime_dir
        self.helpers = []

    def stop(self):
        for process in self.helpers:
            end(process)
        self.helpers.clear()


class PortalBus:
    """A private session bus holding the real xdg-desktop-portal frontend and our backend for
    org.freedesktop.impl.portal.GlobalShortcuts, which the frontend picks through a .portal
    file of our own (XDG_DESKTOP_PORTAL_DIR, UseIn matching XDG_CURRENT_DESKTOP)."""

    def __init__(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-bus-"))
        (self.folder / "services").mkdir()  # nothing is started on demand: every process is ours
        (self.folder / "portals").mkdir()
        (self.folder / "portals" / f"{DESKTOP_NAME}.portal").write_text(
            f"[portal]\nDBusName={BACKEND_NAME}\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
            f"UseIn={DESKTOP_NAME}\n")
        socket = self.folder / "bus"
        (self.folder / "bus.conf").write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{self.folder / "services"}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.processes = []
        self.daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address",
                                        f"--config-file={self.folder / 'bus.conf'}"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(self.daemon)
        self.address = self.daemon.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise AssertionError("dbus-daemon gave no address")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.backend = None
        self.frontend = None

    def start_portal(self):
        """Our backend first, then the frontend, which looks for backends when it starts."""
        self.backend = subprocess.Popen([str(PORTAL_BACKEND), BACKEND_NAME], env=self.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(self.backend)
        self.said = LineReader(self.backend)
        self.said.wait_for("ready")
        self.frontend_log = self.folder / "frontend.log"
        with open(self.frontend_log, "wb") as log:
            self.frontend = subprocess.Popen(
                [str(PORTAL_FRONTEND), "--verbose"],
                env=dict(self.env, XDG_CURRENT_DESKTOP=DESKTOP_NAME, XDG_DESKTOP_PORTAL_DIR=str(self.folder / "portals")),
                stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(self.frontend)
        wait_until(lambda: "org.freedesktop.portal.Desktop acquired" in self.frontend_log.read_text(errors="replace"),
                   timeout=30, what="the portal frontend to take its name")

    def stop_portal(self):
        """The portal leaves the bus, as when it crashes or the desktop restarts it."""
        for process in (self.frontend, self.backend):
            end(process)
            self.processes.remove(process)
            for stream in (process.stdin, process.stdout):
                if stream:
                    stream.close()
        self.frontend = self.backend = None

    def tell_backend(self, line):
        """The user's part: "activate" presses every bound shortcut, "decline" refuses the next
        binding, "fail" makes it fail."""
        self.backend.stdin.write(line.encode() + b"\n")
        self.backend.stdin.flush()

    def stop(self):
        for process in reversed(self.processes):
            end(process)
            for stream in (process.stdin, process.stdout):
                if stream:
                    stream.close()
        shutil.rmtree(self.folder, ignore_errors=True)
