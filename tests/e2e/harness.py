"""Drives the real Kavirel binary from outside, as another program on the desktop would:
its own Xvfb, xclip and xsel as the other clipboard programs, xdotool for the pointer and
the keyboard, files on disk. Controls are found by name through the program's own
control table (the kavirel_layout tool), so clicks land where the program draws them."""

import contextlib
import os
import pathlib
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KAVIREL_BUILD_DIR", REPO / "build" / "linux"))
KAVIREL = BUILD / "qt" / "Kavirel"
LAYOUT_TOOL = BUILD / "tests" / "kavirel_layout"
XCLOSE_TOOL = BUILD / "tests" / "kavirel_xclose"
PIXEL_TOOL = BUILD / "tests" / "kavirel_pixel"
CAPTION = "Kavirel v2015-06-06"


def wait_until(predicate, timeout=5.0, interval=0.02, what="condition"):
    """Polls until predicate() is true; returns its value or fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def load_layout():
    layout = {}
    out = subprocess.run([str(LAYOUT_TOOL)], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        name, left, top, width, height = line.split()
        layout[name] = (int(left), int(top), int(width), int(height))
    return layout


class XServer:
    """A private Xvfb for one test class."""

    def __init__(self, width=1280, height=1024):
        # A display number of our own from a wide range rather than the lowest free one, so
        # that X servers started at the same moment by other test runs never meet ours.
        log = open(os.environ.get("KAVIREL_XVFB_LOG", os.devnull), "ab")
        rng = random.Random()
        for _ in range(20):
            number = rng.randrange(100, 30000)
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            process = subprocess.Popen(
                # -noreset: an X server whose last client leaves resets itself, and a client
                # connecting in that moment is refused; between two programs that happens often.
                ["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=log)
            if self._wait_ready(process, number):
                self.process = process
                self.display = f":{number}"
                break
            process.kill()
            process.wait()
        else:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        # A runtime folder (0700) and no session bus of the user's: the program's command socket
        # and any desktop portal it would look for stay inside the test.
        self.runtime_dir = tempfile.mkdtemp(prefix="kavirel-xdg-")
        self.env["XDG_RUNTIME_DIR"] = self.runtime_dir
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.helpers = []

    @staticmethod
    def _wait_ready(process, number, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                return False
            probe = subprocess.run(["xdpyinfo", "-display", f":{number}"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            if probe.returncode == 0:
                return True
            time.sleep(0.05)
        return False

    def run(self, *args, input=None, check=True, timeout=10):
        return subprocess.run(list(args), env=self.env, input=input, capture_output=True, check=check,
                              timeout=timeout)

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *args, check=check).stdout.decode().strip()

    # ---- the clipboard as other programs see it ------------------------------------------

    def copy(self, data, target="UTF8_STRING", selection="clipboard"):
        """Another program (xclip) takes the clipboard (or selection="primary") with data under
        one target."""
        if isinstance(data, str):
            data = data.encode()
        proc = subprocess.Popen(["xclip", "-quiet", "-selection", selection, "-t", target, "-i"],
                                env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        proc.stdin.write(data)
        proc.stdin.close()
        self.helpers.append(proc)
        # xclip owns the selection once it answers for it.
        wait_until(lambda: self.paste(target=target, check=False, selection=selection) == data,
                   what=f"xclip to own the {selection} selection")
        return proc

    def paste(self, target="UTF8_STRING", check=True, selection="clipboard"):
        """What another program (xclip) reads from the clipboard, or None when it gets nothing."""
        result = self.run("xclip", "-o", "-selection", selection, "-t", target, check=False, timeout=10)
        if result.returncode != 0:
            if check:
                return None
            return None
        return result.stdout

    def press(self, window, *keys):
        """Gives the window the keyboard focus and presses the keys through XTEST, as a user would."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def targets(self):
        result = self.run("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS", check=False)
        if result.returncode != 0:
            return []
        return result.stdout.decode().split()

    def start_helper(self, *args):
        proc = subprocess.Popen(list(args), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.helpers.append(proc)
        return proc

    def own(self, targets, silent=False, timeout=5.0, selections=(), options=()):
        """Another program takes the clipboard offering several targets at once, as a browser
        does with a formatted fragment: own({"text/html": "<b>x</b>", "UTF8_STRING": "x"}).
        With silent=True it takes the clipboard and answers no request until it gets SIGUSR1,
        then answers the ones it kept waiting. selections=("PRIMARY",) owns those selections
        instead of the clipboard; options are more of kavirel_xowner's arguments (an owner
        that trickles its text: ("--incr", "--every", "250", "--generate", "UTF8_STRING=2M")).
        Returns the owner process once it owns the selection; it exits when other programs
        have taken all it owns."""
        args = [str(BUILD / "tests" / "kavirel_xowner")] + (["--silent"] if silent else []) + list(options)
        for selection in selections:
            args += ["--selection", selection]
        for target, data in targets.items():
            args.append(target.encode() + b"=" + (data if isinstance(data, bytes) else data.encode()))
        proc = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.helpers.append(proc)
        os.set_blocking(proc.stdout.fileno(), False)
        said = bytearray()

        def ready():
            try:
                said.extend(os.read(proc.stdout.fileno(), 64) or b"")
            except BlockingIOError:
                pass
            if proc.poll() is not None and b"ready\n" not in said:
                raise AssertionError(f"kavirel_xowner ended with {proc.returncode} before owning the clipboard")
            return b"ready\n" in said
        wait_until(ready, timeout=timeout, what="kavirel_xowner to own the clipboard")
        return proc

    def stop(self):
        for proc in self.helpers:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


class Kavirel:
    """One copy of the program, living in a folder of its own (its files live beside it)."""

    layout = None

    def __init__(self, x, folder=None, name="Kavirel"):
        if Kavirel.layout is None:
            Kavirel.layout = load_layout()
        self.x = x
        self.own_folder = folder is None
        self.folder = pathlib.Path(folder or tempfile.mkdtemp(prefix="kavirel-e2e-"))
        self.exe = self.folder / name
        if not self.exe.exists():
            shutil.copy2(KAVIREL, self.exe)
        self.process = None
        self.window = None
        self.log = self.folder / f"{name}.log"
        # Programs that start the executable in their own place (exec, same process), such
        # as setpriv to run it as another user or a shell that sets the umask.
        self.launcher = []
        # More of the program's environment (KAVIREL_BENCH_LOG, say).
        self.extra_env = {}

    # ---- files beside the executable -----------------------------------------------------

    @property
    def storage(self):
        return self.folder / "Clipboard Text Files"

    def slot_file(self, n):
        return self.storage / f"ClipboardText{n:02d}.txt"

    @property
    def editor_file(self):
        return self.storage / "ClipboardTextEditor.txt"

    @property
    def notes_file(self):
        return self.folder / (self.exe.name.rsplit(".", 1)[0] + ".ini")

    # ---- life ----------------------------------------------------------------------------

    def start(self, wait_for_window=True):
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(self.launcher + [str(self.exe)], cwd=self.folder,
                                            env=dict(self.x.env, **self.extra_env), stdout=log,
                                            stderr=subprocess.STDOUT)
        if wait_for_window:
            try:
                self.window = self.find_window(CAPTION)
            except AssertionError as error:
                probe = subprocess.run(["xdpyinfo"], env=self.x.env, capture_output=True, text=True)
                raise AssertionError(f"{error}; exit status {self.process.poll()}; X server "
                                     f"{'running' if self.x.process.poll() is None else 'gone'}, "
                                     f"xdpyinfo: {probe.returncode} {probe.stderr.strip()}; output:\n"
                                     f"{self.log.read_text(errors='replace')[-2000:]}") from None
            self.wait_until_drawn()
        return self

    def wait_until_drawn(self):
        """A mapped window takes input only once the program has handled its first expose;
        the screen under it is black until then."""
        wait_until(lambda: self.pixel(2, 2) != (0, 0, 0), what="the window to be drawn")

    def find_window(self, name, timeout=10.0):
        def search():
            found = self.windows_named(name)
            return found[0] if found else None
        return wait_until(search, timeout=timeout, what=f"window {name!r}")

    def windows_named(self, name):
        """The program's real windows of that name (Qt's 1x1 helper windows left out)."""
        out = self.x.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name", f"^{name}$",
                             check=False)
        windows = []
        for window in out.split():
            geometry = self.x.xdotool("getwindowgeometry", "--shell", window, check=False)
            values = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
            if int(values.get("WIDTH", 0)) > 10 and int(values.get("HEIGHT", 0)) > 10:
                windows.append(window)
        return windows

    def close(self, timeout=10.0):
        """Closes the window as its close box does; returns the exit code."""
        subprocess.run([str(XCLOSE_TOOL), self.window], env=self.x.env, check=True)
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.screenshot(self.folder / "close-timeout.png")
            raise

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def cleanup(self):
        self.kill()
        if self.own_folder:
            if not os.environ.get("KAVIREL_KEEP"):
                shutil.rmtree(self.folder, ignore_errors=True)

    def view_text(self, timeout=5.0):
        """The clipboard view's bytes: "Vágólap ---> Szöveg szerkesztő" writes them to the editor
        file, which is replaced (a new inode) by every save. (The editor then loads them: give
        megabytes a longer timeout.)"""
        def inode():
            with contextlib.suppress(FileNotFoundError):
                return self.editor_file.stat().st_ino
            return None
        before = inode()
        self.click("Button_VagolapToSzovegSzerk")
        wait_until(lambda: inode() not in (None, before), timeout=timeout, what="the view's text in the editor file")
        return self.editor_file.read_bytes()

    # ---- the pointer ---------------------------------------------------------------------

    def centre_of(self, name):
        left, top, width, height = Kavirel.layout[name]
        return left + width // 2, top + height // 2

    def click(self, name, button=1, window=None, at=None, repeat=1):
        """Clicks the control's centre, or the point at=(x, y) inside the control; repeat=2
        double-clicks."""
        if at is None:
            x, y = self.centre_of(name)
        else:
            left, top, _, _ = Kavirel.layout[name]
            x, y = left + at[0], top + at[1]
        self.x.xdotool("mousemove", "--window", window or self.window, str(x), str(y),
                       "click", "--repeat", str(repeat), str(button))

    def origin(self):
        out = self.x.xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def pixel(self, x, y):
        """The colour at a point of the window's client area, as the screen shows it."""
        ox, oy = self.origin()
        out = self.x.run(str(PIXEL_TOOL), str(ox + x), str(oy + y)).stdout.decode()
        return tuple(int(v) for v in out.split())

    def indicator(self):
        return self.pixel(*self.centre_of("Shape_ValtozottAVagolap"))

    def screenshot(self, path):
        self.x.run("import", "-window", "root", str(path))


LIME = (0, 255, 0)
WHITE = (255, 255, 255)


class KavirelTestCase(unittest.TestCase):
    """A private X server per test class, a fresh program folder per test."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def setUp(self):
        self.instances = []

    def tearDown(self):
        for instance in self.instances:
            instance.cleanup()
        for proc in self.x.helpers:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.x.helpers.clear()

    def kavirel(self, folder=None, name="Kavirel", start=True):
        instance = Kavirel(self.x, folder, name)
        self.instances.append(instance)
        if start:
            instance.start()
        return instance
