"""Kavirel on KDE Plasma's KWin (5.27), the real compositor with its Xwayland, kglobalaccel and the
real xdg-desktop-portal with its KDE backend, which binds Ctrl+T for Kavirel through the global
shortcuts portal. KWin hands its clipboard to Xwayland only while an X11 window is active; keys
come through KWin's own input (its fake-input protocol), as a keyboard's do. wl-clipboard and a
Qt 5 Wayland program are the Wayland programs on the clipboard. Our own portal backend, which
binds in BindShortcuts as backends from 6.1 on do, is one more row."""

import os
import signal
import unittest

from desktop import EveryDesktop, KWin, PortalBus, WaylandDesktopTestCase, end, settle
from harness import CAPTION, Kavirel, wait_until
from test_hotkey import BOLD, CRLF, FORMATTED

PORTAL = "org.freedesktop.portal.Desktop"
KDE_BACKEND = "org.freedesktop.impl.portal.desktop.kde"


class OnKWin(EveryDesktop, WaylandDesktopTestCase):
    desktop_class = KWin

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.wait_for_binding()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def components(cls):
        return cls.desktop.shortcut_components()

    @classmethod
    def wait_for_binding(cls):
        """Until the desktop holds Kavirel's shortcut."""
        wait_until(lambda: len(cls.components()) == 1, timeout=60, interval=0.5, what="kglobalaccel to hold Ctrl+T")
        settle(cls.app)

    def test_unchecked_ctrl_t_is_the_focused_programs_and_checked_again_it_converts_through_the_same_component(self):
        before = self.components()
        self.desktop.focus_x11(self.app)
        self.app.click("cbHKEnabled")
        self.put_formatted("wayland")
        said = len(self.copier.said.read())
        self.desktop.ctrl_t()
        self.assertEqual(self.desktop.convert(self.app)[0], 1)
        self.assert_formatted_stays()
        self.assertIn("ctrl+t", self.copier.said.read()[said:], "Ctrl+T reached the focused program")
        # The user goes back to Kavirel's window to check the box again.
        self.desktop.focus_x11(self.app)
        self.app.click("cbHKEnabled")
        self.wait_for_binding()
        self.assertEqual(self.components(), before, "the desktop's component is the same one")
        self.put_formatted("wayland")
        self.desktop.ctrl_t()
        self.assert_plain_text_everywhere(BOLD.encode() + CRLF)
        self.assert_no_error_box()

    def test_the_portal_killed_the_grab_serves_and_the_portal_started_again_binds(self):
        for name in (PORTAL, KDE_BACKEND):
            pid = self.desktop.bus_pid(name)
            self.assertIsNotNone(pid, name)
            os.kill(pid, signal.SIGKILL)
        # Until Kavirel has seen the portal go, Ctrl+T in its own window may reach it as a key.
        self.desktop.focus_x11(self.app)
        owner = self.x.own(FORMATTED)

        def typed_ctrl_t_converts():
            self.desktop.ctrl_t()
            try:
                return wait_until(lambda: self.desktop.wl_paste() == BOLD.encode() + CRLF, timeout=2,
                                  what="the conversion")
            except AssertionError:
                return False
        wait_until(typed_ctrl_t_converts, timeout=30, interval=0.5, what="the X11 grab to serve again")
        end(owner)
        # The desktop starts the portal again (here: a program asks for it); Kavirel binds again.
        self.desktop.gdbus("-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                           "org.freedesktop.DBus.StartServiceByName", PORTAL, "0")
        self.wait_for_binding()
        self.put_formatted("wayland")
        self.desktop.ctrl_t()
        self.assert_plain_text_everywhere(BOLD.encode() + CRLF)
        self.assert_no_error_box()

    def test_a_backend_that_binds_in_bind_shortcuts_binds_too(self):
        # Our own backend behind the real frontend, on a bus of its own, for a second Kavirel.
        bus = PortalBus()
        self.addCleanup(bus.stop)
        bus.start_portal()
        app = Kavirel(self.x)
        self.addCleanup(app.cleanup)
        app.x = type(self.x)(dict(self.x.env, DBUS_SESSION_BUS_ADDRESS=bus.address))
        app.start(wait_for_window=False)
        app.window = app.find_window(CAPTION, timeout=30)
        session = bus.said.wait_for(r"session (\S+) \S+ 1", timeout=30)[1].split()[1]
        bus.said.wait_for(rf"bind {session} plain-text CTRL\+t .*")
        self.put_formatted("wayland")
        bus.tell_backend("activate")
        self.assert_plain_text_everywhere(BOLD.encode() + CRLF)


if __name__ == "__main__":
    unittest.main()
