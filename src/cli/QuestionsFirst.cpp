/*
 * A set of port names under one mutex serves as a gate: waiters sleep until it is empty, and each
 * removal wakes them to check again.
 */
#include "cli/QuestionsFirst.h"

namespace brenvo::cli {

QuestionsFirst::QuestionsFirst(const std::vector<std::string>& ports)
    : toAsk_(ports.begin(), ports.end())
{
}

void QuestionsFirst::Join(const std::string& port)
{
    const std::lock_guard<std::mutex> guard(lock_);
    // A port joined twice is held once, so a single Done releases it.
    toAsk_.insert(port);
}

void QuestionsFirst::Done(const std::string& port)
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        toAsk_.erase(port);
    }
    changed_.notify_all();
}

void QuestionsFirst::AwaitTheOthers()
{
    std::unique_lock<std::mutex> guard(lock_);
    // The caller's own port counts too: without its Done first, it would wait for itself.
    changed_.wait(guard, [this] { return toAsk_.empty(); });
}

}  // namespace brenvo::cli
