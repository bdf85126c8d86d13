"""Ctrl+T from outside: the real program on a real X server, another program (xev) holding the
keyboard focus, formatted content on the clipboard from another program (kavirel_xowner),
and xdotool pressing the keys through XTEST as a user's keyboard would."""

import os
import re
import subprocess
import unittest

from harness import Kavirel, KavirelTestCase, wait_until

CRLF = b"\r\n"
BOLD = "félkövér szó"
FORMATTED = {"text/html": f"<b>{BOLD}</b>", "UTF8_STRING": BOLD}
LATIN1 = {"text/html": "<i>café</i>", "STRING": b"caf\xe9"}  # an older program's text
PICTURE = {"image/png": b"\x89PNG\r\n\x1a\n"}  # a picture's signature; no text form at all

# Modifier bits of a key event's state, as X reports them.
LOCK_BITS = {"Caps_Lock": 0x02, "Num_Lock": 0x10}

# "KeyPress event, serial ...\n    root ...\n    state 0x4, keycode 28 (keysym 0x74, t), ..."
KEY_EVENT = re.compile(r"^(KeyPress|KeyRelease) event,[^\n]*\n[^\n]*\n\s+state (0x[0-9a-fA-F]+), keycode \d+ "
                       r"\(keysym 0x[0-9a-fA-F]+, ([^)]+)\)", re.MULTILINE)


class FocusedProgram:
    """xev: another program with the keyboard focus that prints every key reaching it."""

    def __init__(self, x):
        self.x = x
        # xev writes through stdio: line buffering makes each event readable as it happens.
        self.process = subprocess.Popen(["stdbuf", "-oL", "xev", "-event", "keyboard"], env=x.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        x.helpers.append(self.process)  # stdbuf becomes xev: the same process id
        os.set_blocking(self.process.stdout.fileno(), False)
        self.output = ""
        self.seen = 0  # key events already handed out by keys()
        found = wait_until(
            lambda: x.xdotool("search", "--pid", str(self.process.pid), "--name", "^Event Tester$", check=False),
            what="xev's window")
        self.window = found.split()[0]
        # Out of the way of Kavirel's controls, so that clicks on them land on Kavirel.
        x.xdotool("windowmove", "--sync", self.window, "1000", "800")
        self.focus()

    def focus(self):
        self.x.xdotool("windowfocus", "--sync", self.window)

    def _read(self):
        try:
            while chunk := os.read(self.process.stdout.fileno(), 65536):
                self.output += chunk.decode(errors="replace")
        except BlockingIOError:
            pass

    def keys(self):
        """The key presses that reached xev since the last call, each as (keysym, state), up to
        and including a marker key pressed now: once xev reports the marker, it has reported
        every key the server gave it before."""
        self.focus()
        self.x.xdotool("key", "F12")

        def through_marker():
            self._read()
            events = [(kind, int(state, 16), keysym) for kind, state, keysym in KEY_EVENT.findall(self.output)]
            fresh = events[self.seen:]
            for i, (kind, _, keysym) in enumerate(fresh):
                if kind == "KeyPress" and keysym == "F12":
                    self.seen += i + 1
                    return [(keysym, state) for kind, state, keysym in fresh[:i + 1] if kind == "KeyPress"]
            return None
        return wait_until(through_marker, what="xev to report the marker key")


class HotKeyTestCase(KavirelTestCase):
    def setUp(self):
        super().setUp()
        self.app = self.kavirel()
        self.focused = FocusedProgram(self.x)
        self.focused.keys()  # whatever the start left behind

    def tearDown(self):
        helpers = list(self.x.helpers)
        super().tearDown()
        for proc in helpers:
            if proc.stdout:
                proc.stdout.close()

    def press_ctrl_t(self):
        """The user presses Ctrl+T while xev has the focus, releasing T before Ctrl as fingers do
        (so the release of T, too, comes with Ctrl held)."""
        self.focused.focus()
        self.x.xdotool("keydown", "ctrl", "keydown", "t", "keyup", "t", "keyup", "ctrl")

    def assert_plain_text_only(self, expected):
        wait_until(lambda: self.x.paste() == expected, what=f"the clipboard to hold {expected!r}")
        targets = self.x.targets()
        self.assertNotIn("text/html", targets)
        self.assertNotIn("image/png", targets)
        self.assertIn("UTF8_STRING", targets)

    def assert_no_error_box(self, *apps):
        for app in apps:
            self.assertEqual(app.windows_named("Kavirel"), [], "an error box")

    def check_box_ticked(self, app):
        """Whether cbHKEnabled shows its tick, as the screen shows it. The program repaints the box
        only after the click handler has run, over the same X connection that grabs and ungrabs the
        key, so once the screen shows the new state, the server has the new grab state too."""
        left, top, _, height = Kavirel.layout["cbHKEnabled"]
        ox, oy = app.origin()
        grey = self.x.run("import", "-window", "root", "-crop", f"{height}x{height}+{ox + left}+{oy + top}",
                          "-depth", "8", "gray:-").stdout
        return sum(1 for level in grey if level < 100) > 3  # the tick's dark strokes

    def toggle_check_box(self, app, ticked):
        app.click("cbHKEnabled")
        wait_until(lambda: self.check_box_ticked(app) == ticked, what=f"the check box to show ticked={ticked}")


class Conversion(HotKeyTestCase):
    def test_ctrl_t_leaves_the_text_alone_on_the_clipboard_with_one_line_break_per_press(self):
        cases = [
            ("formatted text", (), FORMATTED, BOLD.encode()),
            ("formatted text, Num Lock on", ("Num_Lock",), FORMATTED, BOLD.encode()),
            ("formatted text, Caps Lock on", ("Caps_Lock",), FORMATTED, BOLD.encode()),
            ("formatted text, Num Lock and Caps Lock on", ("Num_Lock", "Caps_Lock"), FORMATTED, BOLD.encode()),
            ("text offered only as Latin-1 STRING", (), LATIN1, "café".encode()),
            ("a picture only", (), PICTURE, b""),
        ]
        for name, locks, content, text in cases:
            with self.subTest(name):
                for lock in locks:
                    self.x.xdotool("key", lock)
                try:
                    state = self.focused.keys()[-1][1]  # the marker's state
                    for lock, bit in LOCK_BITS.items():
                        self.assertEqual(bool(state & bit), lock in locks, f"{lock} state")
                    owner = self.x.own(content)
                    self.assertIn(list(content)[0], self.x.targets())

                    self.press_ctrl_t()
                    self.assert_plain_text_only(text + CRLF)
                    owner.wait(timeout=10)  # it lost the clipboard to Kavirel
                    self.press_ctrl_t()
                    self.assert_plain_text_only(text + CRLF + CRLF)

                    keys = [keysym for keysym, _ in self.focused.keys()]
                    self.assertIn("Control_L", keys, "the focused program had the keyboard")
                    self.assertNotIn("t", keys, "the grabbed key went to Kavirel only")
                finally:
                    for lock in locks:
                        self.x.xdotool("key", lock)
        self.assert_no_error_box(self.app)

    def test_an_owner_that_does_not_answer_is_reported_and_the_next_ctrl_t_converts(self):
        self.x.own({"UTF8_STRING": "soha"}, silent=True)
        self.press_ctrl_t()
        box = self.app.find_window("Kavirel")
        self.x.press(box, "Return")
        wait_until(lambda: self.app.windows_named("Kavirel") == [], what="the error box to close")

        self.x.own(FORMATTED)
        self.press_ctrl_t()
        self.assert_plain_text_only(BOLD.encode() + CRLF)
        self.assert_no_error_box(self.app)


class CheckBox(HotKeyTestCase):
    def test_unchecked_ctrl_t_reaches_the_focused_program_and_checked_again_it_converts(self):
        self.assertTrue(self.check_box_ticked(self.app))
        self.toggle_check_box(self.app, False)
        owner = self.x.own(FORMATTED)
        for _ in range(2):
            self.press_ctrl_t()
            keys = self.focused.keys()
            self.assertIn(("t", 0x04), keys, "Ctrl+T as an ordinary keystroke")
        self.assertIsNone(owner.poll(), "the other program still owns the clipboard")
        self.assertIn("text/html", self.x.targets())
        self.assertEqual(self.x.paste(), BOLD.encode())

        self.toggle_check_box(self.app, True)
        self.press_ctrl_t()
        self.assert_plain_text_only(BOLD.encode() + CRLF)
        self.assertNotIn("t", [keysym for keysym, _ in self.focused.keys()])
        self.assert_no_error_box(self.app)


class SecondCopy(HotKeyTestCase):
    def test_a_second_copy_stays_silent_and_only_the_first_converts(self):
        second = self.kavirel()  # a folder of its own
        self.x.own(FORMATTED)
        expected = BOLD.encode()
        for _ in range(3):
            self.press_ctrl_t()
            expected += CRLF
            # One line break per press: a second converter would add another.
            self.assert_plain_text_only(expected)
        self.assertNotIn("t", [keysym for keysym, _ in self.focused.keys()])
        self.assert_no_error_box(self.app, second)
        self.assertTrue(self.check_box_ticked(second), "the refusal leaves the box as it was")

        # The first copy's end frees Ctrl+T for everyone; the second copy does not take it by
        # itself, only when its box is switched off and on again.
        self.assertEqual(self.app.close(), 0)
        self.x.own(FORMATTED)
        self.press_ctrl_t()
        self.assertIn(("t", 0x04), self.focused.keys())
        self.assertIn("text/html", self.x.targets())

        self.toggle_check_box(second, False)
        self.toggle_check_box(second, True)
        self.press_ctrl_t()
        self.assert_plain_text_only(BOLD.encode() + CRLF)
        self.assert_no_error_box(second)


if __name__ == "__main__":
    unittest.main()
