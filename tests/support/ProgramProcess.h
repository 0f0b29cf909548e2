#pragma once
// A program of this repository as a technician runs it: a real process with no display and no
// GUI platform named, against kq330-sim processes, with the record of updates and the ports' lock
// files in folders of the test's own. Header-only: it checks with GoogleTest.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "SimulatedPrinter.h"
#include "TempDir.h"
#include "TerminalScreen.h"

namespace brenvo::testing {

inline constexpr std::chrono::seconds kSimStart{10};
// The loader's 15 s and 171 blocks of a quarter second each, with room for a loaded machine.
inline constexpr std::chrono::seconds kWholeUpdate{240};

class ProgramProcess : public ::testing::Test {
protected:
    // `program`: the full path of the program under test.
    explicit ProgramProcess(std::string program) : program_(std::move(program)) {}

    void SetUp() override
    {
        // Headless as on a server: a program that asked for a GUI platform would fail here.
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // The record of updates goes to the test's own state folder, not the user's.
        ::setenv("XDG_STATE_HOME", state_.Path().c_str(), 1);
        // And the lock files of the ports it opens to a folder of its own, not /run/lock.
        std::filesystem::create_directory(Locks());
        std::filesystem::permissions(Locks(), std::filesystem::perms::owner_all);
        ::setenv("BRENVO_LOCK_DIR", Locks().c_str(), 1);
    }

    void TearDown() override { ::unsetenv("BRENVO_LOCK_DIR"); }

    std::filesystem::path Locks() const { return state_.Path() / "lock"; }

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
    std::string StartSim(const std::vector<std::string>& args)
    {
        sims_.push_back(StartSimProcess(args));
        const auto port = SimProcessPort(*sims_.back(), kSimStart);
        return port ? "rfc2217://127.0.0.1:" + std::to_string(*port) : std::string();
    }

    std::unique_ptr<ChildProcess> StartProgram(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{program_};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv);
    }

    // Where the program's standard error goes when it is kept apart from its output.
    std::filesystem::path ErrorsFile() const { return state_.Path() / "stderr.txt"; }
    // What the program wrote to ErrorsFile so far.
    std::string Said() const
    {
        std::ifstream file(ErrorsFile());
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The program with its standard error into ErrorsFile, so that its standard output, read line
    // by line, carries what a script would read (--json) and nothing else.
    std::unique_ptr<ChildProcess> StartProgramErrorsApart(
        const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"/bin/sh", "-c", "e=$1; shift; exec \"$0\" \"$@\" 2>\"$e\"",
                                      program_, ErrorsFile().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv);
    }

    // The program in a terminal window of 80 by 24, as a technician starts it, or as wide as
    // asked.
    std::unique_ptr<TerminalProcess> StartInTerminal(const std::vector<std::string>& args,
                                                     int columns = kColumns) const
    {
        std::vector<std::string> argv{program_};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<TerminalProcess>(argv, columns, kRows);
    }
    static constexpr int kColumns = 80;
    static constexpr int kRows = 24;

    std::string program_;
    std::vector<std::unique_ptr<ChildProcess>> sims_;
    TempDir state_;
};

// A well-formed line: one JSON object, the field given, and nothing after the object.
inline void ExpectRecordLine(const std::string& line, const std::string& field)
{
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
    EXPECT_NE(line.find(field), std::string::npos) << field << "\n" << line;
}

// The value of `key` in one JSON line, as written (a string keeps its quotes); values with a
// comma are not read here.
inline std::string JsonField(const std::string& line, const std::string& key)
{
    const std::string name = "\"" + key + "\":";
    const std::size_t at = line.find(name);
    if (at == std::string::npos) {
        return "(none)";
    }
    const std::size_t from = at + name.size();
    return line.substr(from, line.find_first_of(",}", from) - from);
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether `condition` came to hold within `timeout`, looked at every 20 ms.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The state letter that /proc gives a process: 'T' when a signal stopped it, 'Z' once it has
// ended and is not yet reaped; nothing once it is gone.
inline std::optional<char> ProcessState(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold anything; the state follows its closing one.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return std::nullopt;
    }
    return stat[close + 2];
}

// The rows of a screen, one a line, for failure messages.
inline std::string Shown(const Screen& screen)
{
    std::string text = "title " + screen.title + "\n";
    for (const ScreenRow& row : screen.AllRows()) {
        text += row.text + "\n";
    }
    return text;
}

// The row of the screen that starts with `start`, the last one when several do.
inline std::string RowStarting(const Screen& screen, const std::string& start)
{
    std::string found;
    for (const ScreenRow& row : screen.AllRows()) {
        if (row.text.starts_with(start)) {
            found = row.text;
        }
    }
    return found;
}

}  // namespace brenvo::testing
