#pragma once
// A pseudo-terminal pair standing in for a serial port: the program opens the slave through its
// path, the test keeps the master. A second descriptor on the slave, opened before the program
// opens it, lets the test read the line settings the program made.

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>

namespace brenvo::testing {

class PtyPort {
public:
    PtyPort()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::array<char, 128> name{};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name.data(), name.size()) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = name.data();
        observer_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (observer_ < 0) {
            throw std::runtime_error("cannot open " + path_);
        }
    }
    ~PtyPort()
    {
        ::close(observer_);
        ::close(master_);
    }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    const std::string& Path() const { return path_; }

    // The output speed of the line as last configured (a fresh pseudo-terminal has B38400).
    speed_t Speed() const
    {
        termios settings{};
        ::tcgetattr(observer_, &settings);
        return ::cfgetospeed(&settings);
    }

private:
    int master_ = -1;
    int observer_ = -1;
    std::string path_;
};

}  // namespace brenvo::testing
