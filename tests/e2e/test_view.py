"""The read-only clipboard view from the user's side: what can be selected and copied from it
(and from the editor), and that it scrolls through a text longer than itself."""

import unittest

from harness import LIME, KavirelTestCase, wait_until

TEXT = "Árvíztűrő tükörfúrógép, és egy hosszabb sor, amely a doboz szélén megtörik.\nMásodik sor"


class Copying(KavirelTestCase):
    def select_all(self, app):
        self.x.press(app.window, "ctrl+a")

    def double_click_first_word(self, app):
        app.click("Memo_Vagolap", at=(9, 10), repeat=2)

    def type_in_editor(self, app):
        app.click("Memo_SzovegSzerkeszto")
        self.x.press(app.window, "s", "a", "j", "a", "t", "space", "s", "o", "r", "ctrl+a")

    def test_a_copied_selection_reaches_the_clipboard_and_the_view_follows(self):
        # (case, focus first, how the text is selected, what the clipboard gets, what a middle
        # click elsewhere would paste: a selection made with the mouse is offered there too)
        cases = [
            ("a word in the view, double click", None, self.double_click_first_word, "Árvíztűrő", "Árvíztűrő"),
            ("the whole view, Ctrl+A", "Memo_Vagolap", self.select_all, TEXT + "\n", None),
            ("the editor's text, Ctrl+A", None, self.type_in_editor, "sajat sor", None),
        ]
        for name, focus, select, copied, primary in cases:
            with self.subTest(name):
                app = self.kavirel()
                self.x.copy(TEXT)
                wait_until(lambda: app.indicator() == LIME, what="the text in the view")
                if focus:
                    app.click(focus)
                select(app)
                if primary is not None:
                    wait_until(lambda: self.x.paste(selection="primary") == primary.encode(),
                               what="the selection offered as the primary selection")
                self.x.press(app.window, "ctrl+c")
                wait_until(lambda: self.x.paste() == copied.encode(), what="the copied text on the clipboard")
                # The program reads its own copy like any other new clipboard text.
                wait_until(lambda: app.view_text() == copied.encode() + b"\r\n", what="the view to show the copy")
                self.assertEqual(app.indicator(), LIME)
                app.kill()


class Scrolling(KavirelTestCase):
    def view_picture(self, app):
        left, top, width, height = app.layout["Memo_Vagolap"]
        ox, oy = app.origin()
        # The text area only: the scroll bar's own look changes with its position.
        return self.x.run("import", "-window", "root", "-crop", f"{width - 24}x{height - 4}+{ox + left + 2}+{oy + top + 2}",
                          "rgb:-").stdout

    def test_keys_and_the_wheel_scroll_a_long_text_and_come_back(self):
        app = self.kavirel()
        self.x.copy("\n".join(f"{n}. sor" for n in range(1, 301)))
        wait_until(lambda: app.indicator() == LIME, what="the text in the view")
        app.click("Memo_Vagolap")
        top = self.view_picture(app)
        for name, away, back in (("End and Home", ["End"], ["Home"]),
                                 ("Page Down and Page Up", ["Next", "Next"], ["Prior", "Prior"]),
                                 ("arrow keys", ["Down"] * 3, ["Up"] * 3)):
            with self.subTest(name):
                self.x.press(app.window, *away)
                wait_until(lambda: self.view_picture(app) != top, what="another part of the text")
                self.x.press(app.window, *back)
                wait_until(lambda: self.view_picture(app) == top, what="the top of the text again")
        with self.subTest("the wheel"):
            app.click("Memo_Vagolap", button=5)
            wait_until(lambda: self.view_picture(app) != top, what="another part of the text")
            app.click("Memo_Vagolap", button=4)
            wait_until(lambda: self.view_picture(app) == top, what="the top of the text again")


if __name__ == "__main__":
    unittest.main()
