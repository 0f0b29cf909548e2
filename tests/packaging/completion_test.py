#!/usr/bin/env python3
"""A program's bash completion, run by bash with Debian's bash-completion, held to the program.

  - the options offered after `-` are exactly the long options of the program's --help (and its
    short ones), and an option that --help shows taking a value is completed as a value, not
    followed by more options;
  - --speed (the simulator's --baud) offers exactly the line speeds that --help lists;
  - --port offers the COM names the program would find (a ports folder's com1..com8, or one per
    serial device when there is no folder), the /dev/serial/by-id/ links and device paths, in a
    /dev and /sys of the test's own; names with spaces, quotes, $( ) and backquotes are offered
    as they are, nothing in them runs, and readline inserts them quoted, as an interactive bash
    shows when Tab is pressed.

  completion_test.py --program EXE --name NAME [--completion FILE] [--speeds-from EXE]

Without --completion, the completion is the one installed, as bash-completion finds it by the
program's name. Exits 77 (skipped) when bash-completion is missing.
"""
import argparse
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIPPED = 77
BASH_COMPLETION = Path("/usr/share/bash-completion/bash_completion")
# A pseudo-terminal's bash answers a Tab within milliseconds; this bounds a bash that does not.
TERMINAL_WAIT_S = 20

# Calls the completion as readline would: the line typed so far, the words bash split it into,
# and the last of them being completed. COMPREPLY comes back one name per NUL.
HARNESS = r"""
set -u
shopt -s extglob progcomp
source "$BASH_COMPLETION"
if [[ -n $COMPLETION ]]; then source "$COMPLETION"; else __load_completion "$NAME"; fi
registered=$(complete -p "$NAME") || exit 3
[[ $registered == *" -F "* ]] || exit 3
fn=${registered##*-F }
fn=${fn%% *}
eval "COMP_WORDS=($WORDS)"
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$LINE
COMP_POINT=${#LINE}
COMPREPLY=()
"$fn" "$NAME" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\0' "${COMPREPLY[@]}"
"""


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def split_as_typed(line):
    """The words of a typed line as bash gives them to a completion: split at spaces that no
    quote or backslash protects, each word kept as typed."""
    words, word, quote, escaped = [], "", "", False
    for c in line:
        if escaped:
            word, escaped = word + c, False
        elif c == "\\" and quote != "'":
            word, escaped = word + c, True
        elif quote:
            word, quote = word + c, ("" if c == quote else quote)
        elif c in "'\"":
            word, quote = word + c, c
        elif c == " ":
            words.append(word)
            word = ""
        else:
            word += c
    return words + [word]


def shell_quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


class Completion:
    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update({"HOME": str(folder / "home"), "BASH_COMPLETION": str(BASH_COMPLETION),
                         "COMPLETION": args.completion or "", "NAME": args.name})
        (folder / "home").mkdir()
        # Where _filedir looks: an empty folder, so a value of --log offers nothing that starts
        # with '-'.
        self.cwd = folder / "cwd"
        self.cwd.mkdir()

    def offers(self, line, words=None, **shell_vars):
        """What the completion offers for `line`, typed after the program's name; `words`: how
        bash splits it where that is not at spaces. `shell_vars`: variables of the shell."""
        line = f"{self.args.name} {line}"
        words = [self.args.name] + (words if words is not None else split_as_typed(line)[1:])
        prelude = "".join(f"{k}={shell_quote(v)}\n" for k, v in shell_vars.items())
        done = subprocess.run(["bash", "--norc", "--noprofile", "-c", prelude + HARNESS],
                              env={**self.env, "LINE": line,
                                   "WORDS": " ".join(shell_quote(w) for w in words)},
                              cwd=self.cwd, capture_output=True, timeout=30)
        check(done.returncode == 0,
              f"bash ended {done.returncode} on {line!r}: {done.stderr.decode(errors='replace')}"
              + ("\n(no complete -F function registered for the program)" if done.returncode == 3 else ""))
        return [w.decode() for w in done.stdout.split(b"\0")[:-1]]


def help_of(program):
    done = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30)
    check(done.returncode == 0, f"{program} --help: exit {done.returncode}")
    return done.stdout


def options_of(help_text):
    """The long options --help names, its short ones, and those it shows taking a value."""
    long_options = set(re.findall(r"--[a-z][a-z0-9-]*[a-z0-9]", help_text))
    short = set()
    valued = set()
    for line in help_text.splitlines():
        item = re.match(r"\s+(--[a-z0-9-]+)(?:, (-[a-z]))?( [A-Z][A-Z0-9:\[\]]*)?(?:\s|$)", line)
        if item:
            if item.group(2):
                short.add(item.group(2))
            if item.group(3):
                valued.add(item.group(1))
    return long_options, short, valued


def speeds_of(help_text):
    """The line speeds --help lists under --speed."""
    item = re.search(r"\n\s+--speed .*?(?=\n\s+-)", help_text, re.S)
    check(item is not None, "--help has no --speed")
    return set(re.findall(r"\b\d{3,6}\b", item.group(0).split(":", 1)[1]))


def check_options(completion, help_text):
    long_options, short, valued = options_of(help_text)
    check(len(long_options) > 3 and valued, f"--help read wrongly: {long_options} {valued}")
    offered = set(completion.offers("-"))
    check(long_options <= offered,
          f"--help has options the completion lacks: {sorted(long_options - offered)}")
    unknown = {o for o in offered if o.startswith("--")} - long_options
    check(not unknown, f"the completion offers options --help lacks: {sorted(unknown)}")
    check(short <= offered, f"short options missing: {sorted(short - offered)}")
    check(set(completion.offers("--p")) == {o for o in long_options if o.startswith("--p")},
          f"--p offers {completion.offers('--p')}")
    for option in sorted(valued):
        after = completion.offers(f"{option} -")
        check(not any(o.startswith("--") for o in after),
              f"{option} takes a value, yet options are offered after it: {after}")


def check_speeds(completion, option, speeds):
    check(set(completion.offers(f"{option} ")) == speeds,
          f"{option} offers {completion.offers(f'{option} ')}, --help lists {sorted(speeds)}")
    check(completion.offers(f"{option} 11") == ["115200"],
          f"{option} 11 offers {completion.offers(f'{option} 11')}")
    check(completion.offers(f"{option}=96", [option, "=", "96"]) == ["9600"],
          f"{option}=96 offers {completion.offers(f'{option}=96', [option, '=', '96'])}")


# Names a technician's machine or a hostile file can give: spaces, both quotes, a command
# substitution, a backquote, a glob and a line's worth of text.
HOSTILE = ["usb-FTDI_A12345-if00-port0", "usb-with space-if00", "usb-quote'and\"dq",
           "usb-$(touch RAN)", "usb-`touch RAN`", "usb-star*[x]"]


def port_fixture(folder):
    """A /dev with serial devices and by-id links, a /sys/class/tty, and a config folder with a
    ports folder; returns the shell variables and environment that point the completion there."""
    dev, sys_tty = folder / "dev", folder / "sys-class-tty"
    by_id = dev / "serial" / "by-id"
    by_id.mkdir(parents=True)
    for node in ("ttyUSB0", "ttyUSB10", "ttyACM2", "ttyS0", "ttyS1", "ttyS2", "ttySX", "ttyUSB"):
        (dev / node).write_text("")
    for node, uart in (("ttyS0", "4"), ("ttyS1", "0"), ("ttyS2", "")):
        (sys_tty / node).mkdir(parents=True)
        (sys_tty / node / "type").write_text(uart + "\n")
    for name in HOSTILE:
        (by_id / name).symlink_to("../../ttyUSB0")
    ports = folder / "config" / "brenvo" / "ports"
    ports.mkdir(parents=True)
    return dev, ports


def check_ports(completion, folder):
    dev, ports = port_fixture(folder)
    by_id = [f"{dev}/serial/by-id/{name}" for name in HOSTILE]
    where = {"_brenvo_dev_dir": str(dev), "_brenvo_sys_tty_dir": str(folder / "sys-class-tty")}
    completion.env["XDG_CONFIG_HOME"] = str(folder / "config")

    # An empty ports folder counts as none: one COM name per device the program numbers (two
    # ttyUSB, a ttyACM and the one ttyS with a UART), then every by-id link.
    offered = completion.offers("--port ", **where)
    check(offered[:4] == ["COM1", "COM2", "COM3", "COM4"] and sorted(offered[4:]) == sorted(by_id),
          f"--port without a ports folder offers {offered}")
    # A folder with com entries: exactly those, whatever they hold; other names are ignored.
    (ports / "com3").write_text("rfc2217://127.0.0.1:4000\n")
    (ports / "com7").symlink_to(folder / "nowhere")
    for ignored in ("com9", "COM2", "com10", "com1 ", "notes"):
        (ports / ignored).write_text("")
    for line, words, expected in (
            ("--port CO", None, ["COM3", "COM7"]),
            ("--port=COM", ["--port", "=", "COM"], ["COM3", "COM7"]),
            ("--yes --port COM7", None, ["COM7"]),
            (f"--port {dev}/serial/by-id/usb-with\\ ", None, [by_id[1]]),
            (f"--port '{dev}/serial/by-id/usb-quote'\\''", None, [by_id[2]]),
            (f"--port \"{dev}/serial/by-id/usb-\\$", None, [by_id[3]]),
            (f"--port {dev}/serial/by-id/usb-\\`", None, [by_id[4]]),
            # A glob typed is matched as the characters it is.
            (f"--port {dev}/serial/by-id/usb-s*", None, []),
            (f"--port {dev}/serial/by-id/usb-star\\*", None, [by_id[5]]),
            # Device paths other than by-id, as the file system has them.
            (f"--port {dev}/ttyA", None, [f"{dev}/ttyACM2"]),
            ("--port rfc", None, [])):
        offered = completion.offers(line, words, **where)
        check(sorted(offered) == sorted(expected), f"{line!r} offers {offered}, not {expected}")
    check(not (completion.cwd / "RAN").exists() and not Path("RAN").exists(),
          "a by-id name's command ran")


def read_until(fd, marker, deadline):
    seen = b""
    while marker not in seen:
        left = deadline - time.monotonic()
        check(left > 0, f"the terminal never showed {marker!r}:\n{seen.decode(errors='replace')}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            check(chunk, f"bash ended before {marker!r}:\n{seen.decode(errors='replace')}")
            seen += chunk
    return seen


def check_terminal(completion, folder):
    """Tab in an interactive bash: readline inserts each offered name quoted, so that the
    command receives the name itself, whatever it holds."""
    dev = folder / "dev"
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(completion.cwd)
        os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"],
                  {**completion.env, "TERM": "dumb", "PS1": "$ "})
    deadline = time.monotonic() + TERMINAL_WAIT_S
    try:
        os.write(fd, (f"source {shell_quote(str(BASH_COMPLETION))}; "
                      + (f"source {shell_quote(completion.args.completion)}; "
                         if completion.args.completion else "")
                      + f"_brenvo_dev_dir={shell_quote(str(dev))}; "
                      # The program stands in as a function that shows each argument it gets.
                      + f"{completion.args.name}() {{ printf '<%s>\\n' \"$@\"; }}; "
                      + "echo READY\n").encode())
        read_until(fd, b"READY\r\n", deadline)
        for typed, name in (("usb-with", HOSTILE[1]), ("usb-q", HOSTILE[2]),
                            ("usb-$", HOSTILE[3]), ("usb-`", HOSTILE[4])):
            shown_typed = typed.replace("$", "\\$").replace("`", "\\`")
            os.write(fd, f"{completion.args.name} --port {dev}/serial/by-id/{shown_typed}\t\n"
                     .encode())
            got = f"<{dev}/serial/by-id/{name}>".encode()
            read_until(fd, got + b"\r\n", deadline)
        os.write(fd, b"exit\n")
    finally:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(fd)
    check(not (completion.cwd / "RAN").exists(), "a by-id name's command ran at Tab")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--name", required=True, help="the name the completion is for")
    parser.add_argument("--completion", help="the completion file; the installed one without it")
    parser.add_argument("--speeds-from", help="the program whose --speed the --baud values match")
    args = parser.parse_args()
    if args.completion:
        args.completion = os.path.abspath(args.completion)
    if not BASH_COMPLETION.is_file():
        print(f"skipped: {BASH_COMPLETION} is missing (scripts/install-deps.sh test installs it)")
        return SKIPPED
    help_text = help_of(args.program)
    with tempfile.TemporaryDirectory(prefix="brenvo-completion.") as tmp:
        folder = Path(tmp)
        try:
            completion = Completion(args, folder)
            check_options(completion, help_text)
            if "--speed" in help_text:
                check_speeds(completion, "--speed", speeds_of(help_text))
            if args.speeds_from:
                check_speeds(completion, "--baud", speeds_of(help_of(args.speeds_from)))
            if "--port PORTA" in help_text:
                check_ports(completion, folder)
                check_terminal(completion, folder)
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print(f"ok: {args.name}'s completion matches its --help"
          + (" and completes ports safely" if "--port PORTA" in help_text else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
