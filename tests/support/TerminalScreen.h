#pragma once
// A program as a person runs it in a terminal window, and what that window then shows: the
// program writes to a pseudo-terminal of a given size, and its bytes are played through a
// terminal emulator (Debian's python3-pyte), so that a test judges the screen, not the escapes.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenvo::testing {

// A program on a pseudo-terminal of its own, which is its controlling terminal and its standard
// input, output and error; the test is the terminal.
class TerminalProcess {
public:
    // Starts argv[0] (a full path) in a window of `columns` by `rows`, in this process's
    // environment; Running() tells whether that worked.
    TerminalProcess(const std::vector<std::string>& argv, int columns, int rows);
    // Asks it to end, kills it if it does not, and reads what it wrote to the end.
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    bool Running() const { return pid_ > 0; }
    // Its process ID while it runs.
    pid_t Pid() const { return pid_; }
    // Keys typed at the terminal.
    void Type(const std::string& keys);
    // The terminal's window is closed (an SSH session dropped): the terminal hangs up, which
    // sends the program SIGHUP, and nothing it writes is read any more.
    void Hangup();
    // Every byte it wrote so far, as the terminal received it.
    std::string Output();
    // Waits up to `timeout` until what it wrote satisfies `seen`.
    bool WaitForOutput(const std::function<bool(const std::string&)>& seen,
                       std::chrono::milliseconds timeout);
    // Its exit status once it has ended by itself (-1 when a signal ended it), with everything it
    // wrote read; nothing when it is still running after `timeout`.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

private:
    void ReadLoop();

    pid_t pid_ = -1;
    int master_ = -1;
    std::atomic<bool> hangingUp_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

// How many times `text` occurs in `output`.
std::size_t Occurrences(const std::string& output, const std::string& text);

// One row of a terminal's screen or of what scrolled off its top.
struct ScreenRow {
    std::size_t cells = 0;  // used, from the left up to the last non-blank cell
    std::string text;       // without its trailing blanks
};

struct Screen {
    std::string title;  // as a Python literal: '' when nothing set one
    int cursorRow = 0;
    int cursorColumn = 0;
    std::vector<ScreenRow> history;  // scrolled off the top, oldest first
    std::vector<ScreenRow> rows;     // the screen, top first

    // The history and the screen, top to bottom: everything the window showed that is still
    // in its scroll-back.
    std::vector<ScreenRow> AllRows() const;
};

// A terminal's window: it opens at the first size; a later one resizes it before the bytes
// that follow, as a user dragging its corner does.
struct ScreenStep {
    int columns = 0;  // 0: no resize, only bytes
    int rows = 0;
    std::string bytes;
};

// What a terminal shows after the steps; nothing when the emulator could not be run.
std::optional<Screen> RenderScreen(const std::vector<ScreenStep>& steps);
// A single window of `columns` by `rows` that receives `bytes`.
std::optional<Screen> RenderScreen(const std::string& bytes, int columns, int rows);

// Whether Debian's python3-pyte is there; a test that needs it is skipped otherwise.
bool PythonHasPyte();

}  // namespace brenvo::testing
