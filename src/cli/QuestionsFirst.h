#pragma once
// Every printer's questions before any printer's loader entry: with several printers and a
// technician at the terminal, no question may wait on the keyboard while a printer sits in its
// loader, where the run can no longer end at once. Each port's printer joins with its questions
// to ask and is done once they are answered or it will ask none; a printer at its loader entry
// waits until no printer that joined is still to be asked. Printers may join again, printer
// after printer on a port.
//
// Thread contract: every member may be called from any port's thread.

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace brenvo::cli {

class QuestionsFirst {
public:
    // Each of `ports` starts with its printer's questions still to be asked.
    explicit QuestionsFirst(const std::vector<std::string>& ports);

    // The printer on `port` has questions to be asked before any loader entry.
    void Join(const std::string& port);
    // Its questions are answered, or it will ask none (it dropped out): nobody waits for it.
    void Done(const std::string& port);
    // Waits until every printer that joined is done.
    void AwaitTheOthers();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::set<std::string> toAsk_;
};

}  // namespace brenvo::cli
