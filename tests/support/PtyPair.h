#pragma once
// A pseudo-terminal pair standing in for a printer on a serial line: the code under test opens
// the slave by its path, the test keeps the master and plays the printer.

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brenvo::testing {

class PtyPair {
public:
    enum class Line {
        // Raw from the start, so that nothing the test sends is echoed or held back for a newline
        // even when the code under test leaves the line as it found it.
        Raw,
        // As the kernel makes a new pseudo-terminal (cooked, 38400 bit/s), for tests that look at
        // what the code under test changed.
        Fresh,
    };

    explicit PtyPair(Line line = Line::Raw);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // What the printer sends; throws when the master does not take it.
    void Send(const std::vector<std::uint8_t>& bytes);
    // What the code under test wrote, read until `count` bytes came or `timeoutMs` passed.
    std::vector<std::uint8_t> Receive(std::size_t count, int timeoutMs);
    // The printer is unplugged: the slave side is hung up.
    void CloseMaster();
    // Lets go of the slave, which this process otherwise holds open, so that another process
    // (the program under test) finds the port free.
    void ReleaseSlave();

    // The slave's line settings, read and written through the master.
    termios SlaveSettings() const;
    void SetSlaveSettings(const termios& settings);
    // The output speed as last configured.
    speed_t Speed() const;

private:
    int master_ = -1;
    // Kept open so that the pair stays as it is while the code under test opens and closes the
    // slave.
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace brenvo::testing
