#pragma once
// Finds a printer's row in the closing table of the command line's output.

#include <sstream>
#include <string>

namespace brenvo::testing {

// The last line that starts with `port` and a space: the table comes after the progress lines.
inline std::string TableRow(const std::string& out, const std::string& port)
{
    std::istringstream lines(out);
    std::string line;
    std::string row;
    while (std::getline(lines, line)) {
        if (line.starts_with(port + " ")) {
            row = line;
        }
    }
    return row;
}

}  // namespace brenvo::testing
