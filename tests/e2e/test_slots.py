"""Slots, notes, the scratch editor and the date stamps in the real program, across a restart."""

import datetime
import re
import unittest

from harness import LIME, WHITE, KavirelTestCase, wait_until


class SlotsAcrossARestart(KavirelTestCase):
    def test_save_note_restart_and_restore(self):
        app = self.kavirel()
        self.x.copy("első sor\nmásodik")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        app.click("Button_M3")
        wait_until(lambda: app.slot_file(3).exists(), what="slot file 3")
        self.assertEqual(app.slot_file(3).read_bytes(), "első sor\nmásodik\r\n".encode())
        app.click("Edit_M3")
        self.x.xdotool("type", "--delay", "20", "harmadik")
        self.assertEqual(app.close(), 0)
        self.assertIn(b"Edit_M3=harmadik", app.notes_file.read_bytes())

        again = self.kavirel(folder=app.folder)
        self.x.copy("something else")
        wait_until(lambda: again.indicator() == LIME, what="green indicator")
        again.click("Button_R3")
        wait_until(lambda: self.x.paste() == "első sor\r\nmásodik\r\n".encode(), what="the restored text")
        self.assertEqual(self.x.targets().count("text/html"), 0)
        wait_until(lambda: again.indicator() == WHITE, what="white indicator")
        self.assertEqual(again.close(), 0)
        self.assertIn(b"Edit_M3=harmadik", again.notes_file.read_bytes(), "the note came back and was kept")

    def test_delete_through_the_right_click_menu(self):
        app = self.kavirel(start=False)
        app.storage.mkdir()
        app.slot_file(12).write_bytes(b"to be deleted")
        app.start()
        app.click("Button_R12", button=3)
        menu = wait_until(lambda: self.x.xdotool("search", "--all", "--onlyvisible", "--pid", str(app.process.pid),
                                                 "--name", "^$", check=False), what="the pop-up menu")
        self.x.xdotool("key", "Down", "Return")
        wait_until(lambda: not app.slot_file(12).exists(), what="slot file 12 to be deleted")
        self.assertTrue(menu)

    def test_a_disabled_restore_button_shows_no_menu_and_restores_nothing(self):
        app = self.kavirel()
        self.x.copy("kept")
        wait_until(lambda: app.indicator() == LIME, what="green indicator")
        app.click("Button_R5", button=3)
        app.click("Button_R5")
        app.click("Button_M1")  # an enabled control: the clicks before it were handled
        wait_until(lambda: app.slot_file(1).exists(), what="slot file 1")
        self.assertEqual(self.x.paste(), b"kept")


class EditorAndStamps(KavirelTestCase):
    def test_the_editor_keeps_typed_text_with_crlf(self):
        app = self.kavirel()
        app.click("Memo_SzovegSzerkeszto")
        self.x.xdotool("type", "--delay", "20", "egy")
        self.x.xdotool("key", "Return")
        self.x.xdotool("type", "--delay", "20", "ketto")
        self.assertEqual(app.close(), 0)
        self.assertEqual(app.editor_file.read_bytes(), b"egy\r\nketto")

        again = self.kavirel(folder=app.folder)
        again.click("Button_SzovegSzerkToVagolap")
        wait_until(lambda: self.x.paste() == b"egy\r\nketto", what="the editor's text on the clipboard")
        wait_until(lambda: again.indicator() == LIME, what="green indicator")

    def test_date_and_time_stamp(self):
        app = self.kavirel()
        app.click("Button_DatumotIdotAVagolapra")
        stamp = wait_until(self.x.paste, what="a stamp on the clipboard").decode()
        self.assertRegex(stamp, r"^\d{4}-\d\d-\d\d \d\d_\d\d $")
        taken = datetime.datetime.strptime(stamp, "%Y-%m-%d %H_%M ")
        self.assertLess(abs((datetime.datetime.now() - taken).total_seconds()), 120)
        wait_until(lambda: app.indicator() == WHITE, what="white indicator")

    def test_bracketed_date_ends_with_crlf(self):
        app = self.kavirel()
        app.click("Button_DatumotZarojelbenAVagolapra")
        stamp = wait_until(self.x.paste, what="a stamp on the clipboard")
        self.assertTrue(re.fullmatch(rb"\[\d{4}-\d\d-\d\d\]\r\n", stamp), stamp)


if __name__ == "__main__":
    unittest.main()
