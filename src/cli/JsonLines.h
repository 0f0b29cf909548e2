#pragma once
// The objects --json writes: each whole on its own line of standard output and flushed at once,
// so that a reader at the other end of a pipe has it as soon as it is written, whichever port's
// thread writes it. A closed output fails the writes quietly, as every output of the program.
//
// Thread contract: Write may be called from any thread.

#include <iosfwd>
#include <mutex>
#include <string>

namespace brenvo::cli {

class JsonLines {
public:
    explicit JsonLines(std::ostream& out) : out_(out) {}
    void Write(const std::string& object);

private:
    std::mutex lock_;
    std::ostream& out_;
};

}  // namespace brenvo::cli
