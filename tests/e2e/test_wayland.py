"""Kavirel where most Linux users now are: a Wayland desktop, with Kavirel running through
Xwayland. The real compositor (weston with Xwayland, its output a window on the test's Xvfb,
so that xdotool types on the keyboard weston reads), wl-clipboard as the Wayland programs on
the clipboard; the "Kavirel --convert" command that a desktop's own shortcut runs; the
global-shortcuts portal (the real xdg-desktop-portal frontend on a private session bus, with
our own stand-in for the desktop's backend); and Ctrl+T across a keyboard layout switch on X11."""

import datetime
import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

from desktop import LayoutKeyboard, PortalBus, Weston, end
from harness import BUILD, CAPTION, Kavirel, KavirelTestCase, wait_until
from test_hotkey import BOLD, CRLF, FORMATTED, HotKeyTestCase

XPING = BUILD / "tests" / "kavirel_xping"

# What "Kavirel --convert" says, in its exit code and on stderr.
DONE, SWITCHED_OFF, FAILED, NOT_RUNNING, NO_ANSWER, USAGE = 0, 1, 2, 3, 4, 64


def settle(app):
    """Every event sent to the program so far has been handled: a few _NET_WM_PING round trips,
    each answered from its event loop after whatever came before it."""
    app.x.run(str(XPING), "--window", app.window, "--seconds", "0.3")


def connected_sockets(pid):
    """The Unix sockets of process pid that are connected to another."""
    try:
        inodes = {os.readlink(f"/proc/{pid}/fd/{fd}")[len("socket:["):-1] for fd in os.listdir(f"/proc/{pid}/fd")}
    except OSError:  # it has ended, or closed a descriptor while we looked
        return []
    with open("/proc/net/unix") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return [row for row in rows if len(row) >= 7 and row[6] in inodes and row[5] == "03"]


def convert(app, env=None):
    """Runs "Kavirel --convert" as a desktop's shortcut would; returns (exit code, stderr)."""
    result = subprocess.run([str(app.exe), "--convert"], env=env or app.x.env, capture_output=True, timeout=60)
    assert result.stdout == b"", result.stdout
    return result.returncode, result.stderr.decode()


class KeyboardLayoutSwitch(HotKeyTestCase):
    """On X11: the grab follows the key that gives T in the layout now in use."""

    def tearDown(self):
        self.x.run("setxkbmap", "-layout", "us", check=False)
        super().tearDown()

    def test_ctrl_t_follows_t_to_its_new_key_and_the_old_key_is_free_again(self):
        # In Dvorak, T sits where QWERTY has K, and QWERTY's T key gives Y.
        steps = [
            ("to Dvorak", ["-layout", "us", "-variant", "dvorak"], "y"),
            ("back to QWERTY", ["-layout", "us"], "k"),
            ("to Dvorak with Num Lock on", ["-layout", "us", "-variant", "dvorak"], "y"),
        ]
        for name, layout, old_key in steps:
            with self.subTest(name):
                self.x.run("setxkbmap", *layout)
                if "Num Lock" in name:
                    self.x.xdotool("key", "Num_Lock")
                try:
                    settle(self.app)
                    self.x.own(FORMATTED)
                    self.press_ctrl_t()
                    self.assert_plain_text_only(BOLD.encode() + CRLF)
                    # The key code grabbed before the switch gives another key now, which is the
                    # focused program's again.
                    self.focused.focus()
                    self.x.xdotool("keydown", "ctrl", "keydown", old_key, "keyup", old_key, "keyup", "ctrl")
                    keys = self.focused.keys()
                    self.assertIn(old_key, [keysym for keysym, state in keys if state & 0x04])
                    self.assertNotIn("t", [keysym for keysym, _ in keys])
                finally:
                    if "Num Lock" in name:
                        self.x.xdotool("key", "Num_Lock")
        self.assert_no_error_box(self.app)

    def test_with_several_layouts_ctrl_t_is_on_the_key_that_gives_t_in_the_layout_in_use(self):
        # Key codes of Xvfb's keyboard (evdev): 28 is T on a US keyboard and Y in Dvorak; 45 is K
        # on a US keyboard and T in Dvorak.
        us_t, us_k = 28, 45
        cases = [
            # (layouts, the one in use, the key that gives T, another key, what that one gives)
            ("dvorak,us", 0, us_k, us_t, "y"),
            ("us,dvorak", 1, us_k, us_t, "y"),
            ("us,dvorak", 0, us_t, us_k, "k"),
            # No T in the layout in use: the T of the first layout that has one, as desktops do
            # for Latin shortcuts (Xlib programs, too, read Ctrl with a Cyrillic letter as Ctrl with
            # the Latin letter of the same key), and where none has one, T's place on a US keyboard.
            ("ru,us", 0, us_t, us_k, "k"),
            ("ru", 0, us_t, us_k, "Cyrillic_el"),
        ]
        keyboard = LayoutKeyboard(self.x)
        self.addCleanup(keyboard.close)
        for layouts, active, t_key, other_key, other_gives in cases:
            with self.subTest(layouts=layouts, active=active):
                keyboard.set_layouts(layouts, active)
                settle(self.app)
                self.x.own(FORMATTED)
                self.focused.focus()
                keyboard.ctrl_key(t_key)
                self.assert_plain_text_only(BOLD.encode() + CRLF)
                # The other key is the focused program's, with Ctrl too.
                owner = self.x.own(FORMATTED)
                self.focused.focus()
                keyboard.ctrl_key(other_key)
                keys = self.focused.keys()
                self.assertIn(other_gives, [keysym for keysym, state in keys if state & 0x04])
                self.assertNotIn("t", [keysym for keysym, _ in keys])
                settle(self.app)
                self.assertIsNone(owner.poll(), "nothing converted")
        # A switch back to the first layout takes T back to its key there.
        keyboard.set_layouts("us,dvorak", 1)
        settle(self.app)
        keyboard.lock_layout(0)
        settle(self.app)
        self.x.own(FORMATTED)
        self.focused.focus()
        keyboard.ctrl_key(us_t)
        self.assert_plain_text_only(BOLD.encode() + CRLF)
        self.assert_no_error_box(self.app)


class ConvertCommand(KavirelTestCase):
    """"Kavirel --convert" on X11, asking the running copy through its socket."""

    def setUp(self):
        super().setUp()
        self.app = self.kavirel()
        self.socket = os.path.join(self.x.env["XDG_RUNTIME_DIR"], "kavirel.socket")

    def assert_plain_text_only(self, expected):
        wait_until(lambda: self.x.paste() == expected, what=f"the clipboard to hold {expected!r}")
        self.assertNotIn("text/html", self.x.targets())

    def test_converts_when_checked_and_says_why_not_otherwise(self):
        self.x.own(FORMATTED)
        self.assertEqual(convert(self.app), (DONE, ""))
        self.assert_plain_text_only(BOLD.encode() + CRLF)
        self.assertEqual(convert(self.app), (DONE, ""))
        self.assert_plain_text_only(BOLD.encode() + CRLF + CRLF)

        self.app.click("cbHKEnabled")
        settle(self.app)
        owner = self.x.own(FORMATTED)
        code, said = convert(self.app)
        self.assertEqual(code, SWITCHED_OFF)
        self.assertIn("ki van kapcsolva", said)
        self.assertIn("switched off", said)
        self.assertIsNone(owner.poll(), "the other program still owns the clipboard")
        self.assertIn("text/html", self.x.targets())

        self.app.click("cbHKEnabled")
        settle(self.app)
        self.assertEqual(convert(self.app), (DONE, ""))
        self.assert_plain_text_only(BOLD.encode() + CRLF)
        self.assertEqual(self.app.windows_named("Kavirel"), [], "an error box")

        self.assertEqual(self.app.close(), 0)
        self.assertFalse(os.path.exists(self.socket), "the socket goes with the program")
        code, said = convert(self.app)
        self.assertEqual(code, NOT_RUNNING)
        self.assertIn("nem fut", said)

    def test_a_held_clipboard_fails_the_command_at_once_and_the_window_shows_its_error_box(self):
        self.x.own({"UTF8_STRING": "soha"}, silent=True)
        code, said = convert(self.app)  # returns while the box is open
        self.assertEqual(code, FAILED)
        self.assertIn("Cannot open clipboard", said)
        self.app.find_window("Kavirel")
        # A second request while the box is open is served too (as a hot-key press would be),
        # and fails the same way, with a box of its own.
        self.assertEqual(convert(self.app)[0], FAILED)
        wait_until(lambda: len(self.app.windows_named("Kavirel")) == 2, what="the second error box")

        def close_the_top_box():
            boxes = self.app.windows_named("Kavirel")
            if boxes:
                self.x.press(boxes[-1], "Return")
            return not boxes
        wait_until(close_the_top_box, timeout=20, interval=0.5, what="the error boxes to close")

        self.x.own(FORMATTED)
        self.assertEqual(convert(self.app), (DONE, ""))
        self.assert_plain_text_only(BOLD.encode() + CRLF)

    def test_the_socket_is_the_users_alone(self):
        info = os.lstat(self.socket)
        self.assertTrue(stat.S_ISSOCK(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
        self.assertEqual(info.st_uid, os.geteuid())

        # A runtime folder that others may enter is not used, by the command or the program.
        os.chmod(self.x.env["XDG_RUNTIME_DIR"], 0o755)
        try:
            code, said = convert(self.app)
            self.assertEqual(code, NOT_RUNNING)
            self.assertIn("XDG_RUNTIME_DIR", said)
        finally:
            os.chmod(self.x.env["XDG_RUNTIME_DIR"], 0o700)

        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("asking as another user needs root")
        # Another user who could reach the socket anyway (the modes opened by hand) is refused
        # by the program itself: the connection ends without an answer and nothing converts.
        owner = self.x.own(FORMATTED)
        os.chmod(self.x.env["XDG_RUNTIME_DIR"], 0o711)
        os.chmod(self.socket, 0o666)
        try:
            asker = ("import socket, sys\n"
                     "s = socket.socket(socket.AF_UNIX)\n"
                     "s.connect(sys.argv[1])\n"
                     "try:\n"
                     "    s.sendall(b'convert\\n')\n"
                     "    s.settimeout(20)\n"
                     "    answer = s.recv(100)\n"
                     "except (BrokenPipeError, ConnectionResetError):\n"
                     "    answer = b''\n"
                     "print(repr(answer))\n")
            result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "python3", "-c", asker, self.socket], capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.strip(), b"b''")
        finally:
            os.chmod(self.x.env["XDG_RUNTIME_DIR"], 0o700)
            os.chmod(self.socket, 0o600)
        settle(self.app)
        self.assertIsNone(owner.poll(), "the other program still owns the clipboard")
        self.assertIn("text/html", self.x.targets())

    def test_one_copy_serves_and_a_waiting_copy_takes_the_socket_over_however_the_first_ends(self):
        def closed(app):
            self.assertEqual(app.close(), 0)

        def terminated(app):
            app.process.send_signal(signal.SIGTERM)
            self.assertEqual(app.process.wait(timeout=10), 0)

        def killed(app):
            app.process.send_signal(signal.SIGKILL)
            app.process.wait()

        serving = self.app
        for how, end_it in (("closed", closed), ("SIGTERM", terminated), ("SIGKILL", killed)):
            with self.subTest(how):
                waiting = self.kavirel()
                self.x.own(FORMATTED)
                self.assertEqual(convert(serving), (DONE, ""))
                self.assert_plain_text_only(BOLD.encode() + CRLF)
                end_it(serving)
                self.x.own(FORMATTED)
                wait_until(lambda: convert(waiting)[0] == DONE, timeout=15, interval=0.2,
                           what="the waiting copy to serve")
                self.assert_plain_text_only(BOLD.encode() + CRLF)
                serving = waiting

        # With nobody waiting, a killed copy's socket stays behind, dead; the next copy takes it.
        killed(serving)
        self.assertTrue(stat.S_ISSOCK(os.lstat(self.socket).st_mode))
        self.assertEqual(convert(serving)[0], NOT_RUNNING)
        fresh = self.kavirel()
        self.x.own(FORMATTED)
        self.assertEqual(convert(fresh), (DONE, ""))
        self.assert_plain_text_only(BOLD.encode() + CRLF)

    def test_many_commands_at_once_are_all_answered_and_all_converted(self):
        count = 40
        self.x.own(FORMATTED)
        commands = [subprocess.Popen([str(self.app.exe), "--convert"], env=self.x.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE) for _ in range(count)]
        results = []
        for command in commands:
            out, err = command.communicate(timeout=120)
            results.append((command.returncode, out + err))
        self.assertEqual(results, [(DONE, b"")] * count)
        self.assert_plain_text_only(BOLD.encode() + CRLF * count)

    def test_a_request_whose_asker_gave_up_is_not_run_and_the_asker_is_told_what_happened(self):
        owner = self.x.own(FORMATTED)
        self.app.process.send_signal(signal.SIGSTOP)
        try:
            code, said = convert(self.app)
            self.assertEqual(code, NO_ANSWER)
            self.assertIn("20 seconds", said)
        finally:
            self.app.process.send_signal(signal.SIGCONT)
        settle(self.app)
        self.assertIsNone(owner.poll(), "the other program still owns the clipboard")
        self.assertIn("text/html", self.x.targets())

        # A program that ends while a request waits closes the connection unanswered.
        self.app.process.send_signal(signal.SIGSTOP)
        asking = subprocess.Popen([str(self.app.exe), "--convert"], env=self.x.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        wait_until(lambda: connected_sockets(asking.pid), timeout=20, what="the command to connect")
        self.app.kill()
        out, err = asking.communicate(timeout=30)
        self.assertEqual((asking.returncode, out), (NO_ANSWER, b""))
        self.assertIn("closed the connection without answering", err.decode())

    def test_what_is_not_our_socket_is_never_removed_and_the_command_says_what_is_in_the_way(self):
        self.assertEqual(self.app.close(), 0)
        cases = [
            ("a file", lambda: pathlib.Path(self.socket).write_text("kept"), "a file"),
            ("a folder", lambda: os.mkdir(self.socket), "a folder"),
            ("a symbolic link", lambda: os.symlink("/nonexistent", self.socket), "a symbolic link"),
        ]
        for name, make, english in cases:
            with self.subTest(name):
                make()
                try:
                    app = self.kavirel()
                    code, said = convert(app)
                    self.assertEqual(code, NOT_RUNNING)
                    self.assertIn(f"{self.socket} is {english}, not Kavirel's socket", said)
                    self.assertIn("jelölőnégyzetet", said)
                    self.assertEqual(len(app.windows_named(CAPTION)), 1)
                    # Checking the box again leaves it alone too.
                    for _ in range(2):
                        app.click("cbHKEnabled")
                        settle(app)
                    self.assertEqual(convert(app)[0], NOT_RUNNING)
                finally:
                    if os.path.isdir(self.socket) and not os.path.islink(self.socket):
                        os.rmdir(self.socket)
                    else:
                        self.assertTrue(os.path.lexists(self.socket), "it is still there")
                        if name == "a file":
                            self.assertEqual(pathlib.Path(self.socket).read_text(), "kept")
                        os.remove(self.socket)
                # Once it is gone, checking the box again makes the socket.
                self.x.own(FORMATTED)
                for _ in range(2):
                    app.click("cbHKEnabled")
                    settle(app)
                self.assertEqual(convert(app), (DONE, ""))
                self.assert_plain_text_only(BOLD.encode() + CRLF)
                self.assertEqual(app.close(), 0)

    def test_an_unknown_argument_is_refused_without_a_window(self):
        for args in (["--conver"], ["--convert", "x"], ["-platform", "xcb"]):
            with self.subTest(args):
                result = subprocess.run([str(self.app.exe), *args], env=self.x.env, capture_output=True,
                                        timeout=30)
                self.assertEqual(result.returncode, USAGE)
                self.assertIn("Kavirel [--convert]", result.stderr.decode())
        self.assertEqual(len(self.app.windows_named(CAPTION)), 1)


class WestonTestCase(KavirelTestCase):
    """A weston with Xwayland per test class; Kavirel runs in its Xwayland display."""

    portal = False  # a private session bus
    portal_at_start = True  # with the portal on it from the start

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = PortalBus() if cls.portal else None
        try:
            if cls.bus and cls.portal_at_start:
                cls.bus.start_portal()
            cls.weston = Weston(cls.x)
        except BaseException:
            if cls.bus:
                cls.bus.stop()
            super().tearDownClass()
            raise
        cls.wx = cls.weston.x
        if cls.bus:
            cls.wx.env["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.address

    @classmethod
    def tearDownClass(cls):
        cls.weston.stop()
        if cls.bus:
            cls.bus.stop()
        super().tearDownClass()

    def tearDown(self):
        super().tearDown()
        for process in self.wx.helpers:
            end(process)
        self.wx.helpers.clear()

    def kavirel(self, folder=None, name="Kavirel", start=True):
        instance = Kavirel(self.wx, folder, name)
        self.instances.append(instance)
        instance.start(wait_for_window=False)
        # Xwayland draws no root image to read pixels from: wait for the window, then for the
        # program to handle events.
        instance.window = instance.find_window(CAPTION)
        self.wait_for_focus(instance)
        settle(instance)
        return instance

    def wait_for_focus(self, app):
        """Weston gives a new window the keyboard a moment after it maps, and wl-copy and
        wl-paste take it for a moment (a surface of their own, where weston offers no other
        way to the clipboard); Xwayland makes the window the X focus when it has the keyboard.
        Until then, keys typed into weston reach no X11 program."""
        wait_until(lambda: self.wx.xdotool("getwindowfocus", "-f", check=False) == app.window,
                   what="Kavirel to have the keyboard")

    def assert_plain_text_on_both_sides(self, expected):
        """X11 programs and Wayland programs both get only the plain text."""
        try:
            wait_until(lambda: self.wx.paste() == expected, what=f"the X11 clipboard to hold {expected!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; it holds {self.wx.paste()!r}, {self.wx.targets()}") from None
        self.assertNotIn("text/html", self.wx.targets())
        self.weston.wait_for_paste(expected, what=f"wl-paste to give {expected!r}")

    def assert_typed_ctrl_t_converts(self, app):
        """Ctrl+T typed into weston while Kavirel has the focus converts, once."""
        self.wx.own(FORMATTED)
        self.wait_for_focus(app)
        self.weston.ctrl_t()
        self.assert_plain_text_on_both_sides(BOLD.encode() + CRLF)

    def assert_typed_ctrl_t_reaches_the_window(self, app):
        """Ctrl+T typed into weston while Kavirel has the focus is no hot key: nothing converts."""
        owner = self.wx.own(FORMATTED)
        self.wait_for_focus(app)
        self.weston.ctrl_t()
        settle(app)
        self.assertIsNone(owner.poll())
        self.assertIn("text/html", self.wx.targets())

    # ---- the portal's backend, when the class has a portal ----------------------------------

    def expect(self, pattern, timeout=15.0):
        """The next line of the backend's that matches pattern."""
        index, line = self.bus.said.wait_for(pattern, after=self.seen, timeout=timeout)
        self.seen = index + 1
        return line

    def activate(self):
        """The user presses every bound shortcut; returns the shortcuts that fired."""
        start = self.seen
        self.bus.tell_backend("activate")
        self.expect("done")
        return [line for line in self.bus.said.lines[start:self.seen] if line.startswith("activated")]

    def expect_bound(self):
        """A session opened and Ctrl+T bound in it; returns the session."""
        session = self.expect(r"session (\S+) .*", timeout=30).split()[1]
        self.expect(rf"bind {session} plain-text CTRL\+t .*")
        return session


class OnWeston(WestonTestCase):
    def setUp(self):
        super().setUp()
        self.app = self.kavirel()

    def test_a_wayland_programs_text_is_shown_and_saved_and_our_texts_reach_wayland_programs(self):
        text = "Wayland szöveg"
        self.weston.wl_copy(text)
        wait_until(lambda: self.app.view_text() == text.encode() + CRLF, what="the view to show the text")
        self.app.click("Button_M1")
        wait_until(lambda: self.app.slot_file(1).exists(), what="slot 1")
        self.assertEqual(self.app.slot_file(1).read_bytes(), text.encode() + CRLF)

        self.app.click("Button_DatumotAVagolapra")
        today = datetime.date.today().isoformat()
        self.weston.wait_for_paste(f"{today} ".encode(), what="the date stamp in wl-paste")

        self.weston.wl_copy("más")
        self.app.click("Button_R1")
        self.weston.wait_for_paste(text.encode() + CRLF, what="slot 1 in wl-paste")

    def test_ctrl_t_typed_while_kavirel_has_the_focus_converts(self):
        # Xwayland takes its keyboard map from weston, and weston from the keyboard it reads
        # (the outer Xvfb's): a layout switch there reaches Kavirel through Xwayland while it
        # runs, and Ctrl+T must follow T to its new key.
        try:
            # (layout, what the key that gives T in QWERTY gives there)
            for layout, on_qwertys_t in ((["-layout", "us"], "t"), (["-layout", "us", "-variant", "dvorak"], "y"),
                                         (["-layout", "us"], "t")):
                with self.subTest(layout):
                    self.x.run("setxkbmap", *layout)
                    self.wait_for_xwayland_map(on_qwertys_t)
                    settle(self.app)
                    self.wx.own(FORMATTED)
                    expected = BOLD.encode()
                    for _ in range(2):
                        self.wait_for_focus(self.app)
                        self.weston.ctrl_t()
                        expected += CRLF
                        self.assert_plain_text_on_both_sides(expected)
        finally:
            self.x.run("setxkbmap", "-layout", "us", check=False)
        self.assertEqual(self.app.windows_named("Kavirel"), [], "an error box")

    def wait_for_xwayland_map(self, on_qwertys_t):
        """Until Xwayland uses weston's new keyboard map, which it takes with the next key."""
        def current():
            self.wait_for_focus(self.app)
            self.weston.press("shift")
            dump = self.wx.run("xkbcomp", self.wx.display, "-", check=False).stdout.decode()
            match = re.search(r"key <AD05> \{[^}]*symbols\[Group1\]= \[\s*(\w+)", dump)
            return match and match.group(1) == on_qwertys_t
        wait_until(current, timeout=20, interval=0.2, what=f"Xwayland's map to put {on_qwertys_t} on QWERTY's T")

    def test_the_command_converts_while_a_wayland_program_has_the_focus(self):
        marker = tempfile.mktemp(prefix="kavirel-focus-")
        self.weston.start_wayland_program("weston-terminal", "--shell=/bin/sh")
        # The terminal has the keyboard once what is typed runs there.
        def typed_into_terminal():
            # No space in it: a space that reached Kavirel would toggle its check box.
            self.weston.type(f">{marker}\n")
            return os.path.exists(marker)
        try:
            wait_until(lambda: typed_into_terminal() or None, timeout=30, interval=1, what="the terminal to have the focus")
        finally:
            if os.path.exists(marker):
                os.remove(marker)

        owner = self.wx.own(FORMATTED)
        # Ctrl+T goes to the Wayland program: the compositor gives X11 grabs no keys then.
        self.weston.ctrl_t()
        settle(self.app)
        self.assertIsNone(owner.poll())
        self.assertIn("text/html", self.wx.targets())

        self.assertEqual(convert(self.app), (DONE, ""))
        self.assert_plain_text_on_both_sides(BOLD.encode() + CRLF)


class WestonGoesAway(WestonTestCase):
    """The compositor ends under the program, taking Xwayland with it."""

    def test_what_was_typed_is_saved_and_the_socket_left_behind_is_harmless(self):
        app = self.kavirel()
        for box, text in (("Edit_M5", "note5"), ("Memo_SzovegSzerkeszto", "typed just now")):
            app.click(box)
            self.wait_for_focus(app)
            self.weston.type(text)
        settle(app)
        self.weston.process.kill()
        self.weston.process.wait()
        self.assertEqual(app.process.wait(timeout=30), 1)
        self.assertIn(b"The X11 connection broke", app.log.read_bytes())
        self.assertEqual(app.editor_file.read_bytes(), b"typed just now")
        notes = app.notes_file.read_bytes().split(b"\r\n")
        self.assertIn(b"Edit_M5=note5", notes)
        # The program could not remove its socket; nobody answers there, and the command says so.
        self.assertEqual(convert(app)[0], NOT_RUNNING)


class PortalOnWeston(WestonTestCase):
    """The global-shortcuts portal, offered on the session bus: the real xdg-desktop-portal
    frontend, with kavirel_portal_backend in the desktop's part."""

    portal = True

    def setUp(self):
        super().setUp()
        self.seen = len(self.bus.said.read())
        self.app = self.kavirel()

    def test_bound_with_ctrl_t_activated_released_on_uncheck_and_bound_again(self):
        session = self.expect(r"session (\S+) .*").split()[1]
        self.expect(rf"bind {session} plain-text CTRL\+t Vágólap formázott tartalmának egyszerű szövegre "
                    r"konvertálása \(Kavirel\)")

        self.wx.own(FORMATTED)
        self.activate()
        self.assert_plain_text_on_both_sides(BOLD.encode() + CRLF)

        # The portal serves the key now, and the X11 grab is gone: Ctrl+T typed into
        # Kavirel's own window reaches the window, and nothing converts a second time.
        owner = self.wx.own(FORMATTED)
        self.wait_for_focus(self.app)
        self.weston.ctrl_t()
        settle(self.app)
        self.assertIsNone(owner.poll())
        self.assertIn("text/html", self.wx.targets())

        self.app.click("cbHKEnabled")
        self.expect(rf"close {session}")
        self.assertEqual(self.activate(), [], "nothing bound while the box is unchecked")
        self.assertIn("text/html", self.wx.targets())

        self.app.click("cbHKEnabled")
        session = self.expect(r"session (\S+) .*").split()[1]
        self.expect(rf"bind {session} plain-text CTRL\+t .*")
        self.activate()
        self.assert_plain_text_on_both_sides(BOLD.encode() + CRLF)
        self.assertEqual(self.app.windows_named("Kavirel"), [], "an error box")

        self.assertEqual(self.app.close(), 0)
        self.expect(rf"close {session}")

    def test_a_declined_or_failed_binding_leaves_ctrl_t_to_the_grab_and_the_next_check_asks_again(self):
        first = self.expect_bound()
        self.app.click("cbHKEnabled")
        self.expect(rf"close {first}")
        for answer, said in (("decline", "declining"), ("fail", "failing")):
            with self.subTest(answer):
                self.bus.tell_backend(answer)
                self.expect(said)
                self.app.click("cbHKEnabled")
                refused = self.expect_bound()
                self.expect(rf"close {refused}")  # a session without the shortcut is of no use
                self.wx.own(FORMATTED)
                self.assertEqual(self.activate(), [])
                self.assert_typed_ctrl_t_converts(self.app)
                self.app.click("cbHKEnabled")
                settle(self.app)
                self.assert_typed_ctrl_t_reaches_the_window(self.app)
        # Asked again, the portal binds, and the grab gives the key up to it.
        self.app.click("cbHKEnabled")
        self.expect_bound()
        self.wx.own(FORMATTED)
        self.assertEqual(len(self.activate()), 1)
        self.assert_plain_text_on_both_sides(BOLD.encode() + CRLF)
        self.assert_typed_ctrl_t_reaches_the_window(self.app)
        self.assertEqual(self.app.windows_named("Kavirel"), [], "an error box")


class PortalComesLater(WestonTestCase):
    """The portal comes onto the bus after Kavirel has started (a desktop session that is still
    starting), and later leaves it."""

    portal = True
    portal_at_start = False

    def tearDown(self):
        super().tearDown()
        if self.bus.frontend:
            self.bus.stop_portal()

    def start_portal(self):
        self.bus.start_portal()
        self.seen = 0

    def test_the_grab_serves_until_the_portal_binds_and_again_once_it_has_gone(self):
        app = self.kavirel()
        self.assert_typed_ctrl_t_converts(app)

        self.start_portal()
        self.expect_bound()
        self.wx.own(FORMATTED)
        self.assertEqual(len(self.activate()), 1)
        self.assert_plain_text_on_both_sides(BOLD.encode() + CRLF)
        self.assert_typed_ctrl_t_reaches_the_window(app)

        self.bus.stop_portal()
        self.wx.own(FORMATTED)

        def typed_ctrl_t_converts():
            # Until Kavirel has seen the portal go, Ctrl+T is an ordinary keystroke in its window.
            self.wait_for_focus(app)
            self.weston.ctrl_t()
            try:
                return wait_until(lambda: self.wx.paste() == BOLD.encode() + CRLF, timeout=2, what="the conversion")
            except AssertionError:
                return False
        wait_until(typed_ctrl_t_converts, timeout=30, interval=0.5, what="the grab to serve again")

        self.start_portal()
        self.expect_bound()
        self.wx.own(FORMATTED)
        self.assertEqual(len(self.activate()), 1)
        self.assert_plain_text_on_both_sides(BOLD.encode() + CRLF)
        self.assertEqual(app.windows_named("Kavirel"), [], "an error box")


if __name__ == "__main__":
    unittest.main()
