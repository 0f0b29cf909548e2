// The command line: each option lands where it should, and wrong values are refused rather
// than half-applied.

#include <gtest/gtest.h>

#include <functional>

#include "Options.h"
#include "Queue.h"

namespace brenvo::sim::test {
namespace {

// Parses arguments that are expected to be valid and hands back the filled options, for the tests
// to compare field by field. A failed parse is recorded with the parser's own message, and the
// options are returned as they stand, so the caller's checks still run.
SimOptions Parsed(const std::vector<std::string_view>& args)
{
    SimOptions options;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and so
    // only compiles in one that returns void.
    EXPECT_TRUE(ParseOptions(args, options, error)) << error;
    return options;
}

TEST(SimOptionsTest, PrinterIdentityAndRunOptions)
{
    // Mixes both ways of giving a value, as the next argument and after an equals sign, so both
    // must reach the same kind of field. The options go in as single words, the way a shell would
    // pass them; the info block is one word that contains spaces.
    const SimOptions o = Parsed({"--model",
                                 "10073",
                                 "--firmware-version=02.00.05a",
                                 "--updated-version",
                                 "02.01.00b",
                                 "--interface",
                                 "2",
                                 "--baud",
                                 "19200",
                                 "--info-block",
                                 "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 ff",
                                 "--port",
                                 "4000",
                                 "--pace",
                                 "--start-off",
                                 "--save",
                                 "img.bin",
                                 "--log",
                                 "frames.log",
                                 "--exit-after-update",
                                 "--quit-at",
                                 "900",
                                 "--reply-delay",
                                 "20"});
    EXPECT_EQ(o.profile.model, "10073");
    EXPECT_EQ(o.profile.version, "02.00.05a");
    EXPECT_EQ(o.profile.updatedVersion, "02.01.00b");
    // The interface is kept as the character '2' (0x32), not as the number 2.
    EXPECT_EQ(o.profile.interfaceByte, '2');
    EXPECT_EQ(o.profile.firmwareBaud, 19200u);
    // The info block is nineteen bytes written in hex: 00 to 11 fill indexes 0 to 17 and ff is the
    // last, at index 18. Index 10 checks that a hex letter is read as a digit, and index 18 that
    // the block is filled to its end.
    EXPECT_EQ(o.profile.infoBlock[10], 0x0A);
    EXPECT_EQ(o.profile.infoBlock[18], 0xFF);
    EXPECT_EQ(o.port, 4000);
    EXPECT_TRUE(o.pace);
    // The option states the opposite of the field: giving --start-off clears poweredAtStart.
    EXPECT_FALSE(o.profile.poweredAtStart);
    EXPECT_EQ(o.saveFile, "img.bin");
    EXPECT_EQ(o.logFile, "frames.log");
    EXPECT_TRUE(o.exitAfterUpdate);
    EXPECT_EQ(o.quitAt, Millis{900});
    EXPECT_EQ(o.profile.replyDelayMs, 20u);
}

TEST(SimOptionsTest, FaultOptionsBuildTheScript)
{
    // Options that may be repeated are given twice, with different numbers of parts, to show that
    // each use adds an entry and that left-out parts get their defaults.
    const SimOptions o = Parsed({"--silent-first-identify",
                                 "--no-info-reply",
                                 "--unknown-model",
                                 "--nak-header",
                                 "3",
                                 "--nak-block",
                                 "5:2",
                                 "--nak-block",
                                 "7:3:4",
                                 "--silent-after-header",
                                 "--silent-after-block",
                                 "9",
                                 "--garbage-reply",
                                 "identify:2",
                                 "--garbage-reply",
                                 "block:4",
                                 "--split-reply",
                                 "block:6:3",
                                 "--split-reply",
                                 "info",
                                 "--split-pause",
                                 "250",
                                 "--drop-at-block",
                                 "11",
                                 "--power-off-at",
                                 "1000",
                                 "--power-on-at",
                                 "3000",
                                 "--power-off-at",
                                 "5000"});
    const FaultScript& f = o.faults;
    EXPECT_TRUE(f.silentFirstIdentify);
    EXPECT_TRUE(f.noInformationReply);
    // --unknown-model sets no flag in the script; it works by replacing the model in the profile.
    EXPECT_EQ(o.profile.model, "99999");
    EXPECT_EQ(f.headerRetries, 3u);
    // Stops the test here if an entry is missing, since the lines below index into the vector.
    ASSERT_EQ(f.blockRefusals.size(), 2u);
    // The parts are block, refusal code and, optionally, how many times. 5:2 therefore refuses
    // block 5 once with code 2, while 7:3:4 refuses block 7 four times with code 3.
    EXPECT_EQ(f.blockRefusals[0].block, 5u);
    EXPECT_EQ(f.blockRefusals[0].code, 2);
    EXPECT_EQ(f.blockRefusals[0].times, 1u);
    EXPECT_EQ(f.blockRefusals[1].times, 4u);
    EXPECT_TRUE(f.silentAfterHeader);
    EXPECT_EQ(f.silentAfterBlock, 9u);
    ASSERT_EQ(f.garbageReplies.size(), 2u);
    // What the first number means depends on the kind of reply. In identify:2 it is the number of
    // times, as there is no block to name; in block:4 it is the block.
    EXPECT_EQ(f.garbageReplies[0].target, (ReplyTarget{ReplyKind::Identify, 0}));
    EXPECT_EQ(f.garbageReplies[0].times, 2u);
    EXPECT_EQ(f.garbageReplies[1].target, (ReplyTarget{ReplyKind::Block, 4}));
    ASSERT_EQ(f.splitReplies.size(), 2u);
    // With block:6:3 both numbers are present, so block 6 is split three times. The plain info
    // below has neither, and its target keeps block number 0.
    EXPECT_EQ(f.splitReplies[0].target, (ReplyTarget{ReplyKind::Block, 6}));
    EXPECT_EQ(f.splitReplies[0].times, 3u);
    EXPECT_EQ(f.splitReplies[1].target, (ReplyTarget{ReplyKind::Information, 0}));
    EXPECT_EQ(f.splitPauseMs, 250u);
    EXPECT_EQ(f.dropAtBlock, 11u);
    // Power-off and power-on times go into separate lists, each in the order given, so the 3000
    // that stands between the two power-offs on the command line does not appear here.
    EXPECT_EQ(f.powerOffAt, (std::vector<Millis>{1000, 5000}));
    EXPECT_EQ(f.powerOnAt, (std::vector<Millis>{3000}));
}

TEST(SimOptionsTest, DropFloodFlapAndPowerCycleOptions)
{
    // --drop-at is given three times with different targets. They do not replace one another:
    // header and end each have a flag of their own, and a block goes into the field that
    // --drop-at-block also sets.
    SimOptions o =
        Parsed({"--drop-at", "header", "--drop-at=end", "--drop-at", "block:4", "--flood-at",
                "1500:20000", "--flap-cts", "800:50:40", "--power-cycle-after-update", "300",
                "--refuse-after-close", "2500", "--max-speed", "19200"});
    // Refers into o, so once o is assigned again further down, f would show the new values; the
    // later checks name o.faults directly.
    const FaultScript& f = o.faults;
    EXPECT_TRUE(f.dropAtHeader);
    EXPECT_TRUE(f.dropAtEnd);
    EXPECT_EQ(f.dropAtBlock, 4u);
    // The flood is present only when asked for, so this check must pass before its members are
    // read. The flapping below is guarded in the same way.
    ASSERT_TRUE(f.flood);
    EXPECT_EQ(f.flood->at, 1500u);
    // 1500:20000 is the start time followed by the number of bytes.
    EXPECT_EQ(f.flood->bytes, 20000u);
    ASSERT_TRUE(f.ctsFlap);
    // 800:50:40 is the start time, the period and the count, in that order; three different
    // numbers make a swapped pair show up.
    EXPECT_EQ(f.ctsFlap->at, 800u);
    EXPECT_EQ(f.ctsFlap->period, 50u);
    EXPECT_EQ(f.ctsFlap->count, 40u);
    EXPECT_EQ(f.powerCycleAfterUpdate, 300u);
    EXPECT_EQ(o.refuseAfterClose, 2500u);
    EXPECT_EQ(o.maxSpeed, 19200u);

    // Without their last part: a flood until the next command, a flapping without end.
    o = Parsed({"--flood-at", "0", "--flap-cts", "0:20"});
    // A start time of 0 is valid and still creates the flood; only its byte count stays unset.
    // Unset must remain distinct from zero, because a written count of 0 is refused.
    EXPECT_FALSE(o.faults.flood->bytes);
    EXPECT_FALSE(o.faults.ctsFlap->count);
    // The second parse begins from fresh options, so none of the drop points set by the first may
    // remain.
    EXPECT_FALSE(o.faults.dropAtHeader || o.faults.dropAtEnd || o.faults.dropAtBlock);
    EXPECT_EQ(o.refuseAfterClose, 0u) << "free again at once unless asked";
    EXPECT_FALSE(o.maxSpeed) << "every speed unless asked";
}

TEST(SimOptionsTest, QueueOptionsAreKeptInTheirOrder)
{
    // Puts a --queue between two --printer options, so the order can only come out right if both
    // kinds go into one list.
    SimOptions o =
        Parsed({"--printer", "--model 10073", "--queue", "day.txt", "--printer=", "--plug-after",
                "1500", "--plug-gap=700", "--unplug-after", "9000", "--exit-after-queue"});
    ASSERT_EQ(o.queue.size(), 3u);
    // The flag tells how to read the text: for --printer it holds the printer's own options, for
    // --queue the name of a file with such lines. The text is stored as given and not parsed here.
    EXPECT_FALSE(o.queue[0].file);
    EXPECT_EQ(o.queue[0].text, "--model 10073");
    EXPECT_TRUE(o.queue[1].file);
    EXPECT_EQ(o.queue[1].text, "day.txt");
    // An empty --printer is a valid entry, a printer with nothing changed, whereas an empty
    // --queue is refused because it names no file.
    EXPECT_EQ(o.queue[2].text, "");
    EXPECT_EQ(o.plugAfter, Millis{1500});
    EXPECT_EQ(o.plugGap, Millis{700});
    EXPECT_EQ(o.unplugAfter, Millis{9000});
    EXPECT_TRUE(o.exitAfterQueue);

    // With no arguments at all the parse succeeds, and the three times stay unset rather than
    // becoming 0, so a later stage can tell that no value was given.
    o = Parsed({});
    EXPECT_FALSE(o.plugAfter || o.plugGap || o.unplugAfter) << "the technician's own unless set";
}

// Every option that describes a printer, faults and all, may stand on a queue line.
TEST(SimOptionsTest, QueueLineTakesEveryPrinterOption)
{
    QueuedPrinter printer;
    std::string error;
    // The whole line goes in as one string and is split by the parser. The info block is therefore
    // written here without spaces, as 38 hex digits for its nineteen bytes. A new printer option
    // should be added to this line as well.
    EXPECT_TRUE(ParseQueueLine(
        "--model 10073 --unknown-model --firmware-version 01.20.00 --updated-version 01.21.04 "
        "--info-block 000102030405060708090a0b0c0d0e0f101112 --interface 2 --baud 19200 "
        "--reply-delay 5 --silent-first-identify --no-info-reply --nak-header 1 --nak-block 5:2 "
        "--silent-after-header --silent-after-block 7 --garbage-reply info --split-reply header "
        "--split-pause 200 --drop-at end --drop-at-block 3 --power-off-at 100 --power-on-at 200 "
        "--flood-at 300:10 --flap-cts 400:50:2 --power-cycle-after-update 700 "
        "--no-update-expected",
        SimOptions{}, printer, error))
        << error;
    // Acceptance of the whole line is the main check; these samples show that values reach the
    // queued printer. The last one belongs to the queue entry itself, not to its faults.
    EXPECT_EQ(printer.faults.dropAtBlock, 3u);
    EXPECT_EQ(printer.faults.powerCycleAfterUpdate, 700u);
    EXPECT_TRUE(printer.noUpdateExpected);
}

// Each parameter is one complete argument list, with the option's name as its first word and its
// value, if it takes one, as the second.
class SimQueueLineTest : public ::testing::TestWithParam<std::vector<std::string_view>> {};

// The simulator's own options stay outside the queue: on a queue line they are refused, by name.
TEST_P(SimQueueLineTest, RefusesTheSimulatorsOwnOptions)
{
    SimOptions options;
    std::string error;
    // The scope is the only difference between this call and the one at the end of the test, so
    // the refusal must come from the scope and not from a malformed value.
    EXPECT_FALSE(ParseOptions(GetParam(), options, error, OptionScope::Printer));
    // The short form is reported under its long name, so the expected message for -h speaks of
    // --help.
    const std::string name = GetParam()[0] == "-h" ? "--help" : std::string(GetParam()[0]);
    EXPECT_EQ(error, name + " does not go on a queue line, which takes a printer's options only");
    // Every list used with this test must be valid on the command line, or this line fails. That
    // includes --version and -h, which also count as a successful parse.
    EXPECT_TRUE(ParseOptions(GetParam(), options, error)) << "an option of the command line";
}

// One case for each option that belongs to the simulator rather than to a printer. The views point
// at string literals, which live as long as the program, so they are still valid when the cases
// run. A new option of this kind needs a line here, with a valid value if it takes one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimQueueLineTest,
    ::testing::Values(std::vector<std::string_view>{"--port", "4000"},
                      std::vector<std::string_view>{"--pace"},
                      std::vector<std::string_view>{"--log", "frames.txt"},
                      std::vector<std::string_view>{"--save", "image.bin"},
                      std::vector<std::string_view>{"--start-off"},
                      std::vector<std::string_view>{"--refuse-after-close", "100"},
                      std::vector<std::string_view>{"--exit-after-update"},
                      std::vector<std::string_view>{"--quit-at", "100"},
                      std::vector<std::string_view>{"--queue", "day.txt"},
                      std::vector<std::string_view>{"--printer", "--model 10073"},
                      std::vector<std::string_view>{"--plug-after", "100"},
                      std::vector<std::string_view>{"--plug-gap", "100"},
                      std::vector<std::string_view>{"--unplug-after", "100"},
                      std::vector<std::string_view>{"--exit-after-queue"},
                      std::vector<std::string_view>{"--version"},
                      std::vector<std::string_view>{"-h"}));

// Takes the same kind of argument list as the queue line test, but each list here must be wrong on
// the command line itself.
class SimBadOptionTest : public ::testing::TestWithParam<std::vector<std::string_view>> {};

// Checks only that the parse fails and that some reason is given. The wording is left open, so
// messages may change without touching these cases.
TEST_P(SimBadOptionTest, IsRefusedWithAReason)
{
    SimOptions options;
    std::string error;
    EXPECT_FALSE(ParseOptions(GetParam(), options, error));
    EXPECT_FALSE(error.empty());
}

// Each case breaks one rule, often just past its edge. Port 65536 is one above the highest 16-bit
// value. The second info block has the right length of 38 digits, so only its final g can be at
// fault. 3:5 names a refusal code that does not exist, and 3:1:0 asks for a refusal zero times. A
// block target needs its number, while header takes none. Options that take no value, such as
// --pace, refuse one after an equals sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimBadOptionTest,
    ::testing::Values(std::vector<std::string_view>{"--frobnicate"},
                      std::vector<std::string_view>{"--port"},
                      std::vector<std::string_view>{"--port", "65536"},
                      std::vector<std::string_view>{"--port", "12ab"},
                      std::vector<std::string_view>{"--model", "1007"},
                      std::vector<std::string_view>{"--firmware-version", "01.20"},
                      std::vector<std::string_view>{"--firmware-version", "01.20.00.0"},
                      // The firmware's version is no longer what --version takes.
                      std::vector<std::string_view>{"--version", "01.20.00"},
                      std::vector<std::string_view>{"--version=01.20.00"},
                      std::vector<std::string_view>{"--interface", "12"},
                      std::vector<std::string_view>{"--baud", "0"},
                      std::vector<std::string_view>{"--info-block", "0011"},
                      std::vector<std::string_view>{"--info-block",
                                                    "000102030405060708090a0b0c0d0e0f10111g"},
                      std::vector<std::string_view>{"--nak-block", "3"},
                      std::vector<std::string_view>{"--nak-block", "3:5"},
                      std::vector<std::string_view>{"--nak-block", "3:1:0"},
                      std::vector<std::string_view>{"--garbage-reply", "block"},
                      std::vector<std::string_view>{"--garbage-reply", "status"},
                      std::vector<std::string_view>{"--split-reply", "info:1:2"},
                      std::vector<std::string_view>{"--split-pause", "0"},
                      std::vector<std::string_view>{"--pace=yes"},
                      std::vector<std::string_view>{"--power-off-at", "-5"},
                      std::vector<std::string_view>{"--drop-at", "block"},
                      std::vector<std::string_view>{"--drop-at", "block:x"},
                      std::vector<std::string_view>{"--drop-at", "entry"},
                      std::vector<std::string_view>{"--drop-at", "header:2"},
                      std::vector<std::string_view>{"--flood-at", "100:0"},
                      std::vector<std::string_view>{"--flood-at", "100:5:5"},
                      std::vector<std::string_view>{"--flood-at", ""},
                      std::vector<std::string_view>{"--flap-cts", "100"},
                      std::vector<std::string_view>{"--flap-cts", "100:0"},
                      std::vector<std::string_view>{"--flap-cts", "100:50:0"},
                      std::vector<std::string_view>{"--power-cycle-after-update", "soon"},
                      std::vector<std::string_view>{"--refuse-after-close", "-1"},
                      std::vector<std::string_view>{"--max-speed", "0"},
                      std::vector<std::string_view>{"--max-speed", "fast"},
                      std::vector<std::string_view>{"--queue", ""},
                      std::vector<std::string_view>{"--unplug-after", "soon"},
                      std::vector<std::string_view>{"--exit-after-queue=yes"}));

// Looks up each option in the help text by the way its line begins, so an option mentioned only
// inside another one's description does not count.
TEST(SimOptionsTest, HelpListsEveryOptionOnItsOwnLine)
{
    const std::string help = HelpText();
    // The names are written out by hand, so a new option is covered only once it is added here
    // too.
    for (const char* option : {"--port",
                               "--model",
                               "--unknown-model",
                               "--version",
                               "--firmware-version",
                               "--info-block",
                               "--interface",
                               "--baud",
                               "--start-off",
                               "--reply-delay",
                               "--pace",
                               "--log",
                               "--save",
                               "--silent-first-identify",
                               "--no-info-reply",
                               "--nak-header",
                               "--nak-block",
                               "--silent-after-header",
                               "--silent-after-block",
                               "--garbage-reply",
                               "--split-reply",
                               "--split-pause",
                               "--drop-at-block",
                               "--drop-at",
                               "--refuse-after-close",
                               "--flood-at",
                               "--flap-cts",
                               "--power-cycle-after-update",
                               "--power-off-at",
                               "--power-on-at",
                               "--exit-after-update",
                               "--quit-at",
                               "--no-update-expected",
                               "--queue",
                               "--printer",
                               "--plug-after",
                               "--plug-gap",
                               "--unplug-after",
                               "--exit-after-queue",
                               "--help"}) {
        // The line break and two spaces in front tie the name to the start of a line, so --version
        // is not found inside --firmware-version. The space behind it keeps --drop-at from
        // matching the line of --drop-at-block. A failure prints the option that was not found.
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace brenvo::sim::test
