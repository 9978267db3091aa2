#!/usr/bin/python3
"""A GTK 3 window of text fields for the accessibility insertion tests.

Fields: "entry" (a text entry), "view" (a multi-line text view), "password" (an entry that
hides its text), "stubborn" (an entry that, once focused, drops the first insertion it is asked for,
as an editor that claims success and changes nothing), "locked" (an entry that becomes
read-only once it has the focus).

Usage: gtk_fields.py STATE_FILE [LANDED_FILE]. Commands on standard input, one per line, each answered
with "ok" (or "error ...") on standard output:
  focus NAME            give NAME the keyboard focus
  set NAME TEXT         replace NAME's text (TEXT may be empty)
  select NAME START END select characters [START, END) of NAME
The state file is rewritten after every change: one JSON object mapping each field to
{"text": ..., "caret": ..., "focused": ...}. With LANDED_FILE every change of a field
to a non-empty text appends "WALL_CLOCK_MS FIELD TEXT" to it (for measurements).
"""
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

state_file = sys.argv[1]
landed = open(sys.argv[2], "a", encoding="utf-8") if len(sys.argv) > 2 else None
window = Gtk.Window(title="gtk-fields")
window.set_default_size(420, 300)
window.move(40, 40)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
window.add(box)

fields = {}
fields["entry"] = Gtk.Entry()
fields["view"] = Gtk.TextView()
fields["view"].set_size_request(-1, 80)
fields["password"] = Gtk.Entry(visibility=False)
fields["stubborn"] = Gtk.Entry()
fields["locked"] = Gtk.Entry()
for widget in fields.values():
    box.pack_start(widget, False, False, 0)

armed = {"stubborn": False}


def drop_first_insertion(entry, text, length, position):
    if armed["stubborn"]:
        armed["stubborn"] = False
        entry.stop_emission_by_name("insert-text")


def arm(entry, event):
    armed["stubborn"] = True


fields["stubborn"].connect("insert-text", drop_first_insertion)
fields["stubborn"].connect("focus-in-event", arm)
fields["locked"].connect("focus-in-event", lambda entry, event: entry.set_editable(False))


def text_of(widget):
    if isinstance(widget, Gtk.TextView):
        buffer = widget.get_buffer()
        return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    return widget.get_text()


def caret_of(widget):
    if isinstance(widget, Gtk.TextView):
        buffer = widget.get_buffer()
        return buffer.get_iter_at_mark(buffer.get_insert()).get_offset()
    return widget.get_position()


def write_state(*_):
    state = {
        name: {"text": text_of(w), "caret": caret_of(w), "focused": w.has_focus()}
        for name, w in fields.items()
    }
    temporary = state_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump(state, out, ensure_ascii=False)
    os.replace(temporary, state_file)
    return True


def stamp(name):
    text = text_of(fields[name])
    if landed is not None and text:
        landed.write("%.3f %s %s\n" % (time.time() * 1000.0, name, text))
        landed.flush()


def command(line):
    words = line.rstrip("\n").split(" ", 2)
    name = words[1] if len(words) > 1 else ""
    widget = fields.get(name)
    if widget is None:
        return "error unknown field"
    if words[0] == "focus":
        window.present()
        widget.grab_focus()
        if isinstance(widget, Gtk.Entry):
            widget.set_position(-1)  # no selection, caret at the end
    elif words[0] == "set":
        text = words[2] if len(words) > 2 else ""
        if isinstance(widget, Gtk.TextView):
            widget.get_buffer().set_text(text)
        else:
            widget.set_text(text)
    elif words[0] == "select":
        start, end = (int(x) for x in words[2].split())
        if isinstance(widget, Gtk.TextView):
            buffer = widget.get_buffer()
            buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
        else:
            widget.select_region(start, end)
    else:
        return "error unknown command"
    return "ok"


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    answer = command(line)
    write_state()
    print(answer, flush=True)
    return True


for name, widget in fields.items():
    changes = widget.get_buffer() if isinstance(widget, Gtk.TextView) else widget
    changes.connect("changed", lambda _, name=name: (stamp(name), write_state()))
    changes.connect("notify::cursor-position", write_state)

window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.timeout_add(200, write_state)
print("ready", flush=True)
Gtk.main()
