#!/usr/bin/python3
"""A Wayland program on the clipboard, as an office program or a browser is: a Qt 5 window on Qt's
Wayland platform (Debian's python3-pyqt5 and qtwayland5) that copies formatted text when told.

Lines on stdin:  copy HTML<TAB>TEXT   what the next Ctrl+C in its window puts on the clipboard, as
                                      text/html and text/plain, or with no TEXT as text/html
                                      alone (a Wayland program may set the
                                      clipboard only in answer to the user's input)
                 stall SECONDS        after its next copy it hangs that long, answering nobody
                 active               prints "active True" when its window has the focus
                 paste                prints what a paste of plain text gives it
It prints "ready" once its window is shown, "ctrl+" and the letter for each Ctrl and letter key
that reaches it, "copying" when it has the text, "copied" after each copy and "pasted " and the text
(escaped as Python bytes) after each paste. Its window's title and application id are
"kavirel-wayland-copier"."""

import os
import sys
import time

os.environ["QT_QPA_PLATFORM"] = "wayland"
from PyQt5.QtCore import QMimeData, QSocketNotifier, Qt, QTimer  # noqa: E402  (after the platform is chosen)
from PyQt5.QtGui import QGuiApplication  # noqa: E402
from PyQt5.QtWidgets import QApplication, QLabel  # noqa: E402

NAME = "kavirel-wayland-copier"


class Window(QLabel):
    def __init__(self, say):
        super().__init__("Kavirel: Wayland program")
        self.say = say
        self.next_copy = None
        self.stall = 0

    def keyPressEvent(self, event):  # pylint: disable=invalid-name
        if event.modifiers() & Qt.ControlModifier and Qt.Key_A <= event.key() <= Qt.Key_Z:
            self.say(f"ctrl+{chr(event.key()).lower()}")
        if event.key() == Qt.Key_C and event.modifiers() & Qt.ControlModifier and self.next_copy:
            html, text = self.next_copy
            data = QMimeData()
            data.setHtml(html)
            if text:  # without it, rich text alone
                data.setText(text)
            QGuiApplication.clipboard().setMimeData(data)
            self.say("copied")
            if self.stall:
                # A program that hangs right after its copy, answering nobody meanwhile: at the
                # next turn of its event loop, once its copy has gone to the compositor.
                QTimer.singleShot(0, lambda seconds=self.stall: time.sleep(seconds))
                self.stall = 0


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    QGuiApplication.setDesktopFileName(NAME)
    app = QApplication([NAME])
    window = Window(say)
    window.setWindowTitle(NAME)
    window.resize(400, 200)
    window.show()
    notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
    pending = b""

    def command(line):
        if line.startswith("copy "):
            window.next_copy = tuple(line[len("copy "):].split("\t", 1))
            say("copying")
        elif line.startswith("stall "):
            window.stall = float(line.split()[1])
            say("stalling")
        elif line == "active":
            say(f"active {window.isActiveWindow()}")
        elif line == "paste":
            say("pasted " + repr(QGuiApplication.clipboard().text().encode()))

    def read():
        nonlocal pending
        chunk = os.read(sys.stdin.fileno(), 65536)
        if not chunk:
            app.quit()
            return
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            command(line.decode())

    notifier.activated.connect(read)
    say("ready")
    app.exec_()


if __name__ == "__main__":
    main()
