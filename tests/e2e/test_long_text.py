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


if __name__ == "__main__":
    unittest.main()
