"""Texts far longer than the clipboard view: the window keeps answering while it shows them,
and M1 keeps every byte."""

import subprocess
import unittest

from harness import LIME, WHITE, KavirelTestCase, wait_until

KB = 1024


def without_spaces(size):
    # One line with nowhere to break it: a long URL, a base64 blob.
    return (b"abcdefghijklmnopqrstuvwxyz0123456789" * (size // 36 + 1))[:size]


class LongTexts(KavirelTestCase):
    # Deadlines here are only how long a frozen window is waited for; they measure nothing.
    def copy(self, data):
        """xclip takes the clipboard; the green indicator then shows that the program has it."""
        proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=self.x.env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.x.helpers.append(proc)
        proc.stdin.write(data)
        proc.stdin.close()

    def test_the_window_answers_after_showing_a_long_text(self):
        app = self.kavirel()
        for name, text in (("one line of 300 KB", without_spaces(300 * KB)),
                           ("one line of 3 MB", without_spaces(3 * KB * KB))):
            with self.subTest(name):
                self.copy(text)
                wait_until(lambda: app.indicator() == LIME, timeout=60, what="green indicator")
                app.click("Button_M1")
                wait_until(lambda: app.indicator() == WHITE, timeout=60, what="the window to take the click")
                self.assertEqual(app.slot_file(1).read_bytes(), text + b"\r\n")
                app.click("Button_Torles")
                wait_until(lambda: self.x.paste() is None, timeout=60, what="an empty clipboard")

    def test_the_editor_copies_a_long_text_as_the_plain_text_it_holds(self):
        # A line too long for one block of the editor and more lines than it keeps a block each
        # for: the copy has neither the cuts nor a rich-text offer to build.
        text = without_spaces(10000) + b"\r\n" + b"\r\n".join(b"sor %d \xc5\x91" % i for i in range(12000))
        app = self.kavirel(start=False)
        app.storage.mkdir()
        app.editor_file.write_bytes(text)
        app.start()
        expected = text.replace(b"\r\n", b"\n")

        def copied():
            self.x.copy("-")
            app.click("Memo_SzovegSzerkeszto")
            self.x.press(app.window, "ctrl+a", "ctrl+c")
            return wait_until(lambda: (self.x.paste() or b"-") != b"-" and self.x.paste(), timeout=30,
                              what="the editor's text on the clipboard")

        # While the editor is still being filled it holds only the text's beginning.
        wait_until(lambda: copied() == expected, timeout=60, what="the whole text copied")
        self.assertNotIn("text/html", self.x.targets())
        self.assertEqual(self.x.paste(), expected)


if __name__ == "__main__":
    unittest.main()
