#pragma once
// The port trace as a test sees it: why a port did not open goes there, not to the user.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QLoggingCategory>
#include <QString>

namespace brenvo::testing {

// Collects what the port trace (or another category of the trace, such as brenvo.frames) says
// while it lives, whatever the logging rules outside say.
class PortTrace {
public:
    explicit PortTrace(std::string category = "brenvo.port")
    {
        Lines().clear();
        Category() = std::move(category);
        QLoggingCategory::setFilterRules(QString::fromStdString(Category() + ".info=true"));
        previous_ = qInstallMessageHandler(&Collect);
    }
    ~PortTrace()
    {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    PortTrace(const PortTrace&) = delete;
    PortTrace& operator=(const PortTrace&) = delete;

    std::string Text() const
    {
        std::lock_guard lock(Mutex());
        std::string text;
        for (const auto& line : Lines()) {
            text += line + "\n";
        }
        return text;
    }

private:
    static void Collect(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category != nullptr && std::string_view(context.category) == Category()) {
            std::lock_guard lock(Mutex());
            Lines().push_back(message.toStdString());
        }
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::string& Category()
    {
        static std::string category;
        return category;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }

    QtMessageHandler previous_ = nullptr;
};

}  // namespace brenvo::testing
