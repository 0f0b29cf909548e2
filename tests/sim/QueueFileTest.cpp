// The queue as the command line gives it: queue files and --printer options, read in their
// order on top of the options outside the queue; and what is refused, a queue file being anyone's
// text (missing, a link, not a file, binary, too long, or naming the simulator's own options).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Options.h"
#include "Queue.h"
#include "TempDir.h"

namespace brenvo::sim::test {
namespace {

using brenvo::testing::TempDir;
using brenvo::testing::WriteFile;

// Parses `args` as the command line, then loads the queue they name.
bool Load(const std::vector<std::string>& args, SimOptions& options, std::string& error)
{
    // The views borrow the strings of args and are good only while it lives.
    const std::vector<std::string_view> views(args.begin(), args.end());
    // Parsing is expected to succeed even in the error tests, so a refusal they see comes from
    // LoadQueue and not from the command line's syntax.
    EXPECT_TRUE(ParseOptions(views, options, error)) << error;
    return LoadQueue(options, error);
}

TEST(SimQueueFileTest, QueueFilesAndPrinterOptionsMakeOneQueueInTheirOrder)
{
    TempDir dir;
    // The text mixes what a hand-written file may hold: CRLF and LF endings, a blank line, an
    // indented comment, a tab between options, both --name=value and --name value, and a last line
    // with no newline. Only two of its five lines describe a printer.
    WriteFile(dir / "day.txt",
              "# the morning's printers\r\n"
              "\r\n"
              "--model=10073\t--nak-block 5:2\r\n"
              "   # one at the target\n"
              "--firmware-version 01.21.04 --no-update-expected --updated-version 01.22.00");
    SimOptions options;
    std::string error;
    // The queue becomes printer 0 from the first --printer, 1 and 2 from the file and 3 from the
    // second --printer. --updated-version stands before the queue options and --baud after them,
    // to show that position does not matter for options outside the queue.
    ASSERT_TRUE(
        Load({"--updated-version", "01.21.04", "--printer", "--unknown-model", "--queue",
              dir / "day.txt", "--printer", "--power-cycle-after-update 500", "--baud", "19200"},
             options, error))
        << error;
    const auto& printers = options.printers;
    // Fatal, because the indexes below would otherwise reach past the end of the list.
    ASSERT_EQ(printers.size(), 4u);
    EXPECT_EQ(printers[0].profile.model, "99999");
    EXPECT_EQ(printers[1].profile.model, "10073");
    ASSERT_EQ(printers[1].faults.blockRefusals.size(), 1u);
    // In --nak-block 5:2 the code is the number after the colon.
    EXPECT_EQ(printers[1].faults.blockRefusals[0].code, 2);
    // The kept option text is normalised: the tab has become one space and the carriage return is
    // gone.
    EXPECT_EQ(printers[1].options, "--model=10073 --nak-block 5:2");
    EXPECT_EQ(printers[2].profile.version, "01.21.04");
    EXPECT_TRUE(printers[2].noUpdateExpected);
    // The flag stays with the line that gave it and does not spread to the file's other printer.
    EXPECT_FALSE(printers[1].noUpdateExpected);
    // Each line starts from the options outside the queue, wherever they stand, and may change
    // them for its printer alone.
    for (const auto& printer : printers) {
        EXPECT_EQ(printer.profile.firmwareBaud, 19200u) << printer.options;
    }
    // This line names no updated version and takes the 01.21.04 given outside the queue; the next
    // one overrides it with its own 01.22.00.
    EXPECT_EQ(printers[1].profile.updatedVersion, "01.21.04");
    EXPECT_EQ(printers[2].profile.updatedVersion, "01.22.00");
    // The technician switches a printer off and on after its update unless its line says when.
    EXPECT_EQ(printers[1].faults.powerCycleAfterUpdate, kDefaultTechnicianCycleMs);
    EXPECT_EQ(printers[3].faults.powerCycleAfterUpdate, 500u);
}

// What stands at the queue file's path before loading. None and Missing both create nothing, but
// Missing still passes --queue with that path, while None leaves the option out, for rows whose
// args say everything.
enum class Setup { None, File, Missing, Link, Directory, Fifo };

// One refusal: what is put on disk, what is added to the command line and what the message must
// contain. The text is ignored unless setup is File or Link.
struct QueueErrorCase {
    const char* name;
    Setup setup;
    std::string text;  // the file's, for File and Link
    std::vector<std::string> args;
    std::string error;  // what the error says
};

// Shows a failing row by its name instead of as raw bytes.
void PrintTo(const QueueErrorCase& row, std::ostream* out)
{
    *out << row.name;
}

class SimQueueErrorTest : public ::testing::TestWithParam<QueueErrorCase> {};

TEST_P(SimQueueErrorTest, IsAUsageErrorThatSaysWhere)
{
    const QueueErrorCase& row = GetParam();
    TempDir dir;
    const std::string path = dir / "day.txt";
    std::vector<std::string> args = row.args;
    switch (row.setup) {
        case Setup::None:
            break;
        case Setup::File:
            WriteFile(path, row.text);
            break;
        case Setup::Missing:
            break;
        case Setup::Link:
            // The link's target is a regular file with the row's good text, so the link itself is
            // the only reason left to refuse it.
            WriteFile(dir / "real.txt", row.text);
            std::filesystem::create_symlink(dir / "real.txt", path);
            break;
        case Setup::Directory:
            std::filesystem::create_directory(path);
            break;
        case Setup::Fifo:
            // Nothing ever writes to this FIFO. A plain blocking open for reading would wait for a
            // writer and hang the test, so the loader has to turn it down without waiting.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
    }
    if (row.setup != Setup::None) {
        // --queue goes in front, so a row's own args follow it on the command line.
        args.insert(args.begin(), {"--queue", path});
    }
    SimOptions options;
    std::string error;
    EXPECT_FALSE(Load(args, options, error));
    // A substring search, because the full path holds a temporary directory that a row cannot know
    // in advance.
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
}

// A valid line with its newline. Rows put it first so that the faulty text starts further down and
// the reported line number is really tested.
const std::string kGood = "--firmware-version 01.21.04\n";

INSTANTIATE_TEST_SUITE_P(
    Queues, SimQueueErrorTest,
    ::testing::Values(
        QueueErrorCase{"missing", Setup::Missing, "", {}, "day.txt: No such file or directory"},
        QueueErrorCase{"link", Setup::Link, kGood, {}, "day.txt: it is a symbolic link"},
        QueueErrorCase{"directory", Setup::Directory, "", {}, "day.txt: not a regular file"},
        QueueErrorCase{"fifo", Setup::Fifo, "", {}, "day.txt: not a regular file"},
        QueueErrorCase{"binary",
                       Setup::File,
                       kGood + std::string("\x7f"
                                           "ELF\x02\x01\x00\x00",
                                           8),
                       {},
                       "day.txt line 2: byte 0x7F is not text"},
        QueueErrorCase{"escape_in_a_value",
                       Setup::File,
                       "--firmware-version \x1b[2J01.20\n",
                       {},
                       "day.txt line 1: byte 0x1B is not text"},
        QueueErrorCase{"long_line",
                       Setup::File,
                       kGood + "# " + std::string(kQueueLineLimit, 'x') + "\n",
                       {},
                       "day.txt line 2: longer than 4096 characters"},
        QueueErrorCase{"long_file",
                       Setup::File,
                       std::string(kQueueFileLimit + 1, '\n'),
                       {},
                       "day.txt: longer than 1048576 bytes"},
        QueueErrorCase{"simulator_option",
                       Setup::File,
                       kGood + "\n# the next one\n--model 10073 --port 4000\n",
                       {},
                       "day.txt line 4: --port does not go on a queue line"},
        QueueErrorCase{"bad_value",
                       Setup::File,
                       "--model 1007\n",
                       {},
                       "day.txt line 1: bad value for --model: 1007"},
        QueueErrorCase{"unknown_option",
                       Setup::File,
                       "--model 10073 --frobnicate\n",
                       {},
                       "day.txt line 1: unknown option --frobnicate"},
        QueueErrorCase{"no_printer", Setup::File, "# nobody today\n\n", {}, "holds no printer"},
        QueueErrorCase{"printer_option",
                       Setup::None,
                       "",
                       {"--printer", "", "--printer", "--log frames.txt"},
                       "--printer number 2: --log does not go on a queue line"},
        QueueErrorCase{"start_off", Setup::File, kGood, {"--start-off"}, "--start-off does not go"},
        QueueErrorCase{"exit_after_update",
                       Setup::File,
                       kGood,
                       {"--exit-after-update"},
                       "--exit-after-update does not go with a queue"},
        QueueErrorCase{"no_queue", Setup::None, "", {"--unplug-after", "100"}, "need a queue"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brenvo::sim::test
