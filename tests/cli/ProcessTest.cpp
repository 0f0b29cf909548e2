// The programs as a technician runs them: real processes with no display and no GUI platform
// named, against kq330-sim processes, with the image the program carries (171 blocks, about a
// minute at 57600 bit/s).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "PortsDirectory.h"
#include "ProgramProcess.h"
#include "PtyPair.h"
#include "TableRow.h"
#include "TerminalChecks.h"
#include "TerminalScreen.h"

extern char** environ;

namespace brenvo::testing {
namespace {

using namespace std::chrono_literals;

class CommandLineProcess : public ProgramProcess {
protected:
    CommandLineProcess() : ProgramProcess(BRENVO_LE_HE_PATH) {}
};

// Without arguments the program wants a window; with no display to show it on, it says so in
// Portuguese and how to use the terminal instead, as a usage error, and Qt's own words (and its
// abort) never reach the user.
class WindowWithoutDisplay : public CommandLineProcess,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowWithoutDisplay, SaysSoInPortugueseAndExitsAsAUsageError)
{
    if (*GetParam() != '\0') {
        ::setenv("DISPLAY", GetParam(), 1);
    }
    ChildProcess program({"/bin/sh", "-c", "exec \"$0\" 2>&1", BRENVO_LE_HE_PATH});
    ASSERT_TRUE(program.Running());

    EXPECT_EQ(program.WaitForExit(30s), 2) << program.Transcript();
    const std::string said = program.Transcript();
    EXPECT_NE(said.find("não há tela gráfica"), std::string::npos) << said;
    EXPECT_NE(said.find("--port PORTA"), std::string::npos) << said;
    EXPECT_EQ(said.find("qt."), std::string::npos) << said;
    EXPECT_EQ(said.find("Reinstalling"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(NoDisplay, WindowWithoutDisplay, ::testing::Values("", ":7319"),
                         [](const auto& row) {
                             return std::string(*row.param == '\0' ? "Unset" : "Unreachable");
                         });

TEST_F(CommandLineProcess, UpdatesOnePrinterHeadlessWithYes)
{
    const std::string url = StartSim({"--exit-after-update"});
    ASSERT_FALSE(url.empty());
    auto program = StartProgram({"--port", url, "--yes"});
    ASSERT_TRUE(program->Running());

    EXPECT_EQ(program->WaitForExit(kWholeUpdate), 0) << program->Transcript();
    EXPECT_NE(TableRow(program->Transcript(), url).find("atualizada"), std::string::npos)
        << program->Transcript();
    // The simulator checked the image it received against the header's sum.
    EXPECT_EQ(sims_.front()->WaitForExit(10s), 0) << sims_.front()->Transcript();
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1U);
    ExpectRecordLine(lines[0], "\"outcome\":\"success\"");
}

// Two spellings of one network port are one port: a usage error before anything is opened.
TEST_F(CommandLineProcess, TwoSpellingsOfOneNetworkPortAreAUsageError)
{
    ChildProcess program({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", BRENVO_LE_HE_PATH, "--port",
                          "rfc2217://127.0.0.1:4101", "--port", "rfc2217://127.0.0.1:04101",
                          "--yes"});
    ASSERT_TRUE(program.Running());

    EXPECT_EQ(program.WaitForExit(30s), 2) << program.Transcript();
    const std::string said = program.Transcript();
    EXPECT_NE(said.find("porta repetida: rfc2217://127.0.0.1:04101"), std::string::npos) << said;
    EXPECT_EQ(said.find("Erro ao abrir porta"), std::string::npos) << said;
}

// A fleet's script runs --yes again and again: a printer already at the target version stays
// out of its loader and counts as a success, and with --json standard output carries nothing but
// the printer's object, which is its line of the record.
TEST_F(CommandLineProcess, ARepeatedYesRunLeavesAnUpToDatePrinterOutOfItsLoader)
{
    const std::string url = StartSim({"--firmware-version", "01.21.04", "--no-update-expected"});
    ASSERT_FALSE(url.empty());
    for (std::size_t run = 1; run <= 2; ++run) {
        auto program = StartProgramErrorsApart({"--port", url, "--yes", "--json"});
        ASSERT_TRUE(program->Running());
        EXPECT_EQ(program->WaitForExit(60s), 0) << program->Transcript() << Said();
        const auto lines = RecordLines();
        ASSERT_EQ(lines.size(), run);
        EXPECT_EQ(program->Transcript(), lines.back() + "\n");
        ExpectRecordLine(lines.back(), "\"outcome\":\"up to date\"");
        EXPECT_NE(TableRow(Said(), url).find("já atualizada"), std::string::npos) << Said();
    }
    // The simulator's own word that its loader was never entered.
    sims_.front()->WriteLine("quit");
    EXPECT_EQ(sims_.front()->WaitForExit(10s), 0) << sims_.front()->Transcript();
}

// Killed mid-transfer, the program still leaves the attempt's whole line, saying that the printer
// was put into its loader, with which image at which speed, and that the end is not known.
TEST_F(CommandLineProcess, AKilledUpdateLeavesAWholeLineInTheRecord)
{
    const std::string url = StartSim({});
    ASSERT_FALSE(url.empty());
    auto program = StartProgram({"--port", url, "--yes"});
    ASSERT_TRUE(program->Running());
    ASSERT_TRUE(program->WaitForLine(
        [](const std::string& line) { return line.find("20%") != std::string::npos; },
        kWholeUpdate))
        << program->Transcript();
    program->Kill();

    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1U);
    ExpectRecordLine(lines[0], "\"outcome\":\"loader entered\"");
    ExpectRecordLine(lines[0], "\"image\":0,\"speed\":57600");
    ExpectRecordLine(lines[0], "\"port\":\"" + url + "\"");
}

// Four printers at once: one whose cable is pulled mid-transfer, and one behind a network serial
// server that sees the program's close only seconds later and turns the reopen after the loader
// entry away until then; that one is still updated.
TEST_F(CommandLineProcess, FourPrintersAtOnceOneWithAPulledCableOneBehindASlowServer)
{
    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> args{"--exit-after-update"};
        if (i == 2) {
            args = {"--drop-at-block", "20"};
        } else if (i == 3) {
            args.insert(args.end(), {"--refuse-after-close", "3000"});
        }
        urls.push_back(StartSim(args));
        ASSERT_FALSE(urls.back().empty());
    }
    std::vector<std::string> args{"--yes"};
    for (const std::string& url : urls) {
        args.insert(args.end(), {"--port", url});
    }
    auto program = StartProgram(args);
    ASSERT_TRUE(program->Running());

    EXPECT_EQ(program->WaitForExit(kWholeUpdate), 1) << program->Transcript();
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string row = TableRow(program->Transcript(), urls[i]);
        if (i == 2) {
            EXPECT_NE(row.find("erro ao transferir [4]"), std::string::npos)
                << program->Transcript();
            continue;
        }
        EXPECT_NE(row.find("atualizada"), std::string::npos) << program->Transcript();
        EXPECT_EQ(sims_[i]->WaitForExit(10s), 0) << sims_[i]->Transcript();
    }
    EXPECT_NE(sims_[3]->Transcript().find("refused client"), std::string::npos)
        << "the reopen was never turned away: " << sims_[3]->Transcript();
    // One line per printer, each whole, although all four were written side by side.
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), urls.size());
    for (const std::string& line : lines) {
        const bool pulled = line.find(urls[2]) != std::string::npos;
        ExpectRecordLine(line,
                         pulled ? "\"outcome\":\"transfer error 4\"" : "\"outcome\":\"success\"");
    }
}

// What printers report and what a ports entry names are shown on the terminal as text: the
// window keeps its title, no cursor moves, and the tables' columns line up on the screen.
TEST_F(CommandLineProcess, PrintersWordsCannotDriveTheTerminal)
{
    if (!PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    // A window title and an 8-bit CSI that homes the cursor with bytes that are no UTF-8, each in
    // a model code of five bytes. (A version holds no such bytes: it is taken only in the form of
    // a version.)
    const std::string titled = StartSim({"--model", "\x1b]0;\x07"});
    const std::string homing = StartSim({"--model",
                                         "\xc2\x9b"
                                         "H\xff\xfe"});
    ASSERT_FALSE(titled.empty());
    ASSERT_FALSE(homing.empty());

    // Wide enough that no message is wrapped: each is looked for as one row.
    constexpr int kWide = 200;
    auto program = StartInTerminal({"--port", titled, "--port", homing}, kWide);
    ASSERT_TRUE(program->Running());
    EXPECT_EQ(program->WaitForExit(kWholeUpdate), 1) << program->Output();
    const auto screen = RenderScreen(program->Output(), kWide, kRows);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title, "''") << Shown(*screen);
    const std::string saidTitled =
        "[" + titled + "] A impressora respondeu com o modelo \\x1b]0;\\x07,";
    EXPECT_NE(RowStarting(*screen, saidTitled), "") << Shown(*screen);
    const std::string saidHoming =
        "[" + homing + "] A impressora respondeu com o modelo \\xc2\\x9bH\\xff";
    EXPECT_NE(RowStarting(*screen, saidHoming), "") << Shown(*screen);
    const std::string heading = RowStarting(*screen, "Porta ");
    struct Row {
        std::string port;
        std::string model;
        std::string outcome;
    };
    for (const Row& expected : {Row{titled, "\\x1b]0;\\x07", "modelo não"},
                                Row{homing, "\\xc2\\x9bH\\xff\\xfe", "modelo não"}}) {
        const std::string row = RowStarting(*screen, expected.port + " ");
        EXPECT_EQ(CellColumn(row, expected.model), CellColumn(heading, "Modelo")) << Shown(*screen);
        EXPECT_EQ(CellColumn(row, expected.outcome), CellColumn(heading, "Resultado"))
            << Shown(*screen);
    }

    // The port list: a ports entry naming a device with escapes.
    PortsDirectory ports;
    ports.PinNetwork("com1", titled);
    ports.PinDevice("com2",
                    "/dev/tty\x1b]2;LIST\x07\xc2\x9b"
                    "2J");
    ::setenv("XDG_CONFIG_HOME", ports.variables.at("XDG_CONFIG_HOME").c_str(), 1);
    auto list = StartInTerminal({"--list-ports", "--speed", "9600"});
    ASSERT_TRUE(list->Running());
    EXPECT_EQ(list->WaitForExit(kWholeUpdate), 0) << list->Output();
    ::unsetenv("XDG_CONFIG_HOME");
    const auto listed = RenderScreen(list->Output(), kColumns, kRows);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->title, "''") << Shown(*listed);
    const std::string listHeading = RowStarting(*listed, "Porta ");
    const std::string com2 = RowStarting(*listed, "COM2 ");
    EXPECT_EQ(CellColumn(com2, "/dev/tty\\x1b]2;LIST\\x07\\xc2\\x9b2J"),
              CellColumn(listHeading, "Dispositivo"))
        << Shown(*listed);
    EXPECT_EQ(CellColumn(com2, "dispositivo inexistente"), CellColumn(listHeading, "Estado"))
        << Shown(*listed);
}

// Three printers behind network ports, whose progress lines would be wider than the window: on
// an 80-column terminal the board is redrawn where it stands, a line per printer, none wrapped,
// and the table follows it.
TEST_F(CommandLineProcess, TheBoardStaysInPlaceOnAnEightyColumnTerminal)
{
    if (!PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    std::vector<std::string> urls;
    std::vector<std::string> args{"--yes"};
    for (int i = 0; i < 3; ++i) {
        urls.push_back(StartSim({"--exit-after-update"}));
        ASSERT_FALSE(urls.back().empty());
        args.insert(args.end(), {"--port", urls.back()});
    }
    auto program = StartInTerminal(args);
    ASSERT_TRUE(program->Running());
    EXPECT_EQ(program->WaitForExit(kWholeUpdate), 0) << program->Output();

    const auto screen = RenderScreen(program->Output(), kColumns, kRows);
    ASSERT_TRUE(screen);
    const auto rows = screen->AllRows();
    // No row reached the last column, where a line wraps; every board drawn lists each printer
    // once, in consecutive rows.
    std::size_t wrapped = 0;
    std::size_t boards = 0;
    std::size_t repeated = 0;
    const auto isProgress = [&rows, &urls](std::size_t i) {
        return rows[i].text.find("% ") != std::string::npos &&
               std::any_of(urls.begin(), urls.end(), [&](const std::string& url) {
                   return rows[i].text.starts_with(url + " ");
               });
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        wrapped += rows[i].cells >= static_cast<std::size_t>(kColumns) ? 1U : 0U;
        if (!isProgress(i) || (i > 0 && isProgress(i - 1))) {
            continue;
        }
        ++boards;
        std::size_t end = i;
        while (end < rows.size() && isProgress(end)) {
            ++end;
        }
        for (const std::string& url : urls) {
            std::size_t lines = 0;
            for (std::size_t k = i; k < end; ++k) {
                lines += rows[k].text.starts_with(url + " ") ? 1U : 0U;
            }
            repeated += lines > 1 ? 1U : 0U;
        }
    }
    EXPECT_EQ(wrapped, 0U) << Shown(*screen);
    EXPECT_EQ(repeated, 0U) << Shown(*screen);
    EXPECT_GE(boards, 1U) << Shown(*screen);
    // The last board, whole at the end of every transfer, then the table.
    for (const std::string& url : urls) {
        EXPECT_NE(RowStarting(*screen, url + " ").find("atualizada"), std::string::npos)
            << Shown(*screen);
    }
    std::size_t lastBoard = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].text.find("100%  restante 0:00") != std::string::npos) {
            lastBoard = i;
        }
    }
    ASSERT_GE(lastBoard, 2U) << Shown(*screen);
    for (std::size_t k = lastBoard - 2; k <= lastBoard; ++k) {
        EXPECT_NE(rows[k].text.find("100%  restante 0:00"), std::string::npos) << Shown(*screen);
    }
}

// What follows the board fits the window as the board does: the messages about a port that did
// not open break at spaces, and the closing table shortens a long port in its middle, so that no
// row reaches the last column and no word is split between rows.
TEST_F(CommandLineProcess, TheMessagesAndTheTableFitAnEightyColumnTerminal)
{
    if (!PythonHasPyte()) {
        GTEST_SKIP() << "python3-pyte is not installed";
    }
    // Bound and never listening: a connection to it is refused at once.
    const int unserved = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unserved, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(unserved, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(unserved, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string adapter =
        (state_.Path() / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();

    auto program = StartInTerminal({"--port", url, "--port", adapter, "--yes"});
    ASSERT_TRUE(program->Running());
    EXPECT_EQ(program->WaitForExit(60s), 1) << program->Output();
    ::close(unserved);

    const auto screen = RenderScreen(program->Output(), kColumns, kRows);
    ASSERT_TRUE(screen);
    std::string shown;
    for (const ScreenRow& row : screen->AllRows()) {
        EXPECT_LT(row.cells, static_cast<std::size_t>(kColumns)) << Shown(*screen);
        shown += row.text + "\n";
    }
    for (const char* whole : {"O que fazer:", "servidor", "seriais", "rodando."}) {
        EXPECT_NE(shown.find(whole), std::string::npos) << whole << "\n" << Shown(*screen);
    }
    EXPECT_NE(RowStarting(*screen, url + " ").find("porta não abriu"), std::string::npos)
        << Shown(*screen);
    const std::string row = RowStarting(*screen, adapter.substr(0, 5));
    EXPECT_NE(row.find("port0 "), std::string::npos) << Shown(*screen);
    EXPECT_NE(row.find("porta não abriu"), std::string::npos) << Shown(*screen);
}

struct VerifyCase {
    const char* name;
    const char* versionAfter;  // what the printer reports after the power cycle
    int status;
    const char* said;
};

void PrintTo(const VerifyCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineVerify : public CommandLineProcess,
                          public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(CommandLineVerify, ReadsTheVersionBackAfterThePowerCycle)
{
    const VerifyCase& row = GetParam();
    const std::string url =
        StartSim({"--firmware-version", "01.20.00", "--updated-version", row.versionAfter});
    ASSERT_FALSE(url.empty());
    ChildProcess& sim = *sims_.front();
    // A switch-off that the watcher happens not to see leaves an old version waited for until
    // the bound: well inside the test's own wait below.
    auto program = StartProgram({"--port", url, "--yes", "--verify=60"});
    ASSERT_TRUE(program->Running());

    ASSERT_TRUE(program->WaitForLine(
        [](const std::string& line) {
            return line.find("Desligue e ligue a impressora: a versão será conferida") !=
                   std::string::npos;
        },
        kWholeUpdate))
        << program->Transcript();
    // The technician switches the printer off and on, as the simulator's console does it.
    sim.WriteLine("off");
    std::this_thread::sleep_for(1s);
    sim.WriteLine("on");

    EXPECT_EQ(program->WaitForExit(120s), row.status) << program->Transcript();
    const std::string said =
        std::string(row.said) + ": versão " + row.versionAfter + ", alvo 01.21.04";
    EXPECT_NE(program->Transcript().find(said), std::string::npos) << program->Transcript();
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1U);
    ExpectRecordLine(lines[0], std::string("\"version_read_back\":\"") + row.versionAfter + "\"");
}

INSTANTIATE_TEST_SUITE_P(PowerCycle, CommandLineVerify,
                         ::testing::Values(VerifyCase{"NewVersion", "01.21.04", 0, "verificada"},
                                           VerifyCase{"OldVersionStill", "01.20.00", 1,
                                                      "não verificada"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The program run from a terminal (a pseudo-terminal as its controlling terminal, as a shell gives
// it) and told that this terminal is the printer's port: it says so and leaves the terminal as it
// was, rather than setting it to 9600 bit/s without echo and waiting for a printer there.
TEST_F(CommandLineProcess, RefusesItsOwnTerminalAsAPortAndLeavesItAsItWas)
{
    PtyPair terminal(PtyPair::Line::Fresh);
    for (const std::string& port : {std::string("/dev/tty"), terminal.SlavePath()}) {
        const termios before = terminal.SlaveSettings();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A new session's leader opening a terminal makes it the session's controlling terminal.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal.SlavePath().c_str(),
                                         O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<std::string> argv{BRENVO_LE_HE_PATH, "--port", port, "--yes"};
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);

        std::string said;
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (::waitpid(pid, &status, WNOHANG) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            const auto got = terminal.Receive(4096, 100);
            said.append(got.begin(), got.end());
        }
        const auto rest = terminal.Receive(4096, 200);
        said.append(rest.begin(), rest.end());
        ASSERT_TRUE(WIFEXITED(status)) << port << "\n" << said;
        EXPECT_EQ(WEXITSTATUS(status), 2) << port << "\n" << said;
        EXPECT_NE(said.find("é o terminal deste programa"), std::string::npos) << said;
        const termios after = terminal.SlaveSettings();
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << port;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << port;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << port;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << port;
    }
}

// A technician who is not in the device's group is told so, after the words the window uses, with
// what to do about it. Root opens any device whatever its mode, so the program runs as nobody
// when the tests run as root; otherwise the device is taken from its owner.
TEST_F(CommandLineProcess, APortWithoutPermissionSaysWhyAndWhatToDo)
{
    PtyPair port;
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(port.SlavePath().c_str(), 0600), 0);
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    } else {
        ASSERT_EQ(::chmod(port.SlavePath().c_str(), 0), 0);
    }
    argv.insert(argv.end(), {BRENVO_LE_HE_PATH, "--port", port.SlavePath(), "--yes"});
    ChildProcess program(argv);
    ASSERT_TRUE(program.Running());

    EXPECT_EQ(program.WaitForExit(60s), 1) << program.Transcript();
    const std::string said = program.Transcript();
    const std::string prefix = "[" + port.SlavePath() + "] ";
    for (const std::string& line :
         {prefix + "Erro ao abrir porta " + port.SlavePath() + ".",
          prefix + "Causa: sem permissão de acesso (" + port.SlavePath() + ").",
          prefix + "O que fazer: Inclua o usuário no grupo dialout"}) {
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    }
    EXPECT_NE(said.find("novo login"), std::string::npos) << said;
    EXPECT_NE(TableRow(said, port.SlavePath()).find("porta não abriu"), std::string::npos) << said;
}

// Whether the process `pid` has `signal` blocked, as a program does once it reads its signals
// as data: from then on the signal is its to handle.
bool Blocks(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signal - 1)) & 1U) != 0;
        }
    }
    return false;
}

// How a transfer under way is asked to end, as it happens to a technician: Ctrl-C or a kill,
// the SSH session's terminal gone, or the reader of a pipe that ends early.
enum class Cut { Interrupt, Terminate, Hangup, PipeClosed };

struct CutCase {
    const char* name;
    Cut cut;
};

void PrintTo(const CutCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineHeldTransfer : public CommandLineProcess,
                                public ::testing::WithParamInterface<CutCase> {};

// Cut at the middle of a transfer paced at line speed, the program sends the whole image all the
// same: the simulator checked it against the header's sum, the record says success, and the run
// ends with the printer's status.
TEST_P(CommandLineHeldTransfer, SendsTheWholeImage)
{
    const Cut cut = GetParam().cut;
    const std::string url = StartSim({"--pace", "--exit-after-update"});
    ASSERT_FALSE(url.empty());
    const auto halfway = [](const std::string& out) {
        return out.find("bloco 86/171") != std::string::npos ||
               out.find("50%") != std::string::npos;
    };
    std::optional<int> status;
    if (cut == Cut::Hangup) {
        auto program = StartInTerminal({"--port", url, "--yes"});
        ASSERT_TRUE(program->Running());
        ASSERT_TRUE(program->WaitForOutput(halfway, kWholeUpdate)) << program->Output();
        program->Hangup();
        status = program->WaitForExit(kWholeUpdate);
    } else if (cut == Cut::PipeClosed) {
        // head ends after the first lines; the program's status is the pipe's first.
        ChildProcess program({"/bin/bash", "-c",
                              "\"$0\" \"$@\" | head -n 6 >/dev/null; exit ${PIPESTATUS[0]}",
                              BRENVO_LE_HE_PATH, "--port", url, "--yes"});
        ASSERT_TRUE(program.Running());
        status = program.WaitForExit(kWholeUpdate);
    } else {
        auto program = StartProgram({"--port", url, "--yes"});
        ASSERT_TRUE(program->Running());
        ASSERT_TRUE(program->WaitForLine(halfway, kWholeUpdate)) << program->Transcript();
        program->Signal(cut == Cut::Interrupt ? SIGINT : SIGTERM);
        program->Signal(SIGQUIT);
        status = program->WaitForExit(kWholeUpdate);
        EXPECT_EQ(Occurrences(program->Transcript(), "não pode ser interrompida"), 1U)
            << program->Transcript();
        EXPECT_NE(TableRow(program->Transcript(), url).find("atualizada"), std::string::npos)
            << program->Transcript();
    }
    EXPECT_EQ(status, 0);
    // The simulator's own word that the image it received matched the header's sum.
    EXPECT_EQ(sims_.front()->WaitForExit(10s), 0) << sims_.front()->Transcript();
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1U);
    ExpectRecordLine(lines[0], "\"outcome\":\"success\"");
}

INSTANTIATE_TEST_SUITE_P(Cuts, CommandLineHeldTransfer,
                         ::testing::Values(CutCase{"Interrupt", Cut::Interrupt},
                                           CutCase{"Terminate", Cut::Terminate},
                                           CutCase{"Hangup", Cut::Hangup},
                                           CutCase{"PipeClosed", Cut::PipeClosed}),
                         [](const auto& row) { return std::string(row.param.name); });

// The child of `parent` that runs `program`, if any.
std::optional<pid_t> ChildRunning(pid_t parent, const std::string& program)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        std::error_code error;
        if (ppid == parent && std::filesystem::read_symlink(entry.path() / "exe", error) ==
                                  std::filesystem::path(program)) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return std::nullopt;
}

bool FileHolds(const std::filesystem::path& path, const std::string& text)
{
    std::ifstream file(path);
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

// Stopped inside a block's reply wait for longer than the wait's time-out, then continued
// (SIGSTOP, which no program can hold or even see, and SIGCONT): the answer that came meanwhile
// is taken as the answer, and the printer gets its whole image.
TEST_F(CommandLineProcess, AStopInsideAReplyWaitStillSendsTheWholeImage)
{
    const std::filesystem::path log = state_.Path() / "frames.log";
    const std::string url =
        StartSim({"--pace", "--reply-delay", "300", "--exit-after-update", "--log", log.string()});
    ASSERT_FALSE(url.empty());
    auto program = StartProgram({"--port", url, "--yes"});
    ASSERT_TRUE(program->Running());
    ASSERT_TRUE(WaitUntil([&log] { return FileHolds(log, "rx block 30:"); }, kWholeUpdate))
        << program->Transcript();
    // Past the block's 250 ms pause, inside its reply wait; the answer comes 300 ms after the
    // block, while the program is stopped.
    std::this_thread::sleep_for(150ms);
    program->Signal(SIGSTOP);
    std::this_thread::sleep_for(10s);
    program->Signal(SIGCONT);

    EXPECT_EQ(program->WaitForExit(kWholeUpdate), 0) << program->Transcript();
    EXPECT_EQ(sims_.front()->WaitForExit(10s), 0) << sims_.front()->Transcript();
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1U);
    ExpectRecordLine(lines[0], "\"outcome\":\"success\"");
}

// At a terminal with job control, mid-transfer: Ctrl-Z does not stop the program, which says
// once why and how long the update still needs; nor does the terminal's stop of a program that
// reads it or writes to it from the background (SIGTTIN, SIGTTOU, as a terminal set to `tostop`
// sends). The printer gets its whole image, and the shell sees the run's own status.
TEST_F(CommandLineProcess, TheTerminalsStopsDoNotStopATransfer)
{
    const std::string url = StartSim({"--pace", "--exit-after-update"});
    ASSERT_FALSE(url.empty());
    TerminalProcess shell(
        {"/usr/bin/env", "HISTFILE=/dev/null", "/bin/bash", "--norc", "--noprofile", "-i"},
        kColumns, kRows);
    ASSERT_TRUE(shell.Running());
    shell.Type(std::string("stty tostop; '") + BRENVO_LE_HE_PATH + "' --port " + url +
               " --yes; echo \"status=$?\"\n");
    ASSERT_TRUE(shell.WaitForOutput(
        [](const std::string& out) { return out.find("20%") != std::string::npos; }, kWholeUpdate))
        << shell.Output();
    const std::optional<pid_t> program = ChildRunning(shell.Pid(), BRENVO_LE_HE_PATH);
    ASSERT_TRUE(program) << shell.Output();

    shell.Type("\x1a");
    ASSERT_TRUE(shell.WaitForOutput(
        [](const std::string& out) {
            return out.find("não pode ser suspensa") != std::string::npos;
        },
        30s))
        << shell.Output();
    ::kill(*program, SIGTTOU);
    ::kill(*program, SIGTTIN);
    shell.Type("\x1a");
    std::this_thread::sleep_for(2s);
    EXPECT_NE(ProcessState(*program), std::optional<char>('T')) << shell.Output();

    // What the shell echoes of the command line is followed by a quote, never by a digit.
    const auto status = [](const std::string& out) -> std::optional<char> {
        for (std::size_t at = out.find("status="); at != std::string::npos;
             at = out.find("status=", at + 1)) {
            if (at + 7 < out.size() && std::isdigit(static_cast<unsigned char>(out[at + 7])) != 0) {
                return out[at + 7];
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(shell.WaitForOutput([&](const std::string& out) { return status(out).has_value(); },
                                    kWholeUpdate))
        << shell.Output();
    EXPECT_EQ(status(shell.Output()), std::optional<char>('0')) << shell.Output();
    EXPECT_EQ(Occurrences(shell.Output(), "não pode ser suspensa"), 1U) << shell.Output();
    EXPECT_NE(shell.Output().find("Recebido: suspensão (Ctrl-Z)."), std::string::npos)
        << shell.Output();
    EXPECT_EQ(sims_.front()->WaitForExit(10s), 0) << sims_.front()->Transcript();
    shell.Type("exit\n");
}

// Ctrl-C at the confirmation, before any loader entry, ends the run at once, as a shell reports
// a program that the interrupt ended, and the attempt's line is completed: the printer never
// entered its loader.
TEST_F(CommandLineProcess, CtrlCAtAQuestionEndsTheRunBeforeTheLoader)
{
    const std::string url = StartSim({"--no-update-expected"});
    ASSERT_FALSE(url.empty());
    auto program = StartInTerminal({"--port", url});
    ASSERT_TRUE(program->Running());
    ASSERT_TRUE(program->WaitForOutput(
        [](const std::string& out) { return out.find("[S/n] ") != std::string::npos; },
        kWholeUpdate))
        << program->Output();
    program->Type("\x03");

    EXPECT_EQ(program->WaitForExit(60s), 128 + SIGINT) << program->Output();
    EXPECT_NE(program->Output().find("Nenhuma impressora está no carregador"), std::string::npos)
        << program->Output();
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1U);
    ExpectRecordLine(lines[0], "\"outcome\":\"interrupted\"");
    EXPECT_EQ(lines[0].find("\"duration_s\":null"), std::string::npos) << lines[0];
    sims_.front()->WriteLine("quit");
    EXPECT_EQ(sims_.front()->WaitForExit(10s), 0) << sims_.front()->Transcript();
}

// Killed while it waits for a printer on a local port, the program ends at once and cleanly: the
// port's line settings are as they were found, and its lock file, written in the folder that the
// test named and nowhere else, is gone.
TEST_F(CommandLineProcess, ASignalBeforeTheLoaderLeavesThePortAsItWas)
{
    PtyPair port(PtyPair::Line::Fresh);
    const termios before = port.SlaveSettings();
    port.ReleaseSlave();
    std::string lockName = port.SlavePath().substr(std::string("/dev/").size());
    std::replace(lockName.begin(), lockName.end(), '/', '_');
    const std::filesystem::path lockFile = Locks() / ("LCK.." + lockName);
    const std::filesystem::path machineLockFile = "/run/lock/LCK.." + lockName;
    auto program = StartProgram({"--port", port.SlavePath(), "--yes"});
    ASSERT_TRUE(program->Running());
    // Open, configured and waiting for CTS: the line is raw now.
    ASSERT_TRUE(WaitUntil([&port] { return (port.SlaveSettings().c_lflag & ICANON) == 0; }, 30s))
        << program->Transcript();
    EXPECT_TRUE(std::filesystem::exists(lockFile)) << lockFile;
    EXPECT_FALSE(std::filesystem::exists(machineLockFile)) << machineLockFile;
    program->Signal(SIGTERM);

    EXPECT_EQ(program->WaitForExit(30s), 128 + SIGTERM) << program->Transcript();
    const termios after = port.SlaveSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_FALSE(std::filesystem::exists(lockFile)) << lockFile;
    EXPECT_NE(TableRow(program->Transcript(), port.SlavePath()).find("interrompida"),
              std::string::npos)
        << program->Transcript();
}

// The window, asked to end by a session's logout or a kill while no update runs, closes as on a
// close request and the program ends normally.
TEST_F(CommandLineProcess, TheWindowClosesOnATermination)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ChildProcess program({BRENVO_LE_HE_PATH});
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(program.Running());
    ASSERT_TRUE(WaitUntil([&program] { return Blocks(program.Pid(), SIGTERM); }, 30s));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(30s), 0) << program.Transcript();
}

// What a dry run plans for a printer, and the outcome the real run then records for it.
const std::vector<std::pair<std::string, std::string>> kPlanOutcomes{
    {"update", "success"},          {"up to date", "up to date"},
    {"needs convert", "cancelled"}, {"refused", "refused"},
    {"no printer", "no printer"},   {"not recognised", "not recognised"},
    {"no answer", "no answer"},     {"port not opened", "port not opened"},
    {"not started", "cancelled"},
};

// One set of options over printers in several states: the dry run's plans, then the real run
// with the same options over the same simulators, which must do what was planned.
struct PlanRow {
    const char* name;
    const char* program;
    std::vector<std::vector<std::string>> sims;  // a printer to be updated exits after it
    std::vector<std::string> options;
    std::vector<std::string> plans;  // per printer
    int status;                      // of both runs
    bool closedInput = false;        // started on </dev/null, as from a script
};

void PrintTo(const PlanRow& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineDryRun : public CommandLineProcess,
                          public ::testing::WithParamInterface<PlanRow> {};

TEST_P(CommandLineDryRun, PlansWhatTheRealRunThenDoes)
{
    const PlanRow& row = GetParam();
    std::vector<std::string> args;
    for (const auto& sim : row.sims) {
        const std::string url = StartSim(sim);
        ASSERT_FALSE(url.empty());
        args.insert(args.end(), {"--port", url});
    }
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.emplace_back("--json");
    // Whoever runs it without --yes answers every question with Enter: the boxes' defaults;
    // nobody at all on closed input.
    const auto run = [&](bool dry) {
        std::vector<std::string> argv{"/bin/sh", "-c",
                                      row.closedInput
                                          ? "e=$1; shift; exec \"$0\" \"$@\" 2>\"$e\" </dev/null"
                                          : "e=$1; shift; printf '\\n\\n\\n\\n\\n\\n\\n\\n' | "
                                            "exec \"$0\" \"$@\" 2>\"$e\"",
                                      row.program, ErrorsFile().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (dry) {
            argv.emplace_back("--dry-run");
        }
        return std::make_unique<ChildProcess>(argv);
    };

    auto dry = run(true);
    ASSERT_TRUE(dry->Running());
    EXPECT_EQ(dry->WaitForExit(90s), row.status) << dry->Transcript() << Said();
    const std::vector<std::string> plans = Lines(dry->Transcript());
    ASSERT_EQ(plans.size(), row.sims.size()) << dry->Transcript() << Said();
    EXPECT_TRUE(RecordLines().empty()) << "a dry run records nothing";
    if (std::find(row.options.begin(), row.options.end(), "--yes") == row.options.end()) {
        EXPECT_EQ(Said().find("assumido: Sim, o padrão") != std::string::npos, !row.closedInput)
            << Said();
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(JsonField(plans[i], "plan"), "\"" + row.plans[i] + "\"") << plans[i];
        EXPECT_EQ(JsonField(plans[i], "dry_run"), "true") << plans[i];
        EXPECT_EQ(JsonField(plans[i], "outcome"), "null") << plans[i];
    }

    auto real = run(false);
    ASSERT_TRUE(real->Running());
    EXPECT_EQ(real->WaitForExit(kWholeUpdate), row.status) << real->Transcript() << Said();
    const std::vector<std::string> outcomes = Lines(real->Transcript());
    ASSERT_EQ(outcomes.size(), plans.size()) << real->Transcript() << Said();
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const std::string plan = JsonField(plans[i], "plan");
        const auto expected =
            std::find_if(kPlanOutcomes.begin(), kPlanOutcomes.end(),
                         [&plan](const auto& pair) { return "\"" + pair.first + "\"" == plan; });
        ASSERT_NE(expected, kPlanOutcomes.end()) << plans[i];
        EXPECT_EQ(JsonField(outcomes[i], "outcome"), "\"" + expected->second + "\"")
            << plans[i] << "\n"
            << outcomes[i];
        EXPECT_EQ(JsonField(outcomes[i], "version_before"), JsonField(plans[i], "version_before"));
        if (expected->second == "success") {
            // The image and the speed planned are the ones the loader got.
            EXPECT_EQ(JsonField(outcomes[i], "image"), JsonField(plans[i], "image"));
            EXPECT_EQ(JsonField(outcomes[i], "speed"), JsonField(plans[i], "speed"));
        }
    }
    // Those updated checked their image; the others never saw a loader entry, dry or real.
    for (std::size_t i = 0; i < sims_.size(); ++i) {
        const auto& sim = row.sims[i];
        if (std::find(sim.begin(), sim.end(), "--exit-after-update") == sim.end()) {
            sims_[i]->WriteLine("quit");
        }
        EXPECT_EQ(sims_[i]->WaitForExit(10s), 0) << sims_[i]->Transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineDryRun,
    ::testing::Values(
        // Without --yes, as a technician at the terminal who takes each box's default.
        PlanRow{"WithoutYes",
                BRENVO_LE_HE_PATH,
                {{"--exit-after-update"},
                 {"--firmware-version", "01.21.04", "--no-update-expected"},
                 {"--model", "10070", "--no-update-expected"},
                 {"--start-off", "--no-update-expected"}},
                {},
                {"update", "up to date", "needs convert", "no printer"},
                1},
        PlanRow{"YesReinstallConvert",
                BRENVO_LE_HE_PATH,
                {{"--firmware-version", "01.21.04", "--exit-after-update"},
                 {"--model", "10071", "--exit-after-update"}},
                {"--yes", "--reinstall", "--convert"},
                {"update", "update"},
                0},
        // Nobody to confirm, from a script: the plan is that nothing starts, as it then does; a
        // printer at the target version is left alone all the same.
        PlanRow{
            "ClosedInputWithoutYes",
            BRENVO_LE_HE_PATH,
            {{"--no-update-expected"}, {"--firmware-version", "01.21.04", "--no-update-expected"}},
            {},
            {"not started", "up to date"},
            1,
            true},
        PlanRow{"GateRefusesWithYes",
                BRENVO_ETH_E_PATH,
                {{"--model", "10077", "--firmware-version", "02.09.99", "--no-update-expected"},
                 {"--model", "10077", "--firmware-version", "02.60.04", "--no-update-expected"}},
                {"--yes"},
                {"refused", "up to date"},
                1},
        // Behind a server whose line cannot go as fast as the loader will listen.
        PlanRow{"PortSlowerThanTheTransferSpeed",
                BRENVO_LE_HE_PATH,
                {{"--max-speed", "9600", "--no-update-expected"}},
                {"--yes"},
                {"refused"},
                1}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brenvo::testing
