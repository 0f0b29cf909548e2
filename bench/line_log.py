#!/usr/bin/env python3
"""Reads the frame logs of simulators that each played a queue of printers on one port (a day on
the line) and reports, on each simulator's own clock, how long a printer's turn on the port took
against the least the protocol and the technician's pauses allow, and how long the program took
from a printer's plugging to its loader entry against the identification's fixed waits.

  line_log.py --power-cycle-after MS --unplug-after MS --plug-gap MS LOG...

One line of key=value figures per LOG, in their order, then one for all of them (port=all).

A printer's turn runs from its plugging to the next one's (the last: its unplugging and the plug
gap). Its floor chains, on the printer's side:
- plugging to the loader entry's first byte: the watcher's fixed waits from a CTS rise (the
  change wait notices the rise at the least one 100 ms poll later, then lets the line settle
  100 ms; the first sighting waits 1300 ms and the watcher 500 ms more before it asks), then
  every exchange before the entry as the log shows it (the identification's two identify
  commands and its information command, the presence check and the interface query): the
  command on the wire, the printer's own delay, the answer on the wire and the 150 ms of silence
  that completes it. The watcher that is already running when the printer comes, as on the
  line, starts no RTS settle here: that one is spent when the port is opened. The check that
  the port takes the transfer speed costs no line time.
- the loader entry's first byte to the end frame's answer: bench/transfer_log.py's floor.
- the technician: the power cycle after the end frame's answer, the 2 s switched off, then
  the read-back exchanges after power on (the last one up to its answer leaving the printer,
  from which the technician counts the printer left alone), the time left alone, the plug gap.
  The read-back gets no fixed waits: a watcher that missed the power cycle (it was waiting for
  an answer from the printer in its loader) asks at once once its retry pause is over.

The program's share (plugging to the loader entry's last byte, as the log stamps it) is given
against its floor, which is the first part above plus the entry's own wire time.
"""
import re
import statistics
import sys
from pathlib import Path

import transfer_log
from transfer_log import FIRMWARE_BAUD, SILENCE_MS, wire

# From a CTS rise to the first identify command: the change wait's poll and its settling pause,
# the first sighting and the pause before identifying (src/watcher/Configuracao.h: kChangePoll,
# kAfterChange, kFirstSightingWait, kBeforeIdentify).
WATCHER_WAITS_MS = 100.0 + 100.0 + 1300.0 + 500.0
# How long the technician keeps a printer switched off in a power cycle (the simulator's
# kPowerCycleOffMs).
POWER_OFF_MS = 2000.0
COMMAND_LENGTH = 2

LINE = re.compile(r"^\[\s*(\d+) ms\] (.*)$")
PLUGGED = re.compile(r"^printer (\d+)/(\d+) plugged")
UNPLUGGED = re.compile(r"^printer (\d+)/(\d+) unplugged")
TAG = re.compile(r"^printer (\d+)/(\d+): (.*)$")
COMMAND = re.compile(r"^rx (identify|information|interface): ")
REPLY = re.compile(r"^tx (identify|info|interface) reply: (.*)$")


def printers_of(path):
    """Each printer of the log in its order: plugged, unplugged and its own events."""
    printers = {}
    for raw in Path(path).read_text().splitlines():
        m = LINE.match(raw)
        if not m:
            continue
        t, text = float(m.group(1)), m.group(2)
        if p := PLUGGED.match(text):
            printers[int(p.group(1))] = {"plugged": t, "unplugged": None, "events": []}
        elif p := UNPLUGGED.match(text):
            printers[int(p.group(1))]["unplugged"] = t
        elif p := TAG.match(text):
            printers[int(p.group(1))]["events"].append((t, p.group(3)))
    return [printers[k] for k in sorted(printers)]


def command_exchanges(events):
    """Each command answered outside the loader: (rx ms, tx ms, reply length), in order."""
    found = []
    pending = None
    for t, text in events:
        if COMMAND.match(text):
            pending = t
        elif (m := REPLY.match(text)) and pending is not None:
            if ".." in m.group(2):
                sys.exit("a reply longer than the log shows whole")
            found.append((pending, t, len(m.group(2).split())))
            pending = None
    return found


def exchange_floor(exchanges, last_until_reply=False):
    """The least the exchanges take on the line at the firmware's speed, each completed by its
    answer's silence; or, with last_until_reply, the last one only until its answer leaves."""
    total = 0.0
    for i, (rx, tx, length) in enumerate(exchanges):
        total += wire(COMMAND_LENGTH, FIRMWARE_BAUD) + (tx - rx)
        if not (last_until_reply and i == len(exchanges) - 1):
            total += wire(length, FIRMWARE_BAUD) + SILENCE_MS
    return total


def first(events, prefix, after=None):
    for t, text in events:
        if text.startswith(prefix) and (after is None or t >= after):
            return t
    return None


def printer_figures(printer, pauses):
    """What one printer's turn took against its floor, phase by phase; None when it did not go
    the whole way (no loader entry, no complete transfer, no read-back)."""
    events = printer["events"]
    entry, frames = transfer_log.exchanges(events)
    if entry is None or not frames or frames[-1]["kind"] != "end":
        return None
    entry_wire = wire(entry["length"], entry["baud"])
    entry_start = entry["rx"] - entry_wire
    end_tx = frames[-1]["tx"]
    off = first(events, "power off", end_tx)
    on = first(events, "power on", end_tx)
    if off is None or on is None or printer["unplugged"] is None:
        return None
    before_entry = command_exchanges([e for e in events if e[0] <= entry["rx"]])
    read_back = command_exchanges([e for e in events if e[0] >= on])
    if not read_back:
        return None
    share_floor = WATCHER_WAITS_MS + exchange_floor(before_entry) + entry_wire
    transfer_floor = transfer_log.floor_end(entry, frames) - entry_start
    read_back_floor = exchange_floor(read_back, last_until_reply=True)
    last_answer = read_back[-1][1]
    plugged = printer["plugged"]
    return {
        "share": entry["rx"] - plugged,
        "share_floor": share_floor,
        # Each phase's time over its floor; together they tile the turn up to the unplugging.
        "over_identification": (entry_start - plugged) - (share_floor - entry_wire),
        "over_transfer": (end_tx - entry_start) - transfer_floor,
        "over_read_back": (last_answer - on) - read_back_floor,
        "over_technician": (off - end_tx - pauses["power_cycle_after"]) +
                           (on - off - POWER_OFF_MS) +
                           (printer["unplugged"] - last_answer - pauses["unplug_after"]),
        "floor_to_unplug": share_floor - entry_wire + transfer_floor +
                           pauses["power_cycle_after"] + POWER_OFF_MS + read_back_floor +
                           pauses["unplug_after"],
    }


def port_figures(path, pauses):
    printers = printers_of(path)
    figures = [printer_figures(p, pauses) for p in printers]
    # Counted on the printer's side: each loader entry and each image that checked.
    entries = [sum(1 for _, text in p["events"] if text.startswith("rx loader entry"))
               for p in printers]
    checked = [sum(1 for _, text in p["events"]
                   if text.startswith("update complete") and text.endswith("image checked"))
               for p in printers]
    result = {"printers": len(printers), "whole": sum(1 for f in figures if f),
              "entries": sum(entries), "entered_twice": sum(1 for n in entries if n > 1),
              "checked": sum(1 for n in checked if n == 1)}
    whole = [f for f in figures if f]
    if not printers or printers[-1]["unplugged"] is None or len(whole) != len(printers):
        return result, whole, None
    # The turns tile the day from the first plugging to the plug gap after the last unplugging.
    day = printers[-1]["unplugged"] + pauses["plug_gap"] - printers[0]["plugged"]
    floor = sum(f["floor_to_unplug"] + pauses["plug_gap"] for f in whole)
    result.update(turn_s=day / len(printers) / 1000.0, floor_turn_s=floor / len(printers) / 1000.0)
    return result, whole, (day, floor)


def summary(result, whole, times):
    if times:
        day, floor = times
        n = result["printers"]
        result["per_hour"] = round(3600000.0 * n / day, 2)
        result["floor_per_hour"] = round(3600000.0 * n / floor, 2)
        result["ratio"] = round(day / floor, 4)
        result["turn_s"] = round(result["turn_s"], 2)
        result["floor_turn_s"] = round(result["floor_turn_s"], 2)
    if whole:
        shares = [f["share"] for f in whole]
        result["share_median_ms"] = round(statistics.median(shares))
        result["share_max_ms"] = round(max(shares))
        result["share_floor_ms"] = round(statistics.mean(f["share_floor"] for f in whole))
        for phase in ("identification", "transfer", "read_back", "technician"):
            result[f"over_{phase}_ms"] = round(statistics.mean(f[f"over_{phase}"] for f in whole))
    return " ".join(f"{k}={v}" for k, v in result.items())


def main():
    args = sys.argv[1:]
    names = {"--power-cycle-after": "power_cycle_after", "--unplug-after": "unplug_after",
             "--plug-gap": "plug_gap"}
    pauses = {}
    logs = []
    while args:
        if args[0] in names and len(args) > 1:
            pauses[names[args[0]]] = float(args[1])
            args = args[2:]
        else:
            logs.append(args.pop(0))
    if len(pauses) != len(names) or not logs:
        sys.exit(__doc__)
    every = {"printers": 0, "whole": 0, "entries": 0, "entered_twice": 0, "checked": 0}
    all_whole = []
    day_sum = floor_sum = 0.0
    all_timed = True
    for log in logs:
        result, whole, times = port_figures(log, pauses)
        print(f"port={Path(log).stem} " + summary(dict(result), whole, times))
        for key in every:
            every[key] += result[key]
        all_whole += whole
        if times:
            day_sum += times[0]
            floor_sum += times[1]
        else:
            all_timed = False
    if all_timed:
        # Per port: every port's printers over every port's day, the mean port's rate.
        every.update(turn_s=day_sum / every["printers"] / 1000.0,
                     floor_turn_s=floor_sum / every["printers"] / 1000.0)
    print("port=all " + summary(every, all_whole, (day_sum, floor_sum) if all_timed else None))


if __name__ == "__main__":
    main()
