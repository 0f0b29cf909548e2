#pragma once
// A program the tests run beside them (a network serial server, a client, the simulator), with
// its standard input for commands and its standard output read line by line.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brenvo::testing {

class ChildProcess {
public:
    // Starts argv[0] (a full path) with `argv`; Running() tells whether that worked.
    explicit ChildProcess(const std::vector<std::string>& argv);
    // Closes its input, asks it to end, and kills it if it does not.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running() const { return pid_ > 0; }
    // Its process ID while it runs (until WaitForExit or Kill has reaped it).
    pid_t Pid() const { return pid_; }
    void WriteLine(const std::string& line);

    // The first line not yet taken that satisfies `match`, waiting up to `timeout`; the lines
    // before it stay for later calls.
    std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout);
    std::optional<std::string> WaitForPrefix(const std::string& prefix,
                                             std::chrono::milliseconds timeout);
    // The first line not yet taken, whatever it says.
    std::optional<std::string> NextLine(std::chrono::milliseconds timeout);
    // Every line seen so far, taken or not (for failure messages).
    std::string Transcript();

    void Signal(int signal);
    // Its exit status once it has ended by itself (-1 when a signal ended it), with all it wrote
    // read; nothing when it is still running after `timeout`.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    // Ends it at once, as a crashed server would.
    void Kill();

private:
    void ReadLoop();
    void AddLine(std::string line);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    std::vector<bool> taken_;
};

// Waits up to `timeout` for the child `pid` to end and reaps it: its exit status (-1 when a
// signal ended it), or nothing while it still runs.
std::optional<int> Reap(pid_t pid, std::chrono::milliseconds timeout);
// Asks the child `pid` to end, kills it when it does not within a short grace, and reaps it.
void EndProcess(pid_t pid);
// Waits up to `timeout` for the child `pid` to end; once it has, `pid` becomes -1 and `reader`,
// which reads its output to the end, is joined. Its exit status as Reap gives it.
std::optional<int> AwaitExit(pid_t& pid, std::thread& reader, std::chrono::milliseconds timeout);
// Writes all of `bytes` to `fd`, unless a write fails.
void WriteAll(int fd, std::string_view bytes);

// A plain program that holds the device at `path` open for reading and writing, with no lock of any
// kind, under the program name `program` (as /proc shows it), until it is ended. Null when it
// could not open the device.
std::unique_ptr<ChildProcess> HoldDeviceOpen(const std::string& path, const std::string& program);

// True when `path` names an executable file.
bool IsExecutable(const std::string& path);

inline constexpr const char* kPython = "/usr/bin/python3";
// Whether Debian's python3-serial is there to be run; a test that needs it is skipped otherwise.
bool PythonHasSerial();

}  // namespace brenvo::testing
