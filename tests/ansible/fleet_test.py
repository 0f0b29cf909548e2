#!/usr/bin/env python3
"""The playbook of contrib/ansible run by ansible-playbook against shops on this machine.

Each shop is a host of its own (a local connection) with its own simulated printers on
127.0.0.1 and its own record folder; the program is given by path, so nothing is installed.
What the playbook did is read from ansible's own results, which callback_plugins/brenvo_report.py
writes as JSON: the recap's counts per shop, the results the shops kept, and the fleet's table.

  0. Under --check --diff, the program's dry run plans an update of every printer; both shops
     report a change, and no printer enters its loader.
  1. Every printer is one version behind: each is updated, verified after its power cycle, and
     both shops report a change. A check run then plans nothing.
  2. The same printers, now at the new version, are left alone: no change, no failure. In this
     run and the check before it the second shop names its printer com1 (a ports directory of its
     own), which the program writes COM1: each table has one row for it.
  3. A fresh printer whose cable is pulled at an early block joins the first shop: that shop
     fails, with its printers in the fleet's table, while the second shop succeeds unchanged.
     Meanwhile a third shop's printer is updated but never switched off and on: that shop is
     changed and failed, its printer shown as not verified; and an LP shop's printer, whose
     version has a ninth character, is updated and verified as its program says.

  fleet_test.py --playbook PLAYBOOK --program PROGRAM --program-lp LP_PROGRAM --sim KQ330_SIM

Exits 77 (skipped) when ansible-playbook is missing.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIPPED = 77
OLD_VERSION = "01.20.00"
NEW_VERSION = "01.21.04"
IMAGE_BLOCKS = 171
# An LP printer reports a ninth version character; its program compares the first eight.
LP_MODEL = "10073"
LP_OLD_VERSION = "02.51.00A"
LP_NEW_VERSION = "02.52.00A"
OTHER_THAN_NEW = object()
# A whole update without pacing is about 75 s; the playbook's run is given four times that.
PLAYBOOK_TIMEOUT_S = 300
# How often the controller asks a shop whether its run has ended: often enough that a run's end
# is seen within a few seconds, seldom enough that the asking leaves the cores to the printers.
POLL_SECONDS = 2
# What ansible leaves running is killed at the end; this is how long the kill may take to be
# seen in /proc before the test gives up on it.
REAP_WAIT_S = 10


# What the role's tables show of a text from outside: each control and each character that breaks
# a line, reorders or hides text as one '?'.
INERT = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u180e\u200b-\u200f\u2028-\u202e\u2060-\u2064"
                   "\u2066-\u2069\ufeff\ufff9-\ufffb]")


def inert(text):
    return INERT.sub("?", text)


class Failure(Exception):
    pass


def check(condition, what, detail=""):
    if not condition:
        raise Failure(what + (("\n" + detail) if detail else ""))


class Printer:
    """One kq330-sim process: one printer behind its own port on 127.0.0.1."""

    def __init__(self, sim, folder, name, *faults, switched=True, lp=False):
        self.name = name
        self.log = folder / f"{name}.log"
        self.out = folder / f"{name}.out"
        # The simulated firmware version is the simulator's --version option. `switched`: the
        # printer is switched off and on a second after its update, as the program asks. `lp`:
        # an LP printer, for the LP program.
        self.lp = lp
        model, old, new = (LP_MODEL, LP_OLD_VERSION, LP_NEW_VERSION) if lp else (
            "10078", OLD_VERSION, NEW_VERSION)
        argv = [sim, "--model", model, "--firmware-version", old, "--updated-version", new,
                "--log", str(self.log), *faults]
        if switched:
            argv += ["--power-cycle-after-update", "1000"]
        with open(self.out, "wb") as out:
            self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=out,
                                            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            first = self.out.read_bytes().split(b"\n", 1)
            if len(first) == 2 and first[0].startswith(b"rfc2217://127.0.0.1:"):
                self.url = first[0].decode()
                break
            check(self.process.poll() is None, f"{name}: the simulator ended at start")
            check(time.monotonic() < deadline, f"{name}: the simulator gave no address")
            time.sleep(0.05)

    def loader_entries(self):
        return self.log.read_text(errors="replace").count("rx loader entry")

    def quit(self):
        """Ends the simulator as its console does; returns its exit status."""
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.close()
            except BrokenPipeError:
                pass
            try:
                return self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                return None
        return self.process.returncode


class Fleet:
    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        self.inventory = folder / "inventory.yml"
        self.home = folder / "home"
        self.async_dir = folder / "ansible-async"
        for sub in ("home", "ansible", "ansible-local", "ansible-remote", "ansible-async",
                    "config"):
            (folder / sub).mkdir()
        config = folder / "ansible.cfg"
        config.write_text("[defaults]\n")
        # Ansible keeps off the user's own configuration and ~/.ansible: everything it writes
        # goes to this run's folder. The printers are on 127.0.0.1 and the shops are local.
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ANSIBLE_", "XDG_"))}
        self.env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(folder / "config"),
            "ANSIBLE_CONFIG": str(config),
            "ANSIBLE_HOME": str(folder / "ansible"),
            "ANSIBLE_LOCAL_TEMP": str(folder / "ansible-local"),
            "ANSIBLE_REMOTE_TEMP": str(folder / "ansible-remote"),
            # Where a shop's run, detached from ansible-playbook, leaves its result until it is
            # collected.
            "ANSIBLE_ASYNC_DIR": str(self.async_dir),
            "ANSIBLE_CALLBACK_PLUGINS": str(Path(__file__).resolve().parent / "callback_plugins"),
            "ANSIBLE_CALLBACKS_ENABLED": "brenvo_report",
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            "ANSIBLE_FORKS": "4",
            # The report's plugin is loaded from the source tree, which stays as it is.
            "PYTHONDONTWRITEBYTECODE": "1",
        })

    def state(self, shop):
        return self.folder / f"state-{shop}"

    def write_inventory(self, shops, verify_seconds, ports=None, host_vars=None):
        hosts = {
            shop: {
                "ansible_connection": "local",
                "ansible_python_interpreter": sys.executable,
                # A shop of LP printers runs the LP program.
                "brenvo_program_path": (self.args.program_lp if any(p.lp for p in printers)
                                        else self.args.program),
                "brenvo_ports": (ports or {}).get(shop, [printer.url for printer in printers]),
                "brenvo_state_dir": str(self.state(shop)),
                "brenvo_verify_seconds": verify_seconds.get(shop, 60),
                "brenvo_poll_seconds": POLL_SECONDS,
                **(host_vars or {}).get(shop, {}),
            }
            for shop, printers in shops.items()
        }
        # JSON is YAML too.
        self.inventory.write_text(json.dumps({"lojas": {"hosts": hosts}}, indent=2))

    def start(self, shops, label, verify_seconds=None, ports=None, playbook=None, options=(),
              host_vars=None):
        """Starts ansible-playbook in a process group of its own, as a terminal starts a
        command: the group is the controller, and what a hang-up of that terminal reaches.
        `verify_seconds`: per shop, how long its printers have to come back (60 s); `ports`: per
        shop, its ports where they are not its printers' own; `playbook`: another than the
        update's; `options`: more of ansible-playbook's; `host_vars`: per shop, more of its
        variables."""
        self.write_inventory(shops, verify_seconds or {}, ports, host_vars)
        slug = label.replace(" ", "-")
        report = self.folder / f"report-{slug}.json"
        shown = self.folder / f"shown-{slug}.txt"
        with open(shown, "wb") as out:
            process = subprocess.Popen(
                ["ansible-playbook", "-i", str(self.inventory), playbook or self.args.playbook,
                 *options],
                env={**self.env, "BRENVO_ANSIBLE_REPORT": str(report)}, stdin=subprocess.DEVNULL,
                stdout=out, stderr=subprocess.STDOUT, cwd=self.folder, start_new_session=True)
        return Playbook(label, process, report, shown)

    def run(self, shops, label, verify_seconds=None, **start):
        return self.start(shops, label, verify_seconds, **start).finish()

    def processes(self):
        """The processes that carry this run's HOME: all that ansible started, wherever they
        went, and nothing else."""
        marker = b"HOME=" + bytes(self.home)
        found = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if marker in (entry / "environ").read_bytes().split(b"\0"):
                        found.append(int(entry.name))
                except OSError:
                    pass  # ended meanwhile, or not this user's
        return found

    def reap(self):
        """Kills whatever ansible left running, and returns what would not end. A shop's run is
        detached from ansible-playbook on purpose, so that the controller's end does not end
        it; a test's end must."""
        deadline = time.monotonic() + REAP_WAIT_S
        while (left := self.processes()) and time.monotonic() < deadline:
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
        return left


class Playbook:
    """One ansible-playbook started, with what it shows going to a file."""

    def __init__(self, label, process, report, shown):
        self.label = label
        self.process = process
        self.report = report
        self.shown = shown
        self.started = time.monotonic()

    def shown_tail(self):
        return self.shown.read_text(errors="replace")[-12000:]

    def finish(self):
        try:
            status = self.process.wait(timeout=PLAYBOOK_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            raise Failure(f"{self.label}: ansible-playbook still running after "
                          f"{PLAYBOOK_TIMEOUT_S} s\n{self.shown_tail()}")
        print(f"{self.label}: ansible-playbook exit {status} after "
              f"{time.monotonic() - self.started:.0f} s", flush=True)
        check(self.report.is_file(), f"{self.label}: ansible wrote no report", self.shown_tail())
        return Run(self.label, status, json.loads(self.report.read_text()), self.shown_tail())


class Run:
    """One playbook run, as ansible's JSON report tells it."""

    def __init__(self, label, status, report, shown):
        self.label = label
        self.status = status
        self.results = report["results"]
        self.stats = report["stats"]
        self.detail = shown

    def task(self, name):
        """Per shop, the result of the task of that name (the role's prefix aside) where it
        ran; a task run once has the one shop it ran on."""
        found = {entry["host"]: entry["result"] for entry in self.entries(name)
                 if entry["status"] != "skipped"}
        check(found or self.entries(name), f"{self.label}: no task {name!r}", self.detail)
        return found

    def ran(self, name):
        """Whether the task of that name ran on any shop (skipped, or never reached, is not)."""
        return any(entry["status"] != "skipped" for entry in self.entries(name))

    def entries(self, name):
        return [entry for entry in self.results if entry["task"].split(" : ")[-1] == name]

    def failed_at(self, name):
        """The shops that failed at the task of that name."""
        return {entry["host"] for entry in self.entries(name) if entry["status"] == "failed"}

    def printers(self, shop):
        result = self.task("Guardar o resultado de cada impressora").get(shop)
        check(result is not None, f"{self.label}: {shop} kept no results", self.detail)
        return {p["port"]: p for p in result["ansible_facts"]["brenvo_printers"]}

    def plans(self, shop):
        """Per port, what a check run's dry run said it would do."""
        result = self.task("Guardar o plano de cada impressora").get(shop)
        check(result is not None, f"{self.label}: {shop} kept no plan", self.detail)
        return {p["port"]: p for p in result["ansible_facts"]["brenvo_plan"]}

    def expect_plans(self, shop, expected):
        """`expected`: port -> plan; an update's plan leads to the new version, and only an
        update would change the printer."""
        plans = self.plans(shop)
        check(set(plans) == set(expected),
              f"{self.label}: {shop} planned ports {sorted(plans)}, expected {sorted(expected)}",
              self.detail)
        for port, plan in expected.items():
            got = plans[port]
            check(got["plan"] == plan and got["would_change"] is (plan == "update")
                  and got["dry_run"] is True and got["outcome"] is None,
                  f"{self.label}: {port} planned {got}, expected {plan!r}")
            if plan == "update":
                check(got["version_after"] == NEW_VERSION,
                      f"{self.label}: {port} would be updated to {got['version_after']!r}")
            self.expect_in_table(shop, inert(port), plan, "Plano da frota")

    def fleet_table(self, task="Resumo da frota"):
        results = self.task(task)
        check(len(results) >= 1, f"{self.label}: no fleet table", self.detail)
        return next(iter(results.values()))["msg"]

    def expect_shop(self, shop, changed, failed):
        counts = self.stats.get(shop)
        check(counts is not None, f"{self.label}: {shop} missing from the recap", self.detail)
        check((counts["changed"] > 0) == changed,
              f"{self.label}: {shop} changed {counts['changed']}, expected "
              f"{'some' if changed else 'none'}", self.detail)
        check((counts["failures"] > 0) == failed,
              f"{self.label}: {shop} failures {counts['failures']}, expected "
              f"{'some' if failed else 'none'}", self.detail)
        check(counts["unreachable"] == 0, f"{self.label}: {shop} unreachable", self.detail)

    def expect_outcomes(self, shop, expected, lp=False):
        """`expected`: port -> (outcome or None for any failure, version read back, or
        OTHER_THAN_NEW for anything but the new version); `lp`: the shop's printers are LP."""
        model, versions = (LP_MODEL, (LP_OLD_VERSION, LP_NEW_VERSION)) if lp else (
            "10078", (OLD_VERSION, NEW_VERSION))
        printers = self.printers(shop)
        check(set(printers) == set(expected),
              f"{self.label}: {shop} reported ports {sorted(printers)}, "
              f"expected {sorted(expected)}", self.detail)
        for port, (outcome, read_back) in expected.items():
            printer = printers[port]
            check(printer["model"] == model and printer["version_before"] in versions,
                  f"{self.label}: {port}: model or version wrong: {printer}")
            if outcome is None:
                check(printer["outcome"] not in ("success", "up to date"),
                      f"{self.label}: {port} should have failed: {printer}")
            else:
                check(printer["outcome"] == outcome,
                      f"{self.label}: {port}: {printer['outcome']!r}, expected {outcome!r}",
                      json.dumps(printer))
            read = printer.get("version_read_back")
            check(read != NEW_VERSION if read_back is OTHER_THAN_NEW else read == read_back,
                  f"{self.label}: {port} read back {printer.get('version_read_back')!r}, "
                  f"expected {read_back!r}")

    def expect_rows(self, shop, ports, task="Resumo da frota"):
        """The table has one row for each of the shop's `ports`, and no other of the shop's."""
        rows = [row.split()[1] for row in self.fleet_table(task)[1:]
                if row.split()[:1] == [shop]]
        check(sorted(rows) == sorted(ports),
              f"{self.label}: the table {task!r} has {shop}'s rows {rows}, expected {ports}",
              "\n".join(self.fleet_table(task)))

    def expect_in_table(self, shop, port, outcome, task="Resumo da frota"):
        rows = [row.split() for row in self.fleet_table(task)]
        check(any(row[:2] == [shop, port] and outcome in " ".join(row) for row in rows),
              f"{self.label}: the table {task!r} lacks {shop} {port} {outcome}",
              "\n".join(self.fleet_table(task)))


def record_lines(fleet, shop):
    path = fleet.state(shop) / "brenvo" / "updates.jsonl"
    check(path.is_file(), f"{shop}: no record at {path}")
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def scenario(args, folder):
    fleet = Fleet(args, folder)
    north = [Printer(args.sim, folder, "norte-1"), Printer(args.sim, folder, "norte-2")]
    south = [Printer(args.sim, folder, "sul-1")]
    printers = north + south
    # A state folder that a shop was set up with for everyone to write: the role makes it the
    # run's user's alone before anything is recorded there.
    for shop in ("loja-norte", "loja-sul"):
        (fleet.state(shop) / "brenvo").mkdir(parents=True)
        for made in (fleet.state(shop), fleet.state(shop) / "brenvo"):
            made.chmod(0o777)
    try:
        # 0. A check run first (--check --diff): the plan names every printer as one to update,
        # both shops are changed and neither fails, and nothing enters a loader or is recorded.
        plan = fleet.run({"loja-norte": north, "loja-sul": south}, "check before",
                         options=["--check", "--diff"])
        check(plan.status == 0, f"check before: exit {plan.status}", plan.detail)
        for shop, its in (("loja-norte", north), ("loja-sul", south)):
            plan.expect_shop(shop, changed=True, failed=False)
            plan.expect_plans(shop, {p.url: "update" for p in its})
            check(not (fleet.state(shop) / "brenvo" / "updates.jsonl").exists(),
                  f"check before: {shop} has a record of updates")
        check(not plan.ran("Atualizar as impressoras da loja"),
              "check before: the real update ran", plan.detail)
        for printer in printers:
            check(printer.loader_entries() == 0,
                  f"{printer.name}: loader entered in check mode")

        # 1. One version behind: all updated and verified; both shops changed.
        first = fleet.run({"loja-norte": north, "loja-sul": south}, "first run")
        check(first.status == 0, f"first run: exit {first.status}", first.detail)
        for shop, its in (("loja-norte", north), ("loja-sul", south)):
            first.expect_shop(shop, changed=True, failed=False)
            first.expect_outcomes(shop, {p.url: ("success", NEW_VERSION) for p in its})
            for printer in first.printers(shop).values():
                check(printer["blocks"] == IMAGE_BLOCKS, f"blocks: {printer}")
            for p in its:
                first.expect_in_table(shop, p.url, "success")
            for made in (fleet.state(shop), fleet.state(shop) / "brenvo"):
                mode = made.stat().st_mode & 0o777
                check(mode == 0o700, f"{shop}: {made} has mode {mode:o}")
            # Each shop's record holds its own printers, and only those.
            lines = record_lines(fleet, shop)
            check(sorted(line["port"] for line in lines) == sorted(p.url for p in its),
                  f"{shop}: record ports {[line['port'] for line in lines]}")

        # From here to the third run the southern shop's inventory types its printer com1, as a
        # technician may, through a ports directory of its own; the program says COM1.
        config = folder / "config-sul"
        (config / "brenvo" / "ports").mkdir(parents=True)
        (config / "brenvo" / "ports" / "com1").write_text(south[0].url + "\n")
        as_com1 = {"ports": {"loja-sul": ["com1"]},
                   "host_vars": {"loja-sul": {"brenvo_environment": {"XDG_CONFIG_HOME":
                                                                     str(config)}}}}
        ports = (("loja-norte", [p.url for p in north]), ("loja-sul", ["COM1"]))

        # A check run now finds nothing to do.
        plan = fleet.run({"loja-norte": north, "loja-sul": south}, "check after",
                         options=["--check"], **as_com1)
        check(plan.status == 0, f"check after: exit {plan.status}", plan.detail)
        for shop, its in ports:
            plan.expect_shop(shop, changed=False, failed=False)
            plan.expect_plans(shop, {port: "up to date" for port in its})
            plan.expect_rows(shop, its, "Plano da frota")

        # 2. Now at the new version: nothing to do, nothing changed, nothing failed.
        second = fleet.run({"loja-norte": north, "loja-sul": south}, "second run", **as_com1)
        check(second.status == 0, f"second run: exit {second.status}", second.detail)
        for shop, its in ports:
            second.expect_shop(shop, changed=False, failed=False)
            second.expect_outcomes(shop, {port: ("up to date", None) for port in its})
            second.expect_rows(shop, its)
        for printer in printers:
            check(printer.loader_entries() == 1,
                  f"{printer.name}: loader entered {printer.loader_entries()} times")

        # 3. A pulled cable at block 2 in the northern shop: that shop fails after the fleet's
        # table lists its printers; the southern shop goes on and succeeds. An eastern shop's
        # new printer takes its image but is never switched off and on.
        # A western shop of LP printers is updated and verified.
        pulled = Printer(args.sim, folder, "norte-3", "--drop-at-block", "2")
        unswitched = Printer(args.sim, folder, "leste-1", switched=False)
        lp = Printer(args.sim, folder, "oeste-1", lp=True)
        printers += [pulled, unswitched, lp]
        third = fleet.run({"loja-norte": [north[0], pulled], "loja-sul": south,
                           "loja-leste": [unswitched], "loja-oeste": [lp]}, "third run",
                          verify_seconds={"loja-leste": 5})
        check(third.status != 0, "third run: ansible-playbook succeeded", third.detail)
        third.expect_shop("loja-norte", changed=False, failed=True)
        third.expect_shop("loja-sul", changed=False, failed=False)
        third.expect_shop("loja-leste", changed=True, failed=True)
        third.expect_outcomes("loja-norte", {north[0].url: ("up to date", None),
                                             pulled.url: (None, None)})
        third.expect_outcomes("loja-sul", {south[0].url: ("up to date", None)})
        third.expect_outcomes("loja-leste", {unswitched.url: ("success", OTHER_THAN_NEW)})
        third.expect_shop("loja-oeste", changed=True, failed=False)
        third.expect_outcomes("loja-oeste", {lp.url: ("success", LP_NEW_VERSION)}, lp=True)
        check(third.printers("loja-oeste")[lp.url]["verified"] is True,
              f"third run: the LP printer not verified: {third.printers('loja-oeste')}")
        third.expect_in_table("loja-oeste", lp.url, "success")
        check(not any(lp.url in row and "não conferida" in row for row in third.fleet_table()),
              "third run: the verified LP printer is listed as not verified",
              "\n".join(third.fleet_table()))
        failing = third.printers("loja-norte")[pulled.url]["outcome"]
        third.expect_in_table("loja-norte", pulled.url, failing)
        third.expect_in_table("loja-norte", north[0].url, "up to date")
        third.expect_in_table("loja-sul", south[0].url, "up to date")
        third.expect_in_table("loja-leste", unswitched.url, "success (não conferida)")
        check(third.failed_at("Falha na loja") == {"loja-norte", "loja-leste"},
              f"third run: failed at the shop's end: {third.failed_at('Falha na loja')}",
              third.detail)
        for shop, words in (("loja-norte", f"{pulled.url}: {failing}"),
                            ("loja-leste", f"{unswitched.url}: success, não conferida")):
            failed = third.task("Falha na loja")[shop]
            check(words in failed.get("msg", ""),
                  f"third run: {shop}'s failure does not name its printer: {failed}")
    finally:
        left = fleet.reap()
        statuses = {p.name: p.quit() for p in printers}
    check(not left, f"processes left running: {left}")
    # The simulators' own word: each updated printer checked the image it received against the
    # header's sum (0); the pulled cable's never got to its end frame (1).
    for printer in north + south + [unswitched, lp]:
        check(statuses[printer.name] == 0, f"{printer.name}: simulator exit "
                                           f"{statuses[printer.name]}, expected a checked image")
    check(statuses["norte-3"] == 1, f"norte-3: simulator exit {statuses['norte-3']}")


def run_test(doc, scenario, passed):
    """The command line of an Ansible test: runs `scenario(args, folder)` in a folder of its own
    that is gone afterwards, and says `passed` when no check failed."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--playbook", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--program-lp", help="the LP build's program, for a shop of LP printers")
    parser.add_argument("--sim", required=True)
    args = parser.parse_args()
    if shutil.which("ansible-playbook") is None:
        print("skipped: ansible-playbook is missing (scripts/install-deps.sh test installs it)")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="brenvo-ansible.") as tmp:
        try:
            scenario(args, Path(tmp))
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print(passed)
    return 0


if __name__ == "__main__":
    sys.exit(run_test(__doc__, scenario, "ok: two shops updated, left alone when up to date, "
                                         "and failed one at a time; an LP shop verified"))
