#!/usr/bin/python3
"""What a person sees: bytes a program wrote to its terminal, played through a terminal emulator
(Debian's python3-pyte).

    render_screen.py STEPS

STEPS holds, in order, "size COLUMNS ROWS\\n" (the first one opens the terminal; a later one
resizes it, as a user dragging the window does) and "bytes COUNT\\n" followed by that many bytes.
Prints, one item a line:

    title TEXT             the window title the bytes set, escaped as a Python literal
    cursor ROW COLUMN
    history COUNT          then COUNT lines scrolled off the top, oldest first
    screen COUNT           then COUNT rows of the screen, top first

Each line of the history and the screen is "CELLS TEXT": how many cells from the left the row
uses up to its last non-blank one (a row that used the last column had to wrap there), then
its text without the blanks at its end.
"""

import sys

import pyte


def row_text(line, columns):
    cells = [line[x].data for x in range(columns)]
    used = 0
    for x, data in enumerate(cells):
        if data not in ("", " "):
            used = x + 1
    return "%d %s" % (used, "".join(cells).rstrip(" "))


def main(path):
    with open(path, "rb") as steps_file:
        data = steps_file.read()
    screen = None
    stream = None
    at = 0
    while at < len(data):
        end = data.index(b"\n", at)
        words = data[at:end].decode("ascii").split()
        at = end + 1
        if words[0] == "size":
            columns, rows = int(words[1]), int(words[2])
            if screen is None:
                screen = pyte.HistoryScreen(columns, rows, history=100000)
                stream = pyte.ByteStream(screen)
            else:
                screen.resize(rows, columns)
        elif words[0] == "bytes":
            count = int(words[1])
            stream.feed(data[at:at + count])
            at += count
        else:
            raise SystemExit("unknown step: %r" % words)

    out = sys.stdout
    out.reconfigure(encoding="utf-8", errors="backslashreplace")
    out.write("title %s\n" % ascii(screen.title))
    out.write("cursor %d %d\n" % (screen.cursor.y, screen.cursor.x))
    history = list(screen.history.top)
    out.write("history %d\n" % len(history))
    for line in history:
        out.write(row_text(line, screen.columns) + "\n")
    out.write("screen %d\n" % screen.lines)
    for y in range(screen.lines):
        out.write(row_text(screen.buffer[y], screen.columns) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
