"""Kavirel on sway (1.7, wlroots 0.15), the real compositor, headless, with its Xwayland: Kavirel's
window is an X11 window there, while the clipboard that matters is the compositor's, which wlroots
keeps from X11 programs while a Wayland window has the focus. Ctrl+T is sway's own key binding to
"Kavirel --convert", as the README says to set it up; wtype presses keys on a keyboard of the seat,
wl-clipboard and a Qt 5 Wayland program are the Wayland programs on the clipboard."""

import subprocess
import unittest

from desktop import EveryDesktop, Sway, WaylandDesktopTestCase, settle
from harness import wait_until
from test_hotkey import BOLD, CRLF
from test_owners import NOTICE_COLOUR, resident_mb


class OnSway(EveryDesktop, WaylandDesktopTestCase):
    desktop_class = Sway

    def test_unchecked_the_binding_converts_nothing_and_checked_again_it_converts(self):
        self.put_formatted("wayland")
        self.app.click("cbHKEnabled")
        code, said = self.desktop.convert(self.app)
        self.assertEqual(code, 1)
        self.assertIn("switched off", said)
        self.desktop.ctrl_t()
        self.assert_formatted_stays()
        self.desktop.focus_x11(self.app)
        self.app.click("cbHKEnabled")
        self.desktop.focus_wayland(self.copier)
        self.desktop.ctrl_t()
        self.assert_plain_text_everywhere(BOLD.encode() + CRLF)


    def test_a_text_beyond_the_limit_is_not_taken_in_and_the_view_says_so(self):
        def notice_shown():
            return sum(1 for pixel in self.desktop.screen(self.app, "Memo_Vagolap") if pixel == NOTICE_COLOUR) > 200

        self.desktop.wl_copy("before")
        wait_until(lambda: self.app.view_text() == b"before\r\n", timeout=15, what="the view to show the text")
        self.assertFalse(notice_shown())
        # A Wayland program offers a text 1 MiB over the largest taken in.
        huge = self.app.folder / "huge.txt"
        line = b"0123456789abcdef" * 63 + b"0123456789abcde\n"
        with open(huge, "wb") as out:
            for _ in range(513):
                out.write(line * 1024)
        with open(huge, "rb") as source:
            self.x.helpers.append(subprocess.Popen(["wl-copy", "--foreground"], env=self.desktop.wayland_env(),
                                                   stdin=source))
        wait_until(notice_shown, timeout=120, interval=0.5, what="the notice")
        huge.unlink()
        self.assertEqual(self.app.view_text(), b"before\r\n")
        self.assertLess(resident_mb(self.app.process.pid), 256, "the refused text was let go")
        self.assertEqual(self.app.windows_named("Kavirel"), [], "an error box")
        self.desktop.wl_copy("after")
        wait_until(lambda: self.app.view_text() == b"after\r\n", timeout=30, what="the next text")
        self.assertFalse(notice_shown(), "the notice went with the next text")


    def test_a_wayland_program_that_does_not_answer_holds_the_clipboard_and_the_window_answers(self):
        self.desktop.wl_copy("before")
        wait_until(lambda: self.app.view_text() == b"before\r\n", timeout=15, what="the view to show the text")
        self.desktop.focus_wayland(self.copier)
        self.copier.tell("stall 8", "stalling")
        self.copier.copy("<b>stuck</b>", "stuck")
        # While it hangs: the window answers, its view keeps the text, and a conversion waits its
        # three seconds and says that the clipboard is held.
        settle(self.app)
        self.assertEqual(self.app.view_text(), b"before\r\n")
        code, said = self.desktop.convert(self.app)
        self.assertEqual(code, 2)
        self.assertIn("Cannot open clipboard", said)
        self.app.find_window("Kavirel")
        self.desktop.swaymsg('[title="^Kavirel$"]', "focus")
        subprocess.run(["wtype", "-k", "Return"], env=self.desktop.wayland_env(), check=True, timeout=10)
        wait_until(lambda: self.app.windows_named("Kavirel") == [], what="the error box to close")
        # Once it answers again, its text comes in.
        wait_until(lambda: self.app.view_text() == b"stuck\r\n", timeout=30, what="the text once it answers")

class SwayGoesAway(WaylandDesktopTestCase):
    """The compositor ends under the program, taking Xwayland and the Wayland connection with it."""

    desktop_class = Sway

    def test_what_was_typed_is_saved_and_the_program_ends(self):
        app = self.app
        self.desktop.focus_x11(app)
        for box, text in (("Edit_M5", "note5"), ("Memo_SzovegSzerkeszto", "typed just now")):
            app.click(box)
            subprocess.run(["wtype", text], env=self.desktop.wayland_env(), check=True, timeout=10)
        settle(app)
        self.desktop.process.kill()
        self.desktop.process.wait()
        self.assertEqual(app.process.wait(timeout=30), 1)
        self.assertIn(b"The X11 connection broke", app.log.read_bytes())
        self.assertEqual(app.editor_file.read_bytes(), b"typed just now")
        self.assertIn(b"Edit_M5=note5", app.notes_file.read_bytes().split(b"\r\n"))


if __name__ == "__main__":
    unittest.main()
