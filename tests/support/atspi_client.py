#!/usr/bin/python3
# What a screen reader sees of the program, and what it can do there, through the
# desktop's accessibility library (at-spi). Run with Debian's /usr/bin/python3 (the
# bindings are Debian's) in the environment of the test's buses.
#
#   atspi_client.py tree TITLE                    every window named TITLE, one node a line
#   atspi_client.py do TITLE ROLE NAME            the node's first action
#   atspi_client.py settext TITLE ROLE NAME TEXT  replaces the node's editable text
#   atspi_client.py focus TITLE ROLE NAME         gives the node the keyboard focus
#   atspi_client.py follow TITLE ROLE NAME        listens as a screen reader does: prints
#       "ready" once listening, "value V" for every new value of a progress bar ("value ?"
#       when the bar went away before its value could be read), and
#       "end" (then exits) once the window shows the node
#
# A tree line: depth, role, name, states, value, text, extents (x,y,w,h on the screen),
# description, separated by tabs; newlines and tabs inside are written as \n and \t. Exit status 0
# when done, 2 when no such node (or window) exists, 3 when the node refused.
import os
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
warnings.simplefilter("ignore", DeprecationWarning)
from gi.repository import Atspi, Gio, GLib  # noqa: E402

STATES = [
    ("enabled", Atspi.StateType.ENABLED),
    ("focusable", Atspi.StateType.FOCUSABLE),
    ("focused", Atspi.StateType.FOCUSED),
    ("checked", Atspi.StateType.CHECKED),
    ("selected", Atspi.StateType.SELECTED),
    ("showing", Atspi.StateType.SHOWING),
    ("visible", Atspi.StateType.VISIBLE),
    ("editable", Atspi.StateType.EDITABLE),
    ("expanded", Atspi.StateType.EXPANDED),
    ("active", Atspi.StateType.ACTIVE),
]


def clean(text):
    return (text or "").replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def windows(title):
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is not None and window.get_name() == title:
                yield window


def line(node, depth):
    states = node.get_state_set()
    names = [n for n, s in STATES if states.contains(s)]
    value = ""
    v = node.get_value_iface()
    if v is not None:
        value = "%g" % v.get_current_value()
    text = ""
    t = node.get_text_iface()
    if t is not None:
        text = t.get_text(0, -1)
    extents = ""
    c = node.get_component_iface()
    if c is not None:
        r = c.get_extents(Atspi.CoordType.SCREEN)
        extents = "%d,%d,%d,%d" % (r.x, r.y, r.width, r.height)
    return "\t".join([str(depth), node.get_role_name(), clean(node.get_name()), ",".join(names), value,
                      clean(text), extents, clean(node.get_description())])


def walk(node, depth, out):
    out.append(line(node, depth))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def find(node, role, name):
    if node.get_role_name() == role and node.get_name() == name:
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = find(child, role, name) if child is not None else None
        if found is not None:
            return found
    return None


def watch_registrations():
    """The event names the registry announces listeners for from now on (on the
    accessibility bus the test gives in AT_SPI_BUS_ADDRESS)."""
    announced = set()
    address = os.environ.get("AT_SPI_BUS_ADDRESS")
    if not address:
        return announced
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)

    def on_registered(connection, sender, path, interface, signal, parameters):
        announced.add(parameters[1])

    bus.signal_subscribe(None, "org.a11y.atspi.Registry", "EventListenerRegistered", None, None,
                         Gio.DBusSignalFlags.NONE, on_registered)
    WATCHERS.append(bus)
    return announced


# Connections kept open for as long as the client runs.
WATCHERS = []


def wait_until(condition, seconds):
    """Runs the main loop until `condition` holds or `seconds` have passed."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while not condition() and time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.01)


def follow(title, role, name):
    # A node that goes while the tree is read makes its reading fail: not ended yet, the
    # next event or look reads the tree anew.
    def ended():
        try:
            return any(find(w, role, name) is not None for w in windows(title))
        except GLib.Error:
            return False

    finishing = []

    def finish():
        print("end", flush=True)
        Atspi.event_quit()
        return False

    # "end" once the window shows the node; True while it does not yet. The tree read here
    # can be ahead of events still waiting on the bus: "end" waits until they are handled.
    def not_ended_yet():
        if finishing:
            return False
        if not ended():
            return True
        finishing.append(True)
        GLib.idle_add(finish, priority=GLib.PRIORITY_LOW)
        return False

    def on_event(event):
        if event.type == "object:property-change:accessible-value":
            # The bar can be gone (its page left) by the time its last change is handled:
            # the change was told, its value can no longer be read.
            try:
                if event.source.get_role_name() != "progress bar":
                    return
                value = event.source.get_value_iface()
                text = "value %g" % value.get_current_value() if value is not None else "value ?"
            except GLib.Error:
                text = "value ?"
            print(text, flush=True)
        else:
            not_ended_yet()

    # Each event as it is registered, and as the registry announces it.
    events = {"object:property-change:accessible-value": "Object:PropertyChange:AccessibleValue",
              "object:children-changed": "Object:ChildrenChanged"}
    announced = watch_registrations()
    listener = Atspi.EventListener.new(on_event)
    for event in events:
        listener.register(event)
    # A program sends only the events it knows a listener for, and learns of a new
    # listener from the registry's announcement: "ready" once the announcements have gone
    # out, so that whatever the test does next comes to the program after them.
    wait_until(lambda: all(e in announced for e in events.values()), 10)
    print("ready", flush=True)
    if ended():
        print("end", flush=True)
        return 0
    # The tree is also read again every 250 ms: the end page's last event can arrive
    # before the node it added is readable, and no later event would look again.
    GLib.timeout_add(250, not_ended_yet)
    Atspi.event_main()
    return 0


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__ or "usage: tree|do|settext|focus TITLE ...\n")
        return 1
    command, title = argv[1], argv[2]
    if command == "tree":
        out = []
        for w in windows(title):
            walk(w, 0, out)
        if not out:
            return 2
        print("\n".join(out))
        return 0
    role, name = argv[3], argv[4]
    if command == "follow":
        return follow(title, role, name)
    node = None
    for w in windows(title):
        node = find(w, role, name)
        if node is not None:
            break
    if node is None:
        return 2
    if command == "do":
        action = node.get_action_iface()
        return 0 if action is not None and action.do_action(0) else 3
    if command == "settext":
        editable = node.get_editable_text_iface()
        return 0 if editable is not None and editable.set_text_contents(argv[5]) else 3
    if command == "focus":
        component = node.get_component_iface()
        return 0 if component is not None and component.grab_focus() else 3
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
