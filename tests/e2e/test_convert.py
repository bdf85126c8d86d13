"""The "Kavirel --convert" command that a desktop's own shortcut runs, on X11 (its socket, its
answers, several copies), and Ctrl+T across a keyboard layout switch on X11. On the Wayland
desktops themselves: test_kwin.py and test_sway.py."""

import os
import pathlib
import shutil
import signal
import stat
import subprocess
import unittest

from desktop import LayoutKeyboard
from harness import BUILD, CAPTION, KavirelTestCase, wait_until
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


if __name__ == "__main__":
    unittest.main()
