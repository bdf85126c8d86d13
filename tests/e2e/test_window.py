"""The real program on a real X server: the clipboard view follows other programs, the clear
button, the storage-folder error, and a clean close."""

import time
import unittest

from harness import LIME, WHITE, KavirelTestCase, wait_until


class ClipboardMonitor(KavirelTestCase):
    def test_a_copied_text_turns_the_indicator_green_and_enables_saving(self):
        app = self.kavirel()
        self.assertEqual(app.indicator(), WHITE)
        self.x.copy("abc")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        app.click("Button_M1")
        wait_until(lambda: app.slot_file(1).exists(), what="slot file 1")
        self.assertEqual(app.slot_file(1).read_bytes(), b"abc\r\n")
        wait_until(lambda: app.indicator() == WHITE, what="white indicator after the save")

    def test_a_text_already_on_the_clipboard_at_start_counts_as_new(self):
        self.x.copy("ott volt már")
        app = self.kavirel()
        wait_until(lambda: app.indicator() == LIME, what="green indicator")

    def test_clear_empties_the_clipboard_for_every_program(self):
        app = self.kavirel()
        self.x.copy("abc")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        app.click("Button_Torles")
        wait_until(lambda: self.x.paste() is None, what="an empty clipboard")
        self.assertEqual(self.x.targets(), [])
        wait_until(lambda: app.indicator() == WHITE, what="white indicator")
        self.assertEqual(app.windows_named("Kavirel"), [], "no error box")

    def test_saving_is_disabled_while_the_indicator_is_white(self):
        app = self.kavirel()
        app.click("Button_M2")
        self.x.copy("x")  # gives the program time to act on the click, had it taken it
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        self.assertFalse(app.slot_file(2).exists())


class Hints(KavirelTestCase):
    def tooltips(self, app):
        out = self.x.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.process.pid), "--class",
                             "^Kavirel$", check=False)
        return [w for w in out.split()
                if "TOOLTIP" in self.x.run("xprop", "-id", w, "_NET_WM_WINDOW_TYPE", check=False).stdout.decode()]

    def hover(self, app, name):
        x, y = app.centre_of(name)
        self.x.xdotool("mousemove", "--window", app.window, str(x), str(y))

    def test_push_buttons_and_the_indicator_show_hints_even_when_disabled(self):
        app = self.kavirel()
        for name in ("Button_R3", "Shape_ValtozottAVagolap", "Button_Torles"):
            self.hover(app, name)
            wait_until(lambda: self.tooltips(app), what=f"a hint on {name}")
            self.hover(app, "Memo_SzovegSzerkeszto")  # a control without a hint
            wait_until(lambda: not self.tooltips(app), what=f"the hint of {name} to go")

    def test_controls_without_a_hint_show_none(self):
        app = self.kavirel()
        self.hover(app, "Button_M1")
        wait_until(lambda: self.tooltips(app), what="a hint on M1")  # the pointer reached the window
        for name in ("Edit_M4", "Memo_Vagolap", "cbHKEnabled"):
            self.hover(app, name)
            wait_until(lambda: not self.tooltips(app), what="no hint")
            # A hint would show 500 ms after the pointer stops; give it four times that.
            deadline = time.monotonic() + 2.0
            while time.monotonic() < deadline:
                self.assertEqual(self.tooltips(app), [], name)
                time.sleep(0.1)


class StartAndClose(KavirelTestCase):
    def test_closing_ends_with_exit_code_zero_and_writes_the_files(self):
        app = self.kavirel()
        self.assertEqual(app.close(), 0)
        self.assertTrue(app.notes_file.exists())
        self.assertEqual(app.editor_file.read_bytes(), b"")

    def test_termination_signal_closes_the_window_the_normal_way(self):
        app = self.kavirel()
        app.process.terminate()
        self.assertEqual(app.process.wait(timeout=10), 0)
        self.assertTrue(app.notes_file.exists(), "the shut-down sequence ran")

    def test_a_storage_folder_that_cannot_be_made_is_reported_and_the_window_still_works(self):
        app = self.kavirel(start=False)
        app.storage.write_bytes(b"a file where the folder belongs")
        app.start(wait_for_window=False)
        box = app.find_window("Kavirel")
        self.x.press(box, "Return")
        wait_until(lambda: app.windows_named("Kavirel") == [], what="the error box to close")
        app.window = app.find_window("Kavirel v2015-06-06")
        self.x.copy("still working")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        app.click("Button_M1")  # fails silently: no folder
        self.assertEqual(app.windows_named("Kavirel"), [])
        self.assertEqual(app.indicator(), LIME)
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
