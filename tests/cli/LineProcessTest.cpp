// The line (--line) as a shop runs it through a day: the program as a real process on network
// ports, each a kq330-sim whose technician plugs a queue of printers one after another, and on a
// local port whose adapter is pulled and plugged in again. Every update sends the whole image the
// program carries, about a minute each, so each test runs as few of them as its case needs.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "ProgramProcess.h"
#include "PtyPair.h"
#include "TableRow.h"
#include "TerminalChecks.h"
#include "TerminalScreen.h"

namespace brenvo::testing {
namespace {

using namespace std::chrono_literals;

class LineProcess : public ProgramProcess {
protected:
    LineProcess() : ProgramProcess(BRENVO_LE_HE_PATH) {}
};

// The words of a line, split at blanks: a closing table's row as cells.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::function<bool(const std::string&)> Starting(const std::string& start)
{
    return [start](const std::string& line) { return line.starts_with(start); };
}

std::function<bool(const std::string&)> Holding(const std::string& text)
{
    return [text](const std::string& line) { return line.find(text) != std::string::npos; };
}

// Whether the program still runs: neither gone nor ended and waiting to be reaped.
bool StillRuns(pid_t pid)
{
    const std::optional<char> state = ProcessState(pid);
    return state && *state != 'Z';
}

// The line leaves a pseudo-terminal raw once it has opened and configured it.
bool Raw(const PtyPair& port)
{
    return (port.SlaveSettings().c_lflag & ICANON) == 0;
}

// One printer of a port's day: its line of the simulator's queue, and the fields that the line's
// --json object for it holds (a string with its quotes).
struct DayPrinter {
    std::string options;
    std::vector<std::pair<std::string, std::string>> fields;
};

const std::vector<std::pair<std::string, std::string>> kVerified{
    {"outcome", "\"success\""}, {"verified", "true"}, {"version_read_back", "\"01.21.04\""}};
const std::vector<std::pair<std::string, std::string>> kUpToDate{
    {"outcome", "\"up to date\""}, {"image", "null"}, {"version_before", "\"01.21.04\""}};
const std::vector<std::pair<std::string, std::string>> kUnknownModel{
    {"outcome", "\"unsupported model\""}, {"model", "\"99999\""}, {"image", "null"}};

// A printer behind the build's target; at the target; behind, with a block refused once, which
// the transfer's own resend mends; a model no build knows; behind, with its cable pulled at the
// third block.
const DayPrinter kBehind{"--firmware-version 01.20.00", kVerified};
const DayPrinter kAtTarget{"--firmware-version 01.21.04 --no-update-expected", kUpToDate};
const DayPrinter kMended{"--firmware-version 01.20.00 --nak-block 5:2", [] {
                             auto fields = kVerified;
                             fields.emplace_back("resends", "1");
                             return fields;
                         }()};
const DayPrinter kUnknown{"--unknown-model --no-update-expected", kUnknownModel};
const DayPrinter kPulled{"--firmware-version 01.20.00 --drop-at-block 3",
                         {{"outcome", "\"transfer error 4\""}, {"error", "4"}}};

struct PortDay {
    std::vector<DayPrinter> printers;
    std::vector<std::string> counts;  // its row of the closing table: updated, up to date, failed
    std::string url{};
    ChildProcess* sim = nullptr;
    std::size_t ended = 0;  // printers whose object has come
};

// A day on two ports. On the first, a printer's cable is pulled mid-transfer, and the line goes
// on with the next printer there while the other port goes on as if nothing happened. Each
// printer's --json object is read from the pipe as soon as that printer has ended, while the line
// still runs and before its port's next printer is plugged; the technician's own account (the
// simulator's status) says that every printer behind got one whole image that checked, none got
// two, none at the target entered its loader, and each was served. Ctrl-C ends the idle line with
// the day's counters, and its status says that printers failed.
TEST_F(LineProcess, ServesADayOfPrintersOnTwoPortsAndWritesEachObjectAsItsPrinterEnds)
{
    std::vector<PortDay> days{
        {{kBehind, kAtTarget, kPulled, kMended, kUnknown}, {"2", "1", "2"}},
        {{kMended, kUnknown, kBehind, kAtTarget}, {"2", "1", "1"}},
    };
    std::vector<std::string> args{"--yes", "--line", "--json"};
    for (PortDay& day : days) {
        // Each printer's frames to a file: what the simulator prints of its day says enough.
        const std::string log =
            (state_.Path() / ("frames-" + std::to_string(sims_.size()))).string();
        std::vector<std::string> sim{"--updated-version", "01.21.04", "--exit-after-queue", "--log",
                                     log};
        for (const DayPrinter& printer : day.printers) {
            sim.insert(sim.end(), {"--printer", printer.options});
        }
        day.url = StartSim(sim);
        ASSERT_FALSE(day.url.empty());
        day.sim = sims_.back().get();
        args.insert(args.end(), {"--port", day.url});
    }
    auto program = StartProgramErrorsApart(args);
    ASSERT_TRUE(program->Running());

    std::vector<std::string> objects;
    const std::size_t all = days[0].printers.size() + days[1].printers.size();
    while (objects.size() < all) {
        const std::optional<std::string> object = program->NextLine(kWholeUpdate);
        ASSERT_TRUE(object) << objects.size() << " objects\n" << Said();
        ASSERT_TRUE(StillRuns(program->Pid())) << *object;
        objects.push_back(*object);
        const std::string port = JsonField(*object, "port");
        PortDay* day = nullptr;
        for (PortDay& candidate : days) {
            day = port == "\"" + candidate.url + "\"" ? &candidate : day;
        }
        ASSERT_NE(day, nullptr) << *object;
        ASSERT_LT(day->ended, day->printers.size()) << *object;
        const std::size_t index = day->ended++;
        for (const auto& [key, value] : day->printers[index].fields) {
            EXPECT_EQ(JsonField(*object, key), value) << key << " of printer " << index + 1 << "\n"
                                                      << *object;
        }
        // Written when its printer ended, not when the line ends, nor once the next has come.
        const std::string next = "printer " + std::to_string(index + 2) + "/" +
                                 std::to_string(day->printers.size()) + " plugged";
        EXPECT_EQ(day->sim->Transcript().find(next), std::string::npos) << *object << "\n"
                                                                        << day->sim->Transcript();
    }
    for (const PortDay& day : days) {
        EXPECT_EQ(day.sim->WaitForExit(60s), 0) << day.sim->Transcript();
    }

    program->Signal(SIGINT);
    EXPECT_EQ(program->WaitForExit(60s), 1) << Said();
    // Nothing more came on the output than the printers' objects.
    EXPECT_EQ(Lines(program->Transcript()), objects) << program->Transcript();
    for (const PortDay& day : days) {
        std::vector<std::string> row{day.url};
        row.insert(row.end(), day.counts.begin(), day.counts.end());
        EXPECT_EQ(Words(TableRow(Said(), day.url)), row) << Said();
    }
    EXPECT_EQ(Words(TableRow(Said(), "total")), (std::vector<std::string>{"total", "4", "2", "3"}))
        << Said();
    // An attempt's object is its line of the record, which holds no other.
    const std::vector<std::string> record = RecordLines();
    std::size_t attempts = 0;
    for (const std::string& object : objects) {
        if (JsonField(object, "outcome") == "\"unsupported model\"") {
            continue;
        }
        ++attempts;
        EXPECT_NE(std::find(record.begin(), record.end(), object), record.end()) << object;
    }
    EXPECT_EQ(record.size(), attempts);
}

// Ctrl-C while one port's printer takes its image and the other port waits for a printer: the
// waiting port lets go at once, the transfer goes on to its end frame and the printer checks its
// image, and the program ends soon after with its closing table. The printer was not seen back
// from its power cycle, so it is recorded not verified, and the status says a printer failed.
TEST_F(LineProcess, AnInterruptLetsTheTransferEndAndEndsTheWaitingPortAtOnce)
{
    const std::string updating = StartSim({"--firmware-version", "01.20.00"});
    ASSERT_FALSE(updating.empty());
    const std::string waiting = StartSim({"--start-off", "--no-update-expected"});
    ASSERT_FALSE(waiting.empty());
    ChildProcess& updatingSim = *sims_[0];
    ChildProcess& waitingSim = *sims_[1];
    auto program = StartProgram({"--port", updating, "--port", waiting, "--yes", "--line"});
    ASSERT_TRUE(program->Running());
    ASSERT_TRUE(program->WaitForLine(Starting("[" + waiting + "] aguardando impressora"), 60s))
        << program->Transcript();
    ASSERT_TRUE(program->WaitForLine(
        [&updating](const std::string& line) {
            return line.starts_with(updating + " ") && line.find("50%") != std::string::npos;
        },
        kWholeUpdate))
        << program->Transcript();
    program->Signal(SIGINT);

    ASSERT_TRUE(waitingSim.WaitForLine(
        [](const std::string& line) {
            return line.starts_with("client left") || line.starts_with("client lost");
        },
        30s))
        << waitingSim.Transcript();
    EXPECT_EQ(updatingSim.Transcript().find("update complete"), std::string::npos)
        << "the waiting port was let go only after the transfer:\n"
        << updatingSim.Transcript();
    EXPECT_TRUE(updatingSim.WaitForLine(Holding("image checked"), kWholeUpdate))
        << updatingSim.Transcript();
    EXPECT_TRUE(program->WaitForLine(Holding("conferência foi interrompida"), 30s))
        << program->Transcript();
    EXPECT_EQ(program->WaitForExit(30s), 1) << program->Transcript();

    const std::string said = program->Transcript();
    EXPECT_EQ(Occurrences(said, "Recebido: interrupção (Ctrl-C)."), 1U) << said;
    EXPECT_EQ(Occurrences(said, "não pode ser interrompida"), 1U) << said;
    EXPECT_EQ(Words(TableRow(said, updating)), (std::vector<std::string>{updating, "0", "0", "1"}))
        << said;
    EXPECT_EQ(Words(TableRow(said, waiting)), (std::vector<std::string>{waiting, "0", "0", "0"}))
        << said;
    EXPECT_EQ(Words(TableRow(said, "total")), (std::vector<std::string>{"total", "0", "0", "1"}))
        << said;
    const std::vector<std::string> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(JsonField(lines[0], "outcome"), "\"success\"") << lines[0];
    EXPECT_EQ(JsonField(lines[0], "verified"), "false") << lines[0];
    EXPECT_EQ(JsonField(lines[0], "version_read_back"), "\"\"") << lines[0];
    for (const auto& sim : sims_) {
        sim->WriteLine("quit");
        EXPECT_EQ(sim->WaitForExit(10s), 0) << sim->Transcript();
    }
}

// A USB adapter pulled out and plugged in again: its device goes, and with it the link that names
// it; the line says that the port is lost and why, once however often it tries the port again
// meanwhile, and opens the new device by the same link within a few seconds of its coming. A
// pseudo-terminal stands in for the adapter (it carries no printer: it has no CTS). Ctrl-C then
// ends the line, with no printer in its table and nothing failed.
TEST_F(LineProcess, AnAdapterPulledAndPluggedAgainIsOpenedAgainByItsLink)
{
    const std::filesystem::path link =
        state_.Path() / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    std::filesystem::create_directories(link.parent_path());
    PtyPair first(PtyPair::Line::Fresh);
    first.ReleaseSlave();
    // The adapter plugged in again comes as another device node, as the kernel numbers it anew:
    // made now, so that it cannot take the first one's number, which the link named at start.
    PtyPair second(PtyPair::Line::Fresh);
    second.ReleaseSlave();
    const termios before = second.SlaveSettings();
    ASSERT_NE(second.SlavePath(), first.SlavePath());
    std::filesystem::create_symlink(first.SlavePath(), link);
    auto program = StartProgram({"--port", link.string(), "--yes", "--line"});
    ASSERT_TRUE(program->Running());
    const std::string said = "[" + link.string() + "] ";
    ASSERT_TRUE(WaitUntil([&first] { return Raw(first); }, 30s)) << program->Transcript();
    ASSERT_TRUE(program->WaitForLine(Starting(said + "aguardando impressora"), 30s))
        << program->Transcript();

    first.CloseMaster();
    std::filesystem::remove(link);
    ASSERT_TRUE(program->WaitForLine(Starting(said + "porta perdida: "), 30s))
        << program->Transcript();
    // Long enough for the port to be tried again three times at least.
    std::this_thread::sleep_for(10s);

    const std::filesystem::path made = link.string() + ".new";
    std::filesystem::create_symlink(second.SlavePath(), made);
    std::filesystem::rename(made, link);
    ASSERT_TRUE(WaitUntil([&second] { return Raw(second); }, 15s)) << program->Transcript();
    ASSERT_TRUE(program->WaitForLine(Starting(said + "aguardando impressora"), 30s))
        << program->Transcript();
    program->Signal(SIGINT);
    EXPECT_EQ(program->WaitForExit(30s), 0) << program->Transcript();

    const std::string out = program->Transcript();
    // The lost connection, then the missing device: each cause once.
    EXPECT_EQ(Occurrences(out, said + "Causa: conexão perdida"), 1U) << out;
    EXPECT_EQ(Occurrences(out, said + "porta perdida: conexão perdida"), 1U) << out;
    EXPECT_EQ(Occurrences(out, said + "Causa: dispositivo inexistente"), 1U) << out;
    EXPECT_EQ(Occurrences(out, said + "porta perdida: dispositivo inexistente"), 1U) << out;
    EXPECT_EQ(Words(TableRow(out, link.string())),
              (std::vector<std::string>{link.string(), "0", "0", "0"}))
        << out;
    EXPECT_EQ(Words(TableRow(out, "total")), (std::vector<std::string>{"total", "0", "0", "0"}))
        << out;
    // The new device as it was found, and no lock file left behind.
    const termios after = second.SlaveSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_TRUE(std::filesystem::is_empty(Locks())) << Locks();
}

// A printer at the target comes, is left as it is, and goes, in a terminal of 80 by 24: the port
// keeps one line of the board, redrawn in place as its state changes (the printer to be taken
// away while it stays, then a port waiting for the next), with its counters and a line of totals
// under it, and the printer's line of the day's log is written above the board. Ctrl-C then
// leaves the board where it stands and writes the closing table under it.
TEST_F(LineProcess, TheBoardKeepsThePortsLineInPlaceUnderTheDaysLog)
{
    if (!PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    const std::string url = StartSim({"--printer", kAtTarget.options});
    ASSERT_FALSE(url.empty());
    auto program = StartInTerminal({"--port", url, "--yes", "--line"});
    ASSERT_TRUE(program->Running());
    const std::regex ending("[0-9]{2}:[0-9]{2}:[0-9]{2}  " +
                            std::regex_replace(url, std::regex("[.]"), "\\.") +
                            "  10078  01\\.21\\.04  já atualizada");
    // The board at the foot of what `output` shows, its port's line in `state`.
    const auto expectBoard = [&](const std::string& output, const std::string& state) {
        const auto screen = RenderScreen(output, kColumns, kRows);
        ASSERT_TRUE(screen);
        const std::vector<ScreenRow> rows = screen->AllRows();
        std::optional<std::size_t> board;
        std::optional<std::size_t> logged;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_LT(rows[i].cells, static_cast<std::size_t>(kColumns)) << Shown(*screen);
            if (rows[i].text.starts_with(url + " ")) {
                EXPECT_FALSE(board) << "the port's line drawn twice\n" << Shown(*screen);
                board = i;
            }
            if (std::regex_match(rows[i].text, ending)) {
                logged = i;
            }
        }
        ASSERT_TRUE(board) << Shown(*screen);
        ASSERT_TRUE(logged) << Shown(*screen);
        EXPECT_LT(*logged, *board) << Shown(*screen);
        const std::string portLine = rows[*board].text;
        EXPECT_TRUE(portLine.starts_with(url + "  " + state)) << state << "\n" << Shown(*screen);
        // The counters in their words, or as updated/up to date/failed where the line is short
        // of room.
        EXPECT_TRUE(portLine.ends_with("  0/1/0") ||
                    portLine.ends_with("  atualizadas 0  já atualizadas 1  falhas 0"))
            << Shown(*screen);
        ASSERT_LT(*board + 1, rows.size()) << Shown(*screen);
        EXPECT_EQ(rows[*board + 1].text, "total: atualizadas 0  já atualizadas 1  falhas 0")
            << Shown(*screen);
        for (std::size_t i = *board + 2; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].text, "") << Shown(*screen);
        }
    };

    // Taken as the technician pulls the printer out, which the program can see no sooner than
    // the line has been down for a second: until then the port says to take the printer away.
    ASSERT_TRUE(sims_.front()->WaitForLine(Holding("printer 1/1 unplugged"), 60s))
        << sims_.front()->Transcript();
    expectBoard(program->Output(), "retire a impressora  10078 01.21.04");
    // Then drawn again in place, whole: the port waits for the next printer.
    ASSERT_TRUE(program->WaitForOutput(
        [](const std::string& out) {
            const std::size_t left = out.rfind("retire a impressora");
            const std::size_t waits =
                left == std::string::npos ? left : out.find("aguardando impressora", left);
            const std::size_t totals =
                waits == std::string::npos ? waits : out.find("total: ", waits);
            return totals != std::string::npos && out.find('\n', totals) != std::string::npos;
        },
        30s))
        << program->Output();
    expectBoard(program->Output(), "aguardando impressora há 0 min");

    program->Type("\x03");
    EXPECT_EQ(program->WaitForExit(30s), 0) << program->Output();
    const auto closed = RenderScreen(program->Output(), kColumns, kRows);
    ASSERT_TRUE(closed);
    EXPECT_NE(RowStarting(*closed, "Recebido: interrupção (Ctrl-C)."), "") << Shown(*closed);
    EXPECT_EQ(Words(RowStarting(*closed, "Porta ")),
              (std::vector<std::string>{"Porta", "Atualizadas", "Já", "atualizadas", "Falhas"}))
        << Shown(*closed);
    EXPECT_EQ(Words(RowStarting(*closed, url + " ")),
              (std::vector<std::string>{url, "0", "1", "0"}))
        << Shown(*closed);
    EXPECT_EQ(Words(RowStarting(*closed, "total ")),
              (std::vector<std::string>{"total", "0", "1", "0"}))
        << Shown(*closed);
    sims_.front()->WriteLine("quit");
    EXPECT_EQ(sims_.front()->WaitForExit(10s), 0) << sims_.front()->Transcript();
}

}  // namespace
}  // namespace brenvo::testing
