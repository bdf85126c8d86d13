"""Texts that fonts and text layout handle badly: a megabyte of combining marks, joiners,
emoji sequences, right-to-left runs, control characters and invalid UTF-8 of every kind.
The clipboard view shows each one whole (its bytes come back through "Vágólap ---> Szöveg
szerkesztő" and the editor file) and scrolls to its end and back; a large text moved into
the scratch editor can be edited and keeps every byte."""

import subprocess
import time
import unittest

from harness import LIME, WHITE, KavirelTestCase, wait_until

MB = 1024 * 1024


def fill(unit, size=MB):
    return (unit * (size // len(unit) + 1))[:size]


def utf8(text):
    return text.encode("utf-8")


# Each text starts and ends with a plain word, so that its top and its end look different.
BODIES = {
    "combining marks on one letter": b"a" + fill(utf8("\u0301")),
    "many combining marks on every letter": fill(utf8("e" + "".join(map(chr, range(0x300, 0x315))))),
    "zero-width characters": fill(utf8("\u200d\u2060\ufeff\u200c")),
    "emoji joined by zero-width joiners": fill(utf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")),
    "right-to-left runs": fill(utf8("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u0645\u0631\u062d\u0628\u0627 abc ")),
    "control characters": fill(bytes(b for b in range(1, 0x20) if b not in (10, 13)) + b"\x7f"
                               + utf8("".join(map(chr, range(0x80, 0xA0))))),
    "stray continuation bytes": fill(bytes(range(0x80, 0xC0))),
    "cut-off sequences": fill(b"\xe2\x82" + b"\xf0\x9f\x98" + b"\xc5"),
    "overlong sequences": fill(b"\xc0\x80\xc1\xbf\xe0\x80\x80\xf0\x80\x80\x80"),
    "surrogate sequences": fill(b"\xed\xa0\x80\xed\xb0\x80"),
    "bytes F5 to FF": fill(bytes(range(0xF5, 0x100))),
}


def framed(body):
    return b"Eleje\n" + body + b"\nVege"


def offer(x, data):
    """xclip takes the clipboard with the text (the green indicator then shows that the program
    has it; reading a megabyte back through xclip first would only slow the test down)."""
    proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=x.env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x.helpers.append(proc)
    proc.stdin.write(data)
    proc.stdin.close()


class PathologicalTexts(KavirelTestCase):
    # Deadlines here are only how long a frozen window is waited for; they measure nothing.

    def view_picture(self, app):
        left, top, width, height = app.layout["Memo_Vagolap"]
        ox, oy = app.origin()
        return self.x.run("import", "-window", "root", "-crop", f"{width - 24}x{height - 4}+{ox + left + 2}+{oy + top + 2}",
                          "rgb:-").stdout

    def settled_picture(self, app, what):
        """The view's picture once it stops changing (a long text is laid out a slice at a time)."""
        pictures = [self.view_picture(app)]

        def settled():
            time.sleep(0.3)
            pictures.append(self.view_picture(app))
            return pictures[-1] == pictures[-2]
        wait_until(settled, timeout=60, interval=0, what=what)
        return pictures[-1]

    def test_each_text_is_shown_whole_and_scrolls_to_its_end(self):
        app = self.kavirel()
        for name, body in BODIES.items():
            with self.subTest(name):
                text = framed(body)
                offer(self.x, text)
                wait_until(lambda: app.indicator() == LIME, timeout=60, what="the text in the view")
                self.assertEqual(app.view_text(), text + b"\r\n")

                app.click("Memo_Vagolap")
                top = self.settled_picture(app, "the top of the text")
                self.x.press(app.window, "End")
                end = self.settled_picture(app, "the end of the text")
                self.assertNotEqual(end, top)
                self.x.press(app.window, "Home")
                wait_until(lambda: self.view_picture(app) == top, timeout=30, what="the top again")
                self.x.press(app.window, "End")
                wait_until(lambda: self.view_picture(app) == end, timeout=30, what="the same end again")

                app.click("Button_Torles")
                wait_until(lambda: app.indicator() == WHITE, timeout=60, what="an empty clipboard")


class LargeEditorTexts(KavirelTestCase):
    def test_a_large_text_moved_into_the_editor_can_be_edited_and_keeps_every_byte(self):
        # Many empty lines (more than the editor keeps one to a block), a line far longer than
        # a block, with two-byte letters, and ordinary lines between.
        text = (b"first line\r\n" + b"\r\n" * 12000 + fill(b"abc \xc5\x91\xc5\xb1 ", 30000) + b"\r\n"
                + b"ordinary line\r\n" * 200 + fill(b"x", 9000) + b"\r\nlast")
        app = self.kavirel()
        offer(self.x, text)
        wait_until(lambda: app.indicator() == LIME, timeout=60, what="the text in the view")
        self.assertEqual(app.view_text(), text + b"\r\n")  # now in the editor too

        # The editor takes no keys until the whole text is in it: type until it takes one.
        def typed_into_the_editor():
            app.click("Memo_SzovegSzerkeszto")
            self.x.press(app.window, "ctrl+Home", "y")
            before = app.editor_file.stat().st_ino
            app.click("Button_SzovegSzerkToVagolap")
            wait_until(lambda: app.editor_file.stat().st_ino != before, timeout=30, what="the editor file")
            return app.editor_file.read_bytes().startswith(b"y")
        wait_until(typed_into_the_editor, timeout=120, interval=0.5, what="the editor to take a key")
        self.assertEqual(app.editor_file.read_bytes(), b"y" + text + b"\r\n")

        # One more key at the end, then the shut-down saves it all.
        app.click("Memo_SzovegSzerkeszto")
        self.x.press(app.window, "ctrl+End", "z")
        self.assertEqual(app.close(), 0)
        self.assertEqual(app.editor_file.read_bytes(), b"y" + text + b"\r\nz")


if __name__ == "__main__":
    unittest.main()
