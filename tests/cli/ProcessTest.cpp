// The programs as a technician runs them: real processes with no display and no GUI platform
// named, against kq330-sim processes, with the image the program carries (171 blocks, about a
// minute at 57600 bit/s).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PtyPair.h"
#include "SimulatedPrinter.h"
#include "TableRow.h"
#include "TempDir.h"

extern char** environ;

namespace brenvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kSimStart = 10s;
// The loader's 15 s and 171 blocks of a quarter second each, with room for a loaded machine.
constexpr auto kWholeUpdate = 240s;

class CommandLineProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Headless as on a server: a program that asked for a GUI platform would fail here.
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // The record of updates goes to the test's own state folder, not the user's.
        ::setenv("XDG_STATE_HOME", state_.Path().c_str(), 1);
    }

    // The lines of the record of updates, each with its padding taken off.
    std::vector<std::string> RecordLines() const
    {
        std::ifstream file(state_.Path() / "brenvo" / "updates.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        }
        return lines;
    }

    // A simulated printer; its URL, or an empty text when it did not start.
    std::string StartSim(std::vector<std::string> args)
    {
        sims_.push_back(StartSimProcess(args));
        const auto port = SimProcessPort(*sims_.back(), kSimStart);
        return port ? "rfc2217://127.0.0.1:" + std::to_string(*port) : std::string();
    }

    std::unique_ptr<ChildProcess> StartProgram(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{BRENVO_LE_HE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv);
    }

    std::vector<std::unique_ptr<ChildProcess>> sims_;
    TempDir state_;
};

// A well-formed line: one JSON object, the field given, and nothing after the object.
void ExpectRecordLine(const std::string& line, const std::string& field)
{
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
    EXPECT_NE(line.find(field), std::string::npos) << field << "\n" << line;
}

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

// Killed mid-transfer, the program still leaves the attempt's whole line, saying so.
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
    ExpectRecordLine(lines[0], "\"outcome\":\"interrupted\"");
    ExpectRecordLine(lines[0], "\"port\":\"" + url + "\"");
}

TEST_F(CommandLineProcess, FourPrintersAtOnceOneWithAPulledCable)
{
    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> args{"--exit-after-update"};
        if (i == 2) {
            args = {"--drop-at-block", "20"};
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
    // One line per printer, each whole, although all four were written side by side.
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), urls.size());
    for (const std::string& line : lines) {
        const bool pulled = line.find(urls[2]) != std::string::npos;
        ExpectRecordLine(line,
                         pulled ? "\"outcome\":\"transfer error 4\"" : "\"outcome\":\"success\"");
    }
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
        StartSim({"--version", "01.20.00", "--updated-version", row.versionAfter});
    ASSERT_FALSE(url.empty());
    ChildProcess& sim = *sims_.front();
    auto program = StartProgram({"--port", url, "--yes", "--verify=120"});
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

}  // namespace
}  // namespace brenvo::testing
