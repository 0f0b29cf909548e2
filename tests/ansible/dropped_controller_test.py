#!/usr/bin/env python3
"""The playbook of contrib/ansible when its controller drops in the middle of a shop's update.

One shop on this machine (a local connection) with one simulated printer one version behind.
While the printer takes its image, ansible-playbook is hung up as a dropped SSH connection hangs
up the commands of its session: SIGHUP to its whole process group, which a command run in that
session belongs to. Then:

  1. the update goes on without a controller: the printer takes the whole image and checks it;
  2. a new run, started while that update still goes on, waits for it, shows what it did (the
     printer's success, seen back at the new version), finds the printer up to date and leaves
     it out of its loader; the shop is changed, by the update it collected, and not failed;
  3. neither run leaves its number or its result on the shop.

  dropped_controller_test.py --playbook PLAYBOOK --program PROGRAM --sim KQ330_SIM

Exits 77 (skipped) when ansible-playbook is missing.
"""
import os
import signal
import subprocess
import sys
import time

# The source tree stays as it is: no compiled copy of the module shared with the fleet's test.
sys.dont_write_bytecode = True
from fleet_test import NEW_VERSION, Failure, Fleet, Printer, check, run_test  # noqa: E402

SHOP = "loja-centro"
# Well into the image and far from its end: 171 blocks, a quarter of a second each.
HANG_UP_AT_BLOCK = 20
# From the play's start to that block: ansible's start, the printer's identification, the 15 s
# before the transfer and 20 blocks are about 30 s.
TO_HANG_UP_S = 180
# A hung-up ansible-playbook ends at once; this only bounds a test whose controller does not.
CONTROLLER_END_S = 30


def hang_up_mid_transfer(playbook, printer):
    """Hangs up the controller once the printer has taken HANG_UP_AT_BLOCK blocks."""
    deadline = time.monotonic() + TO_HANG_UP_S
    while f"rx block {HANG_UP_AT_BLOCK}:" not in printer.log.read_text(errors="replace"):
        check(playbook.process.poll() is None,
              f"first run: ansible-playbook ended before block {HANG_UP_AT_BLOCK}",
              playbook.shown_tail())
        check(time.monotonic() < deadline, f"first run: no block {HANG_UP_AT_BLOCK} in time",
              playbook.shown_tail())
        time.sleep(0.1)
    os.killpg(playbook.process.pid, signal.SIGHUP)
    try:
        playbook.process.wait(timeout=CONTROLLER_END_S)
    except subprocess.TimeoutExpired:
        os.killpg(playbook.process.pid, signal.SIGKILL)
        playbook.process.wait()
        raise Failure("first run: ansible-playbook outlived its hang-up")
    print(f"first run: hung up at block {HANG_UP_AT_BLOCK} after "
          f"{time.monotonic() - playbook.started:.0f} s", flush=True)


def scenario(args, folder):
    fleet = Fleet(args, folder)
    printer = Printer(args.sim, folder, "centro-1")
    try:
        hang_up_mid_transfer(fleet.start({SHOP: [printer]}, "first run"), printer)
        check("rx end:" not in printer.log.read_text(errors="replace"),
              "the update ended before the controller came back: nothing was left to wait for")

        second = fleet.run({SHOP: [printer]}, "second run")
        check(second.status == 0, f"second run: exit {second.status}", second.detail)
        second.expect_shop(SHOP, changed=True, failed=False)
        earlier = second.task("Resultado da atualização anterior").get(SHOP)
        check(earlier is not None, "second run: the earlier update was not collected",
              second.detail)
        check(earlier["changed"] and earlier["msg"] == [
            f"{printer.url}: success (lida depois: {NEW_VERSION})"],
              f"second run: the earlier update's result: {earlier}")
        second.expect_outcomes(SHOP, {printer.url: ("up to date", None)})
        second.expect_in_table(SHOP, printer.url, "up to date")
        check(not second.task("Resultado da loja")[SHOP]["changed"],
              "second run: its own update changed something", second.detail)
        check(printer.loader_entries() == 1,
              f"the loader was entered {printer.loader_entries()} times")

        job = fleet.state(SHOP) / "brenvo" / "ansible-job"
        check(not job.exists(), f"the shop still holds a run's number: {job}")
        kept = sorted(path.name for path in fleet.async_dir.iterdir())
        check(not kept, f"the shop still holds runs' results: {kept}")
    finally:
        left = fleet.reap()
        status = printer.quit()
    check(not left, f"processes left running: {left}")
    # The simulator's own word: the update the hung-up controller started reached its end frame
    # and its image checked against the header's sum.
    check(status == 0, f"centro-1: simulator exit {status}, expected a checked image")


if __name__ == "__main__":
    sys.exit(run_test(__doc__, scenario, "ok: a shop's update outlived its controller, and the "
                                         "next run collected it"))
