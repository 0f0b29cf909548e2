/*
 * Reads command-line arguments into SimOptions and writes the help text, both from one table.
 * Definitions holds a name, an argument label, a help line and a handler for an option;
 * ParseOptions finds the entry, obtains its value and lets the handler store it or refuse it. The
 * same parser serves the lines of a printer queue, where IsPrinterOption limits which names may
 * appear. HelpText walks the table in order and adds hand-written prose around it.
 */
#include "Options.h"

#include <algorithm>
#include <functional>

namespace brenvo::sim {

namespace {

using Handler = std::function<bool(SimOptions&, std::string_view)>;

// One row drives both parsing and help, so a new option needs no other registration unless it may
// also stand on a queue line. Defaults named in the help are plain text and have to be changed by
// hand along with the values they describe.
struct OptionDefinition {
    std::string_view name;
    // ParseOptions also decides by this whether to fetch a value, so it is more than a label for
    // the help.
    std::string_view argument;  // empty: a flag without a value
    std::string_view help;
    // Returns whether the value is acceptable; false makes ParseOptions stop with "bad value for".
    // For a flag the text is empty and ignored.
    Handler apply;
};

// Leaves the target as it was when the text does not parse, so a default survives a bad value.
// Zero is accepted; options that cannot use it check for it themselves.
bool SetUint(std::string_view text, Millis& target)
{
    const auto value = ParseUint(text);
    if (value) {
        target = *value;
    }
    return value.has_value();
}

// The optional keeps "not given" apart from 0, which matters for block numbers:
// --silent-after-block 0 names the first block.
bool SetOptionalUint(std::string_view text, std::optional<std::uint32_t>& target)
{
    const auto value = ParseUint(text);
    if (value) {
        target = *value;
    }
    return value.has_value();
}

// Appends, so repeating the option adds another fault instead of replacing the one before.
bool AddFault(std::string_view text, std::vector<ReplyFault>& target)
{
    const auto fault = ParseReplyFault(text);
    if (fault) {
        target.push_back(*fault);
    }
    return fault.has_value();
}

bool SetOptionalMillis(std::string_view text, std::optional<Millis>& target)
{
    const auto value = ParseUint(text);
    if (value) {
        target = *value;
    }
    return value.has_value();
}

// The options that describe one printer; every other option is the simulator's own. A list of
// those that may, so that an option added later stays off queue lines until it is put here.
constexpr std::string_view kPrinterOptions[] = {
    "--model",
    "--unknown-model",
    "--firmware-version",
    "--updated-version",
    "--info-block",
    "--interface",
    "--baud",
    "--reply-delay",
    "--silent-first-identify",
    "--no-info-reply",
    "--nak-header",
    "--nak-block",
    "--silent-after-header",
    "--silent-after-block",
    "--garbage-reply",
    "--split-reply",
    "--split-pause",
    "--drop-at",
    "--drop-at-block",
    "--power-off-at",
    "--power-on-at",
    "--flood-at",
    "--flap-cts",
    "--power-cycle-after-update",
    "--no-update-expected",
};

// Moments are kept in the order they are given, without sorting or removing duplicates.
bool AddMoment(std::string_view text, std::vector<Millis>& target)
{
    const auto value = ParseUint(text);
    if (value) {
        target.push_back(*value);
    }
    return value.has_value();
}

// Built on the first call and kept for the life of the program, so pointers to its rows stay
// valid. The order of the rows is the order of the help text.
const std::vector<OptionDefinition>& Definitions()
{
    static const std::vector<OptionDefinition> definitions = {
        {"--help", "", "show this text and exit",
         [](SimOptions& o, auto) { return o.help = true; }},
        {"--version", "", "show the simulator's version and exit",
         [](SimOptions& o, auto) { return o.version = true; }},
        {"--port", "N", "TCP port on 127.0.0.1 to listen at (default: any free port)",
         [](SimOptions& o, std::string_view v) {
             const auto port = ParseUint(v);
             // Checked before the cast to 16 bits, which would turn 65536 into port 0.
             if (!port || *port > 65535) {
                 return false;
             }
             o.port = static_cast<std::uint16_t>(*port);
             return true;
         }},
        {"--model", "CODE", "five-character model code of the identify reply (default 10078)",
         [](SimOptions& o, std::string_view v) {
             // The value is stored before its length is judged. That is harmless as long as the
             // caller gives up on the options once ParseOptions fails.
             o.profile.model = v;
             return v.size() == 5;
         }},
        {"--unknown-model", "", "answer the model code 99999, which no build knows",
         [](SimOptions& o, auto) {
             // Writes the same field as --model, so the later of the two on the command line wins.
             o.profile.model = "99999";
             return true;
         }},
        {"--firmware-version", "TEXT", "firmware version of 8 or 9 characters (default 01.20.00)",
         [](SimOptions& o, std::string_view v) {
             o.profile.version = v;
             // Just the length is checked here, 8 or 9 characters; the text itself may be
             // anything.
             return v.size() == 8 || v.size() == 9;
         }},
        {"--updated-version", "TEXT", "version reported after a checked update and a power cycle",
         [](SimOptions& o, std::string_view v) {
             o.profile.updatedVersion = v;
             return v.size() == 8 || v.size() == 9;
         }},
        {"--info-block", "HEX", "the 19-byte information block as 38 hex digits",
         [](SimOptions& o, std::string_view v) {
             // Parsed as a whole first, so a malformed block leaves the one already in the
             // profile.
             const auto block = ParseInfoBlock(v);
             if (block) {
                 o.profile.infoBlock = *block;
             }
             return block.has_value();
         }},
        {"--interface", "CHAR", "interface byte of the interface reply (default 1; 2: not serial)",
         [](SimOptions& o, std::string_view v) {
             if (v.size() != 1) {
                 return false;
             }
             // The character itself is the byte: "1" is stored as 0x31, not as the number 1.
             o.profile.interfaceByte = static_cast<std::uint8_t>(v[0]);
             return true;
         }},
        {"--baud", "N", "line speed the firmware listens at (default 9600)",
         [](SimOptions& o, std::string_view v) {
             const auto baud = ParseUint(v);
             // A line speed of 0 would move no bytes, so it counts as a bad value just like text
             // that is no number.
             if (!baud || *baud == 0) {
                 return false;
             }
             o.profile.firmwareBaud = *baud;
             return true;
         }},
        {"--start-off", "", "start with the power off (CTS down)",
         [](SimOptions& o, auto) {
             o.profile.poweredAtStart = false;
             return true;
         }},
        {"--reply-delay", "MS", "answer every command and frame MS ms late (default 0)",
         [](SimOptions& o, std::string_view v) { return SetUint(v, o.profile.replyDelayMs); }},
        {"--pace", "", "move bytes at the line speed in both directions, as a real line does",
         [](SimOptions& o, auto) { return o.pace = true; }},
        {"--log", "FILE", "write the frame log to FILE instead of standard error",
         [](SimOptions& o, std::string_view v) {
             o.logFile = v;
             // An empty name, as in "--log=", is refused here instead of failing later when the
             // file is opened.
             return !v.empty();
         }},
        {"--save", "FILE",
         "save the received image (padded) to FILE when an update ends or at exit",
         [](SimOptions& o, std::string_view v) {
             o.saveFile = v;
             return !v.empty();
         }},
        {"--silent-first-identify", "",
         "leave the first identify command after power-on unanswered",
         [](SimOptions& o, auto) { return o.faults.silentFirstIdentify = true; }},
        {"--no-info-reply", "", "never answer the information command",
         [](SimOptions& o, auto) { return o.faults.noInformationReply = true; }},
        {"--nak-header", "N", "answer 15 02 to the first N header frames",
         [](SimOptions& o, std::string_view v) { return SetUint(v, o.faults.headerRetries); }},
        {"--nak-block", "K:C[:N]", "answer 15 0C (C 1 to 4) to block K, N times (default once)",
         [](SimOptions& o, std::string_view v) {
             // Entries add up, and the loader uses those for one block in the order given:
             // "--nak-block 3:1 --nak-block 3:3" answers block 3 with 15 01 first and with 15 03
             // when it comes again.
             const auto refusal = ParseBlockRefusal(v);
             if (refusal) {
                 o.faults.blockRefusals.push_back(*refusal);
             }
             return refusal.has_value();
         }},
        {"--silent-after-header", "", "leave the header and everything after it unanswered",
         [](SimOptions& o, auto) { return o.faults.silentAfterHeader = true; }},
        {"--silent-after-block", "K", "leave block K and everything after it unanswered",
         [](SimOptions& o, std::string_view v) {
             return SetOptionalUint(v, o.faults.silentAfterBlock);
         }},
        {"--garbage-reply", "R[:N]",
         "replace reply R (see below) with garbage, N times (default once)",
         [](SimOptions& o, std::string_view v) { return AddFault(v, o.faults.garbageReplies); }},
        {"--split-reply", "R[:N]", "send reply R in two bursts with a pause between, N times",
         [](SimOptions& o, std::string_view v) { return AddFault(v, o.faults.splitReplies); }},
        {"--split-pause", "MS", "the pause inside a split reply (default 300)",
         [](SimOptions& o, std::string_view v) {
             // SetUint goes first, so the test for 0 sees the new pause and not the default.
             return SetUint(v, o.faults.splitPauseMs) && o.faults.splitPauseMs > 0;
         }},
        {"--drop-at", "F",
         "drop the connection when frame F arrives: header, end or block:K (a pulled cable)",
         [](SimOptions& o, std::string_view v) { return ParseDropAt(v, o.faults); }},
        {"--drop-at-block", "K", "the same as --drop-at block:K",
         [](SimOptions& o, std::string_view v) {
             // Sets the field directly, so a second --drop-at-block replaces the first; the loader
             // keeps one block at which the cable comes off.
             return SetOptionalUint(v, o.faults.dropAtBlock);
         }},
        {"--refuse-after-close", "MS",
         "turn new clients away for MS ms after a client leaves (a server slow to see it)",
         [](SimOptions& o, std::string_view v) { return SetUint(v, o.refuseAfterClose); }},
        {"--max-speed", "BITS",
         "answer a speed asked above BITS with BITS, as a line that cannot go faster",
         [](SimOptions& o, std::string_view v) {
             // The optional is read only after SetOptionalUint succeeded and therefore filled it.
             return SetOptionalUint(v, o.maxSpeed) && *o.maxSpeed > 0;
         }},
        {"--power-off-at", "MS", "switch the power off MS ms after start (repeatable)",
         [](SimOptions& o, std::string_view v) { return AddMoment(v, o.faults.powerOffAt); }},
        {"--power-on-at", "MS", "switch the power on MS ms after start (repeatable)",
         [](SimOptions& o, std::string_view v) { return AddMoment(v, o.faults.powerOnAt); }},
        {"--flood-at", "MS[:BYTES]",
         "from MS ms after start, bytes without a gap at line speed, BYTES or till a command",
         [](SimOptions& o, std::string_view v) {
             // Unlike the moments above, a flood is a single setting: given twice, the last one
             // counts. A text that does not parse leaves it empty, which is what the return value
             // reports.
             o.faults.flood = ParseFlood(v);
             return o.faults.flood.has_value();
         }},
        {"--flap-cts", "MS:PERIOD[:COUNT]",
         "from MS ms after start, toggle CTS every PERIOD ms, COUNT times (default: ever)",
         [](SimOptions& o, std::string_view v) {
             // One flap setting is kept as well, the last one given.
             o.faults.ctsFlap = ParseCtsFlap(v);
             return o.faults.ctsFlap.has_value();
         }},
        {"--power-cycle-after-update", "MS",
         "power off MS ms after an update's end frame is answered, on 2 s later",
         [](SimOptions& o, std::string_view v) {
             return SetOptionalUint(v, o.faults.powerCycleAfterUpdate);
         }},
        {"--exit-after-update", "", "exit once an update has ended and its answer has gone out",
         [](SimOptions& o, auto) { return o.exitAfterUpdate = true; }},
        {"--quit-at", "MS", "exit MS ms after start",
         [](SimOptions& o, std::string_view v) { return SetOptionalUint(v, o.quitAt); }},
        {"--no-update-expected", "", "succeed only if the loader is never entered (see below)",
         [](SimOptions& o, auto) { return o.noUpdateExpected = true; }},
        {"--queue", "FILE", "plug the printers of FILE into the port one after another (below)",
         [](SimOptions& o, std::string_view v) {
             // Files and single printers go into the same list, so "--printer A --queue F
             // --printer B" keeps that order. The flag tells whether the text is a file name or
             // the options themselves.
             o.queue.push_back({true, std::string(v)});
             return !v.empty();
         }},
        {"--printer", "OPTIONS", "a printer of the queue, as a line of FILE (repeatable)",
         [](SimOptions& o, std::string_view v) {
             // An empty text is accepted, unlike for --queue: it stands for a printer with no
             // options of its own.
             o.queue.push_back({false, std::string(v)});
             return true;
         }},
        {"--plug-after", "MS", "plug the queue's first printer MS ms after start (default 0)",
         [](SimOptions& o, std::string_view v) { return SetOptionalMillis(v, o.plugAfter); }},
        {"--plug-gap", "MS", "plug the next printer MS ms after the one before left (default 3000)",
         [](SimOptions& o, std::string_view v) { return SetOptionalMillis(v, o.plugGap); }},
        {"--unplug-after", "MS", "unplug a printer the client left alone MS ms (default 5000)",
         [](SimOptions& o, std::string_view v) { return SetOptionalMillis(v, o.unplugAfter); }},
        {"--exit-after-queue", "", "exit once every printer of the queue has been unplugged",
         [](SimOptions& o, auto) { return o.exitAfterQueue = true; }},
    };
    return definitions;
}

}  // namespace

// Expects the full name as it stands in the table, without "=value"; a prefix does not match.
bool IsPrinterOption(std::string_view name)
{
    return std::find(std::begin(kPrinterOptions), std::end(kPrinterOptions), name) !=
           std::end(kPrinterOptions);
}

// Options are applied from left to right as they are read, so a later one can override an earlier
// one. On failure the ones before the bad argument remain applied and error says what was wrong;
// on success error is not touched. --help does not end the parsing, so a mistake after it is still
// reported.
bool ParseOptions(const std::vector<std::string_view>& args, SimOptions& options,
                  std::string& error, OptionScope scope)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // Split at the first "=" and no further, so "--printer=--model=10078" yields the value
        // "--model=10078". An empty value after "=" still counts as given and does not take the
        // next argument.
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Renamed before the lookup, so the alias needs no row of its own and messages speak of
        // --help.
        if (name == "-h") {
            name = "--help";
        }
        const OptionDefinition* definition = nullptr;
        for (const auto& candidate : Definitions()) {
            if (candidate.name == name) {
                definition = &candidate;
            }
        }
        if (definition == nullptr) {
            error = "unknown option " + std::string(args[i]);
            return false;
        }
        // Checked before a value is fetched, so the message names the misplaced option even when
        // its value is missing too.
        if (scope == OptionScope::Printer && !IsPrinterOption(definition->name)) {
            error = std::string(definition->name) +
                    " does not go on a queue line, which takes a printer's options only";
            return false;
        }
        if (definition->argument.empty()) {
            if (value) {
                error = std::string(name) + " takes no value";
                return false;
            }
        } else if (!value) {
            if (i + 1 == args.size()) {
                error = std::string(name) + " needs " + std::string(definition->argument);
                return false;
            }
            // The next argument is taken whatever it looks like, even with leading dashes;
            // --printer depends on this, as its value is itself a list of options. Advancing i
            // keeps it from being read as an option in the next round.
            value = args[++i];
        }
        // Flag handlers return true, so the error branch is reached with a value present and may
        // read it.
        if (!definition->apply(options, value.value_or(std::string_view{}))) {
            error = "bad value for " + std::string(name) + ": " + std::string(*value);
            return false;
        }
    }
    return true;
}

// The macro has to expand to text that can be appended to a string, such as a literal, and without
// a line end, as one is added here.
std::string VersionText()
{
    std::string text = "kq330-sim ";
    text += BRENVO_BUILD_VERSION;
    text += '\n';
    return text;
}

// The prose before and after the list is not derived from anything: a change to the console
// commands, the queue's behaviour or the exit statuses has to be made here as well.
std::string HelpText()
{
    std::string text =
        "Usage: kq330-sim [OPTION]...\n"
        "Plays one KQ330 printer behind an RFC 2217 server on 127.0.0.1. The first line on\n"
        "standard output is the address to connect to, rfc2217://127.0.0.1:PORT; state changes\n"
        "follow, and a summary line at exit. Standard input takes the lines on, off, status,\n"
        "quit, flood [BYTES] and flap PERIOD [COUNT] (the faults below, started at once); with\n"
        "a queue also plug [OPTIONS] (that printer next: any printer plugged is unplugged) and\n"
        "unplug. The frame log goes to standard error.\n\nOptions:\n";
    for (const auto& definition : Definitions()) {
        std::string left = "  ";
        left += definition.name;
        if (!definition.argument.empty()) {
            left += ' ';
            left += definition.argument;
        }
        // Pads the left column to 32 characters, with at least one blank before the help. "
        // --port N" takes 10 and gets 22 blanks; "  --power-cycle-after-update MS" takes 31 and
        // gets one. A longer entry would push its own help to the right instead of being cut.
        left.resize(std::max<std::size_t>(left.size() + 1, 32), ' ');
        text += left + std::string(definition.help) + "\n";
    }
    // The order in the last line of this text matters to scripts that read the status: with a
    // queue several results can hold at once, and it tells which one is given.
    text +=
        "\nA reply R is one of identify, info, interface, entry (loader entry), header, end, or\n"
        "block:K. Options marked repeatable, and --nak-block, --garbage-reply and --split-reply,\n"
        "may be given more than once.\n"
        "\nA queue (--queue, --printer) is a working day on the port: its printers are plugged\n"
        "one after another, each switched on with a fresh state. A line of FILE holds one\n"
        "printer's options, separated by blanks, on top of the printer options given outside\n"
        "the queue (--model, --firmware-version, --no-update-expected, the faults; moments count\n"
        "from its plugging); blank lines and lines starting with # are skipped. A technician\n"
        "works it: switches a printer off --power-cycle-after-update ms (default 3000) after its\n"
        "update's end frame was answered, and on 2 s later; unplugs it (CTS down, for good) once\n"
        "a connected client has left it alone --unplug-after ms, which a printer whose loader\n"
        "still waits for a transfer to go on never is, unless its cable was pulled; and plugs the\n"
        "next. At exit, a line per printer and a line of totals.\n"
        "\nExit status:\n"
        "  0  an update ended and its image checked against the header's sum;\n"
        "     with --no-update-expected: the loader was never entered;\n"
        "     with a queue: every printer got what it expected (one checked image, or with\n"
        "     --no-update-expected no loader entry; a pulled cable, one loader entry at most)\n"
        "  1  no update ran to its end frame (a printer of the queue got no image)\n"
        "  2  wrong command line or queue\n"
        "  3  the last update ended but its image failed the check (a printer's image did)\n"
        "  4  --no-update-expected, yet the loader was entered (a printer's loader was)\n"
        "  5  the simulator could not run (port in use, log or image file not writable)\n"
        "  6  a printer of the queue got two: its loader entered twice, or two images\n"
        "  7  a printer of the queue was never plugged, or was still plugged at the end\n"
        "With a queue, when several apply, the first of 4, 6, 3, 1, 7 is given.\n";
    return text;
}

}  // namespace brenvo::sim
