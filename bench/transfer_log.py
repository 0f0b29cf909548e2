#!/usr/bin/env python3
"""Reads the simulator's frame log of one update and reports, on the simulator's own clock, how
long the update took, the least the protocol allows for the same exchanges, and the gap between
each acknowledgement and the next data frame.

  transfer_log.py LOG                 one line of key=value figures
  transfer_log.py LOG --plot-data DIR blocks.dat, resends.dat, restarts.dat for the plot
  transfer_log.py LOG --link-delay MS also the floor through a link that delays each way MS ms

The least time chains the exchanges the log shows, frame by frame: a frame spends its length on
the wire; the printer answers after its own delay (taken from the log, it is not the host's);
the answer spends its length on the wire and is complete after 150 ms of silence; the host's
pause after a frame starts when its write returns, which on a network port is when the bytes are
handed over, so the pause runs during the frame's wire time. The next frame can start at the
later of the pause's end and the answer's completion, plus the pause a refusal asks for.

Through a link that delays each segment D ms each way, a frame reaches the printer D ms after it
was written and its answer reaches the host D ms after it was sent: every exchange in which the
host waits for the answer (the loader entry, and each frame whose answer ends after the host's
pause) takes one round trip of 2 D more, while a pause that outlasts the answer (the header's
2 s) hides it. The link floor chains the exchanges that way.
"""
import re
import statistics
import sys
from pathlib import Path

SILENCE_MS = 150.0
REOPEN_WAIT_MS = 15000.0
PAUSE_AFTER = {"header": 2000.0, "block": 250.0, "end": 0.0}
# The pause a refusal adds before the next frame, by frame kind and code.
REFUSAL_PAUSE = {("header", "02"): 250.0, ("block", "02"): 500.0, ("block", "01"): 500.0,
                 ("block", "03"): 15000.0}
FRAME_LENGTH = {"header": 5, "block": 1024, "end": 3}
REPLY_LENGTH = 2
FIRMWARE_BAUD = 9600

LINE = re.compile(r"^\[\s*(\d+) ms\] (.*)$")


def wire(length, baud):
    return length * 10.0 * 1000.0 / baud


def parse(path):
    events = []
    for raw in Path(path).read_text().splitlines():
        m = LINE.match(raw)
        if m:
            events.append((float(m.group(1)), m.group(2)))
    return events


def exchanges(events):
    """The loader entry and every frame after it: (kind, block, rx ms, tx ms, reply, baud)."""
    baud = FIRMWARE_BAUD
    entry = None
    frames = []
    pending = None
    for t, text in events:
        if text.startswith("line speed "):
            baud = int(text.split()[2])
        elif text.startswith("rx loader entry: "):
            length = len(text.split(": ", 1)[1].split())
            entry = {"rx": t, "baud": baud, "length": length}
        elif text.startswith("tx entry reply") and entry and "tx" not in entry:
            entry["tx"] = t
        elif text.startswith("rx header:"):
            pending = {"kind": "header", "block": None, "rx": t, "baud": baud}
        elif text.startswith("rx block ") and "checksum wrong" not in text:
            pending = {"kind": "block", "block": int(text.split()[2].rstrip(":")), "rx": t,
                       "baud": baud}
        elif text.startswith("rx end:"):
            pending = {"kind": "end", "block": None, "rx": t, "baud": baud}
        elif text.startswith("tx ") and " reply: " in text and pending:
            pending["tx"] = t
            pending["reply"] = text.split(": ", 1)[1].strip()
            frames.append(pending)
            pending = None
    return entry, frames


def floor_end(entry, frames, round_trip=0.0):
    """When the end frame's answer leaves the printer at the least, on the printer's clock."""
    start = entry["rx"] - wire(entry["length"], entry["baud"])
    reply_end = entry["tx"] + wire(REPLY_LENGTH, entry["baud"])
    # The floor's own clock: the printer's delays are kept, the host's are not.
    floor_next = reply_end + SILENCE_MS + round_trip + REOPEN_WAIT_MS
    floor_tx = floor_next
    for frame in frames:
        kind, baud = frame["kind"], frame["baud"]
        on_wire = wire(FRAME_LENGTH[kind], baud)
        printer_delay = frame["tx"] - frame["rx"]
        floor_start = floor_next
        floor_tx = floor_start + on_wire + printer_delay
        answered = floor_tx + wire(REPLY_LENGTH, baud) + SILENCE_MS + round_trip
        code = frame["reply"].split()
        extra = REFUSAL_PAUSE.get((kind, code[1]), 0.0) if code[0] == "15" else 0.0
        floor_next = max(floor_start + PAUSE_AFTER[kind], answered) + extra
    return floor_tx


def figures(entry, frames, link_delay_ms=None):
    start = entry["rx"] - wire(entry["length"], entry["baud"])
    end = frames[-1]
    measured = end["tx"] - start
    floor = floor_end(entry, frames) - start
    gaps = []
    for ack, following in zip(frames, frames[1:]):
        if following["kind"] == "block" and ack["reply"] == "06 00" and ack["kind"] == "block":
            first_byte = following["rx"] - wire(FRAME_LENGTH["block"], following["baud"])
            gaps.append(first_byte - ack["tx"])
    blocks = sum(1 for f in frames if f["kind"] == "block")
    result = {
        "baud": frames[0]["baud"],
        "frames": blocks,
        "measured_ms": round(measured),
        "floor_ms": round(floor),
        "ratio": round(measured / floor, 4),
        "gap_median_ms": round(statistics.median(gaps), 1),
        "gap_max_ms": round(max(gaps), 1),
        "start_ms": start,
    }
    if link_delay_ms is not None:
        link_floor = floor_end(entry, frames, 2.0 * link_delay_ms) - start
        result["link_floor_ms"] = round(link_floor)
        result["link_ratio"] = round(measured / link_floor, 4)
    return result


def plot_data(frames, start, directory):
    out = Path(directory)
    out.mkdir(parents=True, exist_ok=True)
    seen = set()
    with open(out / "blocks.dat", "w") as blocks, open(out / "resends.dat", "w") as resends, \
            open(out / "restarts.dat", "w") as restarts:
        for frame in frames:
            if frame["kind"] != "block":
                continue
            seconds = (frame["rx"] - start) / 1000.0
            code = frame["reply"]
            line = f"{seconds:.3f} {frame['block']}\n"
            (resends if frame["block"] in seen and frame["block"] != 0 else blocks).write(line)
            if code.startswith("15 03"):
                restarts.write(line)
            seen.add(frame["block"])
            if code.startswith("15 03"):
                seen.clear()


def main():
    options = dict(zip(sys.argv[2::2], sys.argv[3::2]))
    if len(sys.argv) < 2 or len(sys.argv) % 2 != 0 or \
            not set(options) <= {"--plot-data", "--link-delay"}:
        sys.exit(__doc__)
    events = parse(sys.argv[1])
    entry, frames = exchanges(events)
    if entry is None or not frames or frames[-1]["kind"] != "end":
        sys.exit(f"{sys.argv[1]}: no complete update in this log")
    delay = options.get("--link-delay")
    result = figures(entry, frames, float(delay) if delay is not None else None)
    if "--plot-data" in options:
        plot_data(frames, result["start_ms"], options["--plot-data"])
    del result["start_ms"]
    print(" ".join(f"{k}={v}" for k, v in result.items()))


if __name__ == "__main__":
    main()
