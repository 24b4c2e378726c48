# SPDX-License-Identifier: GPL-3.0-or-later
"""X damage on a window and its children, timed as it is read: what the
latency benchmarks take for "on the screen"."""
import ctypes
import ctypes.util
import select
import sys
import time


class Damage:
    """First X damage on a window and its children, timed as it is read."""

    def __init__(self, window):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.damage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
        x11, damage = self.x11, self.damage
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 4
        x11.XFree.argtypes = [ctypes.c_void_p]
        for call in ("XConnectionNumber", "XPending", "XFlush"):
            getattr(x11, call).argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        damage.XDamageCreate.restype = ctypes.c_ulong
        damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                           ctypes.c_ulong]
        self.display = x11.XOpenDisplay(None)
        self.base, error = ctypes.c_int(), ctypes.c_int()
        if not self.display or not damage.XDamageQueryExtension(
                self.display, ctypes.byref(self.base), ctypes.byref(error)):
            sys.exit("xdamage: no X display with the DAMAGE extension")
        self.watched = {damage.XDamageCreate(self.display, each, 3)
                        for each in self.with_children(window)}
        x11.XFlush(self.display)
        self.connection = x11.XConnectionNumber(self.display)

    def with_children(self, window):
        root, parent, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ctypes.c_ulong)()
        found = [window]
        if self.x11.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            kids = [children[i] for i in range(count.value)]
            if children:
                self.x11.XFree(children)
            for kid in kids:
                found += self.with_children(kid)
        return found

    def watch(self, until, first_only=False):
        """Times of damage reports until `until` (monotonic), or the first one."""
        seen = []
        event = (ctypes.c_long * 24)()
        while (now := time.monotonic()) < until:
            if not self.x11.XPending(self.display):
                select.select([self.connection], [], [], until - now)
                continue
            self.x11.XNextEvent(self.display, event)
            kind = ctypes.cast(event, ctypes.POINTER(ctypes.c_int)).contents.value
            if kind == self.base.value:
                seen.append(time.monotonic())
                damage_id = ctypes.cast(event, ctypes.POINTER(ctypes.c_ulong))[5]  # XDamageNotifyEvent.damage
                self.damage.XDamageSubtract(self.display, damage_id, 0, 0)
                if first_only:
                    break
        return seen

    def drain(self):
        """Forgets the reports that came so far."""
        self.watch(time.monotonic() + 0.001)
