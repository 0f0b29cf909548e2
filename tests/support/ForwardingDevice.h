#pragma once
// A device that passes every call on to another one, so that a test can stand between the link
// and the device it opened: a subclass overrides the calls it watches or changes and leaves the
// rest to this class. The inner device is shared, so that a test may keep it to script it while
// the link owns what it opened.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/SerialDevice.h"

namespace brenvo::testing {

class ForwardingDevice : public platform::SerialDevice {
public:
    explicit ForwardingDevice(std::shared_ptr<platform::SerialDevice> inner)
        : inner_(std::move(inner))
    {
    }

    bool Configure(std::uint32_t baud) override { return inner_->Configure(baud); }
    bool Write(const std::uint8_t* bytes, std::size_t length) override
    {
        return inner_->Write(bytes, length);
    }
    platform::ReadStatus Read(std::uint8_t* buffer, std::size_t max, int timeoutMs,
                              std::size_t& got) override
    {
        return inner_->Read(buffer, max, timeoutMs, got);
    }
    void Wake() override { inner_->Wake(); }
    bool InputWaiting() const override { return inner_->InputWaiting(); }
    std::uint64_t BytesDelivered() const override { return inner_->BytesDelivered(); }
    bool Purge() override { return inner_->Purge(); }
    std::optional<std::uint32_t> ModemStatus() override { return inner_->ModemStatus(); }
    bool SetRts(bool raised) override { return inner_->SetRts(raised); }
    std::string Identity() const override { return inner_->Identity(); }
    std::optional<platform::PortError> Fault() const override { return inner_->Fault(); }
    std::unique_ptr<platform::LineToRestore> HandOverLineToRestore() override
    {
        return inner_->HandOverLineToRestore();
    }
    void TakeOverLineToRestore(std::unique_ptr<platform::LineToRestore> line) override
    {
        inner_->TakeOverLineToRestore(std::move(line));
    }
    bool MayStayHeldAfterClose() const override { return inner_->MayStayHeldAfterClose(); }

private:
    std::shared_ptr<platform::SerialDevice> inner_;
};

}  // namespace brenvo::testing
