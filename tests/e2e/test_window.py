"""The real program on a real X server: the clipboard view follows other programs, the clear
button, the storage-folder error, and a clean close."""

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
