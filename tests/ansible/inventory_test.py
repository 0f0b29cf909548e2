#!/usr/bin/env python3
"""The read-only plays of contrib/ansible against shops on this machine, which must change nothing.

Two shops, as in the fleet's test (local connections, simulated printers on 127.0.0.1): the
northern one with a printer one version behind, one already at the new version and a port whose
name carries terminal controls and a direction override (no such device); the southern one with
a printer one version behind and a port where no server listens. Every simulator runs with
--no-update-expected, so its exit status says whether its loader was ever entered.

  1. inventory-printers.yml: one table and one JSON file on the controller hold every port of
     both shops, with the model and version that answered or why the port cannot be used; the
     table counts the printers of each version; no shop changes or fails, and the hostile name
     is shown inert.
  2. update-printers.yml --check --diff: the program plans each shop's update (--dry-run) and
     the fleet's plan shows the printers that would be updated; a shop with a printer to update
     is changed, and one whose real run would fail (a port that cannot be opened) fails after
     the plan; the plan shows the hostile name inert too.

Afterwards every simulator's loader was never entered, and no record of updates was written.

  inventory_test.py --playbook UPDATE_PLAYBOOK --program PROGRAM --sim KQ330_SIM

Exits 77 (skipped) when ansible-playbook is missing.
"""
import json
import sys
from pathlib import Path

# The source tree stays as it is: no compiled copy of the module shared with the fleet's test.
sys.dont_write_bytecode = True
from fleet_test import (NEW_VERSION, OLD_VERSION, Fleet, Printer, check,  # noqa: E402
                        run_test)

# No device of this name exists; its controls would clear a terminal and reverse a line.
HOSTILE_PORT = "/dev/serial/by-id/usb-\x1b[2J\u202eevil\u2028-port0"
SHOWN_INERT = "/dev/serial/by-id/usb-?[2J?evil?-port0"
REFUSED_PORT = "rfc2217://127.0.0.1:1"


def scenario(args, folder):
    fleet = Fleet(args, folder)
    behind = Printer(args.sim, folder, "norte-1", "--no-update-expected")
    current = Printer(args.sim, folder, "norte-2", "--no-update-expected", "--firmware-version",
                      NEW_VERSION)
    south = Printer(args.sim, folder, "sul-1", "--no-update-expected")
    printers = [behind, current, south]
    shops = {"loja-norte": [behind, current], "loja-sul": [south]}
    ports = {"loja-norte": [behind.url, current.url, HOSTILE_PORT],
             "loja-sul": [south.url, REFUSED_PORT]}
    inventory_file = folder / "inventario.json"
    inventory_playbook = str(Path(args.playbook).with_name("inventory-printers.yml"))
    try:
        # 1. The inventory.
        read = fleet.run(shops, "inventory", ports=ports, playbook=inventory_playbook,
                         options=["-e", f"brenvo_inventory_file={inventory_file}"])
        check(read.status == 0, f"inventory: exit {read.status}", read.detail)
        for shop in shops:
            read.expect_shop(shop, changed=False, failed=False)
        check(inventory_file.is_file(), "inventory: no file on the controller", read.detail)
        found = {(p["shop"], p["port"]): p for p in json.loads(inventory_file.read_text())}
        check(sorted(found) == sorted((s, p) for s, its in ports.items() for p in its),
              f"inventory: the file holds {sorted(found)}")
        for printer, version in ((behind, OLD_VERSION), (current, NEW_VERSION),
                                 (south, OLD_VERSION)):
            shop = "loja-sul" if printer is south else "loja-norte"
            entry = found[(shop, printer.url)]
            check(entry["model"] == "10078" and entry["version"] == version
                  and entry["state"] == "livre" and entry["error"] is None,
                  f"inventory: {printer.name}: {entry}")
        for key, cause in ((("loja-norte", HOSTILE_PORT), "dispositivo inexistente"),
                           (("loja-sul", REFUSED_PORT), "conexão recusada")):
            entry = found[key]
            check(entry["state"] == "indisponível" and entry["cause"] == cause
                  and entry["model"] is None and entry["version"] is None,
                  f"inventory: {key[1]!r}: {entry}")
        table = read.task("Inventário da frota")
        lines = next(iter(table.values()))["msg"]
        shown = "\n".join(lines)
        check(all(printer.url in shown for printer in printers) and SHOWN_INERT in shown
              and not any(c in shown for c in "\x1b\u202e\u2028"),
              "inventory: the table lacks a port or shows a control", shown)
        counts = {tuple(line.split()) for line in lines}
        check((OLD_VERSION, "2") in counts and (NEW_VERSION, "1") in counts,
              "inventory: the table does not count the versions", shown)

        # 2. The plan of the update, under --check --diff.
        plan = fleet.run(shops, "check run", ports=ports, options=["--check", "--diff"])
        check(plan.status != 0, "check run: a shop whose real run would fail did not fail",
              plan.detail)
        plan.expect_shop("loja-norte", changed=True, failed=True)
        plan.expect_shop("loja-sul", changed=True, failed=True)
        plan.expect_plans("loja-norte", {behind.url: "update", current.url: "up to date",
                                         HOSTILE_PORT: "port not opened"})
        plan.expect_plans("loja-sul", {south.url: "update", REFUSED_PORT: "port not opened"})
        check(not plan.ran("Atualizar as impressoras da loja"), "check run: the real update ran",
              plan.detail)
        shown = "\n".join(plan.fleet_table("Plano da frota"))
        check(SHOWN_INERT in shown and "\x1b" not in shown,
              "check run: the plan shows the hostile name as it came", shown)
        check("a execução real falharia" in plan.task("Falha no plano da loja")["loja-sul"]
              .get("msg", ""), "check run: loja-sul's failure does not say why", plan.detail)
    finally:
        left = fleet.reap()
        statuses = {p.name: p.quit() for p in printers}
    check(not left, f"processes left running: {left}")
    # --no-update-expected: 0 exactly when the loader was never entered.
    for name, status in statuses.items():
        check(status == 0, f"{name}: simulator exit {status}: its loader was entered")
    for shop in shops:
        record = fleet.state(shop) / "brenvo" / "updates.jsonl"
        check(not record.exists(), f"{shop}: a record of updates was written: {record}")


if __name__ == "__main__":
    sys.exit(run_test(__doc__, scenario, "ok: the fleet read and planned, nothing changed"))
