"""Desktops for the end-to-end tests: the real Wayland desktops that users run, headless (sway on
wlroots; KDE Plasma's KWin with its Xwayland, kglobalaccel and the real portal with its KDE backend),
with wl-clipboard and a Qt 5 Wayland program as the Wayland programs on the clipboard and the
compositor's own input for keys; a private session bus with the real xdg-desktop-portal frontend and
our own stand-in for a global-shortcuts backend; and an X keyboard with several layouts."""

import contextlib
import ctypes
import functools
import json
import os
import pathlib
import random
import re
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from harness import BUILD, CAPTION, Kavirel, XServer, wait_until
from test_hotkey import BOLD, CRLF, FORMATTED

XPING = BUILD / "tests" / "kavirel_xping"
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


NOBODY = 65534
# The programs of a session that runs as an unprivileged user (sway) run as that user too.
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
COPIER = pathlib.Path(__file__).resolve().parents[1] / "tools" / "kavirel_wayland_copier.py"
KWIN_KEYS = BUILD / "tests" / "kavirel_kwin_keys"
# The types Kavirel offers its text in, to Wayland programs and through the bridge to X11 ones.
OFFERED_TYPES = sorted(["text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"])
CLONE_NEWNS, CLONE_NEWNET = 0x00020000, 0x40000000


class SessionDisplay(XServer):
    """The Xwayland display of a Wayland session, used like the harness's XServer: X programs
    (xclip, xdotool, kavirel_xowner) and Kavirel run there, in the session's environment, which
    also names the Wayland display, as a Wayland session's environment does."""

    def __init__(self, env):  # pylint: disable=super-init-not-called
        self.process = None
        self.display = env["DISPLAY"]
        self.env = env
        self.runtime_dir = env["XDG_RUNTIME_DIR"]
        self.helpers = []

    def stop(self):
        for process in self.helpers:
            end(process)
        self.helpers.clear()


class Copier:
    """A Wayland program with a window of its own that copies formatted text (Qt 5 on Wayland)."""

    def __init__(self, session):
        self.session = session
        self.process = subprocess.Popen([str(COPIER)], env=session.wayland_env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        session.x.helpers.append(self.process)
        self.said = LineReader(self.process)
        self.seen = self.said.wait_for("ready", timeout=30)[0] + 1

    def tell(self, line, answer):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        index, said = self.said.wait_for(answer, after=self.seen, timeout=15)
        self.seen = index + 1
        return said

    def copy(self, html, text):
        """The user presses Ctrl+C in its window (which has the focus) to copy this."""
        self.tell(f"copy {html}\t{text}", "copying")
        self.session.ctrl_c()
        index, _ = self.said.wait_for("copied", after=self.seen, timeout=15)
        self.seen = index + 1

    def active(self):
        """Whether its window has the keyboard focus."""
        return self.tell("active", "active (True|False)") == "active True"


class WaylandSession:
    """What the tests do on each desktop: the clipboard as Wayland programs see it, a Wayland
    program of their own, and the session's user, who runs Kavirel and its command."""

    launcher = []

    def wayland_env(self):
        return dict(self.x.env)

    def wl_paste(self, mime=None):
        """What a Wayland program (wl-paste) reads from the clipboard; None when it gets nothing."""
        args = ["wl-paste", "--no-newline"] + (["--type", mime] if mime else [])
        try:
            result = subprocess.run(args, env=self.wayland_env(), capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout if result.returncode == 0 else None

    def wl_types(self):
        result = subprocess.run(["wl-paste", "--list-types"], env=self.wayland_env(), capture_output=True,
                                timeout=10)
        return sorted(result.stdout.decode().split()) if result.returncode == 0 else []

    def wl_copy(self, text):
        """A Wayland program (wl-copy) takes the clipboard with a plain text; it serves it until
        someone else takes the clipboard."""
        process = subprocess.Popen(["wl-copy", "--foreground", text], env=self.wayland_env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.x.helpers.append(process)
        wait_until(lambda: self.wl_paste() == text.encode(), timeout=15, what="wl-copy to own the clipboard")
        return process

    def convert(self, app):
        """ "Kavirel --convert" as the session's user runs it; returns (exit code, stderr)."""
        result = subprocess.run(self.launcher + [str(app.exe), "--convert"], env=self.x.env, capture_output=True,
                                timeout=60)
        assert result.stdout == b"", result.stdout
        return result.returncode, result.stderr.decode()


def enter_namespaces(pid):
    """Moves this process into the mount and network namespaces of process pid; returns what
    leave_namespaces needs to come back. Every program the test starts from then on is there too."""
    libc = ctypes.CDLL(None, use_errno=True)
    own = [(os.open(f"/proc/self/ns/{name}", os.O_RDONLY), flag) for name, flag in (("mnt", CLONE_NEWNS),
                                                                                   ("net", CLONE_NEWNET))]
    for name, flag in (("mnt", CLONE_NEWNS), ("net", CLONE_NEWNET)):
        fd = os.open(f"/proc/{pid}/ns/{name}", os.O_RDONLY)
        try:
            if libc.setns(fd, flag) != 0:
                raise OSError(ctypes.get_errno(), f"setns into the {name} namespace of {pid}")
        finally:
            os.close(fd)
    return own


def leave_namespaces(own):
    libc = ctypes.CDLL(None, use_errno=True)
    for fd, flag in own:
        libc.setns(fd, flag)
        os.close(fd)


class Sway(WaylandSession):
    """sway 1.7 on wlroots' headless backend, with Xwayland. sway refuses to run as root, so it runs
    as nobody; and since wlroots gives its Xwayland one of the displays :0 to :32, which other
    programs on this machine use too, it runs in a mount and network namespace of its own with a
    /tmp of its own, where :0 is free and seen by nobody else. The test itself joins those
    namespaces while the session runs. Kavirel and its command run as nobody too (sway's key
    binding runs the command as sway's user)."""

    launcher = AS_NOBODY

    def __init__(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-sway-"))
        self.folder.chmod(0o755)
        run = self.folder / "run"
        home = self.folder / "home"
        for path, mode in ((run, 0o700), (home, 0o755)):
            path.mkdir(mode=mode)
            os.chown(path, NOBODY, NOBODY)
        cookie = self.folder / "xauth"
        cookie.touch(mode=0o600)
        subprocess.run(["xauth", "-q", "-f", str(cookie), "add", ":0", ".", secrets.token_hex(16)], check=True)
        os.chown(cookie, NOBODY, NOBODY)
        (self.folder / "xwayland").write_text(f'#!/bin/sh\nexec Xwayland "$@" -auth {cookie}\n')
        (self.folder / "xwayland").chmod(0o755)
        (self.folder / "sway.conf").write_text("xwayland enable\n")
        (self.folder / "start.sh").write_text(f"""set -e
mount --make-rprivate /
mount --bind {self.folder} /mnt
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p {self.folder}
mount --move /mnt {self.folder}
ip link set lo up
exec {' '.join(AS_NOBODY)} env -i PATH=/usr/bin:/bin HOME={home} XDG_RUNTIME_DIR={run} \\
  WLR_XWAYLAND={self.folder / 'xwayland'} WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \\
  sway -c {self.folder / 'sway.conf'}
""")
        self.log_path = self.folder / "sway.log"
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(["unshare", "-m", "-n", "bash", str(self.folder / "start.sh")],
                                            stdout=log, stderr=subprocess.STDOUT)
        self.namespaces = None
        try:
            socket = wait_until(lambda: self._socket(run, "wayland-*[0-9]"), timeout=30, what="sway's Wayland socket")
            self.ipc = wait_until(lambda: self._socket(run, "sway-ipc.*.sock"), timeout=30, what="sway's IPC socket")
            self.namespaces = enter_namespaces(self.process.pid)
            env = dict(os.environ, XDG_RUNTIME_DIR=str(run), WAYLAND_DISPLAY=socket.name, DISPLAY=":0",
                       XAUTHORITY=str(cookie), HOME=str(home), QT_QPA_PLATFORM="xcb", XDG_SESSION_TYPE="wayland")
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            self.x = SessionDisplay(env)
            wait_until(lambda: self.x.run("xdpyinfo", check=False).returncode == 0, timeout=30,
                       what="sway's Xwayland")
            # The seat's keyboard, there for as long as the session, as a real one is: the
            # seat of a headless sway has none, and one that comes and goes with each wtype
            # takes the keyboard focus from the focused window with it.
            self.keyboard = subprocess.Popen(["wtype", "-s", "100000000"], env=self.wayland_env())
        except BaseException:
            self.stop()
            raise

    def _socket(self, run, pattern):
        if self.process.poll() is not None:
            raise AssertionError(f"sway ended with {self.process.returncode}:\n{self.log_path.read_text()[-3000:]}")
        found = sorted(run.glob(pattern))
        return found[0] if found else None

    def swaymsg(self, *args):
        result = subprocess.run(["swaymsg", "-s", str(self.ipc), *args], env=self.x.env, capture_output=True,
                                timeout=10)
        if result.returncode != 0:
            raise AssertionError(f"swaymsg {args}: {result.stdout.decode()} {result.stderr.decode()}")
        return result.stdout.decode()

    def prepare(self, app):
        """Kavirel's folder is nobody's, and Ctrl+T runs its command, as the README says to bind it."""
        for path in [app.folder, *app.folder.rglob("*")]:
            os.chown(path, NOBODY, NOBODY)
        app.launcher = AS_NOBODY
        self.swaymsg("--", "bindsym", "--no-warn", "Ctrl+t", "exec", f"{app.exe} --convert")

    def ctrl_key(self, key):
        """Ctrl and a key on a keyboard of the seat (wtype's virtual keyboard)."""
        subprocess.run(["wtype", "-M", "ctrl", key, "-m", "ctrl"], env=self.wayland_env(), check=True, timeout=10)

    def ctrl_t(self):
        """sway's binding takes it."""
        self.ctrl_key("t")

    def ctrl_c(self):
        self.ctrl_key("c")

    def focus_wayland(self, copier):
        self.swaymsg('[app_id="kavirel-wayland-copier"]', "focus")
        wait_until(copier.active, what="the Wayland program to have the focus")

    def focus_x11(self, app):
        self.swaymsg(f'[title="^{CAPTION}$"]', "focus")
        wait_until(lambda: self.x.xdotool("getwindowfocus", "-f", check=False) == app.window,
                   what="Kavirel to have the focus")

    def screen(self, app, control):
        """The pixels of one of Kavirel's controls as sway's output shows them (grim), as (r, g, b)."""
        def find(node):
            if node.get("name") == CAPTION and node.get("window_properties"):
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                if found := find(child):
                    return found
            return None
        window = find(json.loads(self.swaymsg("-t", "get_tree")))
        left, top, width, height = app.layout[control]
        x = window["rect"]["x"] + window["window_rect"]["x"] + left
        y = window["rect"]["y"] + window["window_rect"]["y"] + top
        ppm = subprocess.run(["grim", "-t", "ppm", "-g", f"{x},{y} {width}x{height}", "-"], env=self.wayland_env(),
                             capture_output=True, check=True, timeout=30).stdout
        pixels = ppm.split(b"\n", 3)[3]  # after "P6", the size and the largest value
        return list(zip(pixels[0::3], pixels[1::3], pixels[2::3]))

    def stop(self):
        if getattr(self, "x", None):
            self.x.stop()
        end(getattr(self, "keyboard", None))
        if self.namespaces:
            leave_namespaces(self.namespaces)
            self.namespaces = None
        end(self.process)  # sway ends its Xwayland with itself; the namespaces and their /tmp go with them
        shutil.rmtree(self.folder, ignore_errors=True)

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


class KWin(WaylandSession):
    """KDE Plasma's KWin 5.27 with its Xwayland, its output a window on a private Xvfb (so that it
    can be looked at), on a session bus of its own where the real xdg-desktop-portal and its KDE
    backend start on demand, and kglobalaccel runs inside KWin. kwin_wayland carries a file
    capability that a container refuses to exec: a copy of it without one runs. Its Xwayland
    listens on sockets that we make and hand in, as KWin's own wrapper does."""

    def __init__(self):
        self.outer = XServer()
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="kavirel-kwin-"))
        self.processes = []
        self.sockets = []
        self.lock = None
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        run = self.folder / "run"
        run.mkdir(mode=0o700)
        kwin = self.folder / "kwin_wayland"
        shutil.copy(shutil.which("kwin_wayland"), kwin)  # the mode, not the capability
        number, listeners = self._xwayland_sockets()
        cookie = self.folder / "xauth"
        cookie.touch(mode=0o600)
        subprocess.run(["xauth", "-q", "-f", str(cookie), "add", f":{number}", ".", secrets.token_hex(16)], check=True)
        env = dict(os.environ, XDG_RUNTIME_DIR=str(run), WAYLAND_DISPLAY="wayland-kavirel", DISPLAY=f":{number}",
                   XAUTHORITY=str(cookie), XDG_CURRENT_DESKTOP="KDE", XDG_SESSION_TYPE="wayland",
                   KDE_FULL_SESSION="true", KDE_SESSION_VERSION="5", KWIN_WAYLAND_NO_PERMISSION_CHECKS="1",
                   HOME=str(self.folder), XDG_CONFIG_HOME=str(self.folder / "config"))
        # The bus's services (the portal, its KDE backend) start with the session's environment.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(self.bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().decode().strip()
        self.log_path = self.folder / "kwin.log"
        fds = [listener.fileno() for listener in listeners]
        args = [str(kwin), "--x11-display", self.outer.display, "--socket", "wayland-kavirel", "--width", "1200",
                "--height", "900", "--no-lockscreen", "--xwayland", "--xwayland-display", f":{number}",
                "--xwayland-xauthority", str(cookie)]
        for fd in fds:
            args += ["--xwayland-fd", str(fd)]
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(args, env=dict(env, DISPLAY=self.outer.display), stdout=log,
                                            stderr=subprocess.STDOUT, pass_fds=fds)
        self.processes.append(self.process)
        for listener in listeners:
            listener.close()
        env["QT_QPA_PLATFORM"] = "xcb"
        self.x = SessionDisplay(env)
        wait_until(lambda: self._alive() and (run / "wayland-kavirel").exists(), timeout=60,
                   what="KWin's Wayland socket")
        wait_until(lambda: self._alive() and self.x.run("xdpyinfo", check=False).returncode == 0, timeout=60,
                   what="KWin's Xwayland")

    def _alive(self):
        if self.process.poll() is not None:
            raise AssertionError(f"KWin ended with {self.process.returncode}:\n{self.log_path.read_text()[-3000:]}")
        return True

    def _xwayland_sockets(self):
        """A display number of our own from a wide range, its lock file, and its two listening
        sockets (a file and an abstract one)."""
        rng = random.Random()
        for _ in range(50):
            number = rng.randrange(100, 30000)
            try:
                fd = os.open(f"/tmp/.X{number}-lock", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(fd, f"{os.getpid():10d}\n".encode())
            os.close(fd)
            self.lock = f"/tmp/.X{number}-lock"
            listeners = []
            for address in (f"/tmp/.X11-unix/X{number}", f"\0/tmp/.X11-unix/X{number}"):
                listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    if not address.startswith("\0") and os.path.exists(address):
                        raise OSError("in use")
                    listener.bind(address)
                    listener.listen(16)
                except OSError:
                    listener.close()
                    break
                listener.set_inheritable(True)
                listeners.append(listener)
                self.sockets.append(address)
            if len(listeners) == 2:
                return number, listeners
            for listener in listeners:
                listener.close()
            os.remove(self.lock)
            self.lock = None
        raise AssertionError("no free X display number")

    def gdbus(self, *args):
        return subprocess.run(["gdbus", "call", "--session", *args], env=self.x.env, capture_output=True, timeout=30,
                              check=True).stdout.decode()

    def run_script(self, source):
        """Runs a KWin script (JavaScript, KWin's scripting API) once."""
        path = self.folder / "script.js"
        path.write_text(source)
        name = f"kavirel{secrets.token_hex(4)}"
        self.gdbus("-d", "org.kde.KWin", "-o", "/Scripting", "-m", "org.kde.kwin.Scripting.loadScript", str(path), name)
        self.gdbus("-d", "org.kde.KWin", "-o", "/Scripting", "-m", "org.kde.kwin.Scripting.start")  # runs it
        self.gdbus("-d", "org.kde.KWin", "-o", "/Scripting", "-m", "org.kde.kwin.Scripting.unloadScript", name)

    def activate(self, condition):
        self.run_script("for (const window of workspace.clientList()) {\n"
                        f"  if ({condition}) workspace.activeClient = window;\n}}\n")

    def keys(self, *steps):
        subprocess.run([str(KWIN_KEYS), *steps], env=self.wayland_env(), check=True, timeout=10)

    def ctrl_t(self):
        """Ctrl (evdev 29) and T (20) as a keyboard's, through KWin's input and its shortcuts."""
        self.keys("+29", "+20", "-20", "-29")

    def ctrl_c(self):
        self.keys("+29", "+46", "-46", "-29")

    def prepare(self, app):
        pass

    def focus_wayland(self, copier):
        self.activate('window.resourceClass == "kavirel-wayland-copier"')
        wait_until(copier.active, what="the Wayland program to have the focus")

    def focus_x11(self, app):
        self.activate(f'window.caption == "{CAPTION}"')
        wait_until(lambda: self.x.xdotool("getwindowfocus", "-f", check=False) == app.window,
                   what="Kavirel to have the focus")

    def shortcut_components(self):
        """kglobalaccel's components that hold Kavirel's shortcut."""
        listed = self.gdbus("-d", "org.kde.kglobalaccel", "-o", "/kglobalaccel", "-m",
                            "org.kde.KGlobalAccel.allComponents")
        holding = []
        for component in re.findall(r"'(/component/[^']+)'", listed):
            infos = self.gdbus("-d", "org.kde.kglobalaccel", "-o", component, "-m",
                               "org.kde.kglobalaccel.Component.allShortcutInfos")
            if "plain-text" in infos:
                holding.append(component)
        return holding

    def bus_pid(self, name):
        """The process that has that name on the session bus, or None."""
        result = subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                                 "-m", "org.freedesktop.DBus.GetConnectionUnixProcessID", name], env=self.x.env,
                                capture_output=True, timeout=30)
        match = re.search(r"\d+", result.stdout.decode()) if result.returncode == 0 else None
        return int(match.group()) if match else None

    def stop(self):
        if getattr(self, "x", None):
            self.x.stop()
            # What the bus started for us (the portal and its backend) ends before the bus.
            for name in ("org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.kde"):
                pid = self.bus_pid(name)
                if pid and pid != self.process.pid:
                    os.kill(pid, signal.SIGTERM)
        for process in reversed(self.processes):
            end(process)
            if process.stdout:
                process.stdout.close()
        for address in self.sockets:
            if not address.startswith("\0"):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(address)
        if self.lock:
            with contextlib.suppress(FileNotFoundError):
                os.remove(self.lock)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.outer.stop()


class WaylandDesktopTestCase(unittest.TestCase):
    """One desktop session for a test module's class (desktop_class makes it), one Wayland program
    with a window of its own on it, and one Kavirel, started in the session as its user starts it."""

    desktop_class = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.desktop_class()
        try:
            cls.x = cls.desktop.x
            cls.copier = Copier(cls.desktop)
            cls.app = cls.start_kavirel()
        except BaseException:
            cls.desktop.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.cleanup()
        cls.desktop.stop()

    @classmethod
    def start_kavirel(cls):
        app = Kavirel(cls.x)
        cls.desktop.prepare(app)
        # The measurement log says when the view was given a text, without a click on the window
        # (which could give it the focus).
        app.bench_log = app.folder / "bench.log"
        cls.x.env["KAVIREL_BENCH_LOG"] = str(app.bench_log)
        try:
            app.start(wait_for_window=False)
        finally:
            del cls.x.env["KAVIREL_BENCH_LOG"]
        # Xwayland draws no root image to read pixels from: the window, then a few round trips.
        app.window = app.find_window(CAPTION, timeout=30)
        settle(app)
        return app

    def tearDown(self):
        for process in self.x.helpers:
            if process is not self.copier.process:
                end(process)
        self.x.helpers[:] = [self.copier.process]

    def put_formatted(self, content):
        """A formatted text on the clipboard: copied in a Wayland program, or in an X11 program
        while an X11 window has the focus (as a user copies there), until Wayland programs see it."""
        if content == "wayland":
            self.desktop.focus_wayland(self.copier)
            self.copier.copy(f"<b>{BOLD}</b>", BOLD)
        else:
            self.desktop.focus_x11(self.app)
            self.x.own(FORMATTED)
        wait_until(lambda: "text/html" in self.desktop.wl_types() and self.desktop.wl_paste() == BOLD.encode(),
                   timeout=15, what=f"the {content} program's formatted text on the clipboard")

    def focus(self, where):
        if where == "wayland":
            self.desktop.focus_wayland(self.copier)
        else:
            self.desktop.focus_x11(self.app)

    def assert_plain_text_everywhere(self, expected):
        """Wayland programs get only the plain text, under the text types; so do X11 programs, once
        an X11 window has the focus (the compositors hand the clipboard to Xwayland then)."""
        try:
            wait_until(lambda: self.desktop.wl_paste() == expected, timeout=15,
                       what=f"wl-paste to give {expected!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; it gives {self.desktop.wl_paste()!r}") from None
        self.assertEqual(self.desktop.wl_types(), OFFERED_TYPES)
        self.desktop.focus_x11(self.app)
        wait_until(lambda: self.x.paste() == expected, timeout=15, what=f"xclip to give {expected!r}")
        self.assertNotIn("text/html", self.x.targets())

    def assert_formatted_stays(self):
        settle(self.app)
        self.assertIn("text/html", self.desktop.wl_types())
        self.assertEqual(self.desktop.wl_paste(), BOLD.encode())

    def assert_no_error_box(self):
        self.assertEqual(self.app.windows_named("Kavirel"), [], "an error box")

    def trigger(self, how):
        """The conversion asked for: Ctrl+T pressed as on a keyboard, or the command run."""
        if how == "key":
            self.desktop.ctrl_t()
        else:
            self.assertEqual(self.desktop.convert(self.app), (0, ""))


class EveryDesktop:
    """The tests that every Wayland desktop passes; a module's class takes them in beside
    WaylandDesktopTestCase (a mixin, so that no module runs them without a desktop)."""

    def test_ctrl_t_and_the_command_convert_whatever_has_the_focus(self):
        """Each row: where the content comes from, what has the focus, and how the conversion is
        asked for."""
        for content in ("wayland", "x11"):
            for focused in ("wayland", "x11"):
                for how in ("key", "command"):
                    with self.subTest(content=content, focus=focused, trigger=how):
                        self.put_formatted(content)
                        self.focus(focused)
                        self.trigger(how)
                        self.assert_plain_text_everywhere(BOLD.encode() + CRLF)
        self.assert_no_error_box()

    def test_a_wayland_programs_copy_is_shown_saved_and_restored_while_a_wayland_window_has_the_focus(self):
        """A Wayland program's copy reaches the view while the Wayland window has the focus, M1
        saves it, and R1 puts it back where Wayland programs get it."""
        text = "Wayland szöveg"
        self.desktop.focus_wayland(self.copier)
        self.copier.copy(f"<i>{text}</i>", text)
        shown = f" set Memo_Vagolap {len(text.encode()) + 2}\n"
        wait_until(lambda: shown in self.app.bench_log.read_text(), timeout=15, what="the view to be given the text")
        self.assertTrue(self.copier.active(), "the Wayland window has kept the focus")
        # The clicks on Kavirel's window may give it the focus, as a user's do.
        self.assertEqual(self.app.view_text(), text.encode() + CRLF)
        self.app.click("Button_M1")
        wait_until(lambda: self.app.slot_file(1).exists(), what="slot 1")
        self.assertEqual(self.app.slot_file(1).read_bytes(), text.encode() + CRLF)
        self.desktop.focus_wayland(self.copier)
        self.desktop.wl_copy("más")
        self.app.click("Button_R1")
        wait_until(lambda: self.desktop.wl_paste() == text.encode() + CRLF, timeout=15,
                   what="slot 1 on the clipboard")
        self.assertEqual(self.desktop.wl_types(), OFFERED_TYPES)

    def test_only_text_types_are_text(self):
        """What a Wayland program offers, and what the view then shows."""
        def offer(mime, data):
            process = subprocess.Popen(["wl-copy", "--foreground", "--type", mime], env=self.desktop.wayland_env(),
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.x.helpers.append(process)
            process.stdin.write(data)
            process.stdin.close()
            wait_until(lambda: self.desktop.wl_paste(mime) == data, timeout=15, what="wl-copy to own the clipboard")

        def rich_text_alone():
            self.desktop.focus_wayland(self.copier)
            self.copier.copy("<b>x</b>", "")
            wait_until(lambda: self.desktop.wl_types() == ["text/html"], timeout=15, what="the rich text alone")

        cases = [
            ("UTF-8 text", lambda: offer("text/plain;charset=utf-8", b"abc"), b"abc\r\n"),
            ("text/plain", lambda: offer("text/plain", "árvíztűrő".encode()), "árvíztűrő".encode() + CRLF),
            ("a picture alone", lambda: offer("image/png", b"\x89PNG\r\n\x1a\n"), CRLF),
            ("rich text alone", rich_text_alone, CRLF),
        ]
        for name, put, shown in cases:
            with self.subTest(name):
                put()
                wait_until(lambda: self.app.view_text() == shown, timeout=15, what=f"the view to show {shown!r}")


def settle(app):
    """Every event sent to the program so far has been handled: a few _NET_WM_PING round trips,
    each answered from its event loop after whatever came before it."""
    app.x.run(str(XPING), "--window", app.window, "--seconds", "0.3")
