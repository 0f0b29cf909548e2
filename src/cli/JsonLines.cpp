/*
 * Locks around object, newline and flush, so that concurrent Writes cannot interleave.
 */
#include "cli/JsonLines.h"

#include <ostream>

namespace brenvo::cli {

void JsonLines::Write(const std::string& object)
{
    const std::lock_guard<std::mutex> guard(lock_);
    out_ << object << '\n' << std::flush;
}

}  // namespace brenvo::cli
