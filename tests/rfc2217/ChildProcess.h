#pragma once
// A helper program the tests run beside them (a network serial server), with its standard
// input for commands and its standard output read line by line.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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
    void WriteLine(const std::string& line);

    // The first line not yet taken that satisfies `match`, waiting up to `timeout`; the lines
    // before it stay for later calls.
    std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout);
    std::optional<std::string> WaitForPrefix(const std::string& prefix,
                                             std::chrono::milliseconds timeout);
    // Every line seen so far, taken or not (for failure messages).
    std::string Transcript();

    // Ends it at once, as a crashed server would.
    void Kill();

private:
    void ReadLoop();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    std::vector<bool> taken_;
};

// True when `path` names an executable file.
bool IsExecutable(const std::string& path);

}  // namespace brenvo::testing
