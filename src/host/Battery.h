#pragma once
// Whether the host runs on a low battery: a laptop that dies mid-transfer leaves the printer in
// its loader, so an update should not start on one unless the user insists. UPower tells it on
// the system bus; when it cannot, the answer is "unknown", which never stops an update.
//
// Thread contract: any thread; each call asks the bus afresh.

#include <optional>

#include <QDBusConnection>

namespace brenvo::host {

// Below this share of charge, on battery, an update does not start unless forced.
inline constexpr double kLowBatteryPercent = 20.0;

enum class LowBattery { Yes, No, Unknown };

// What UPower said; nothing where it said nothing.
struct PowerState {
    std::optional<bool> onBattery;  // the manager's OnBattery
    std::optional<bool> present;    // the display device's IsPresent
    std::optional<double> percent;  // the display device's Percentage
};

// Yes only on battery with a battery present below kLowBatteryPercent; No on mains power or with
// enough charge; Unknown when what decides it was not said.
LowBattery JudgeBattery(const PowerState& state);

// Asks UPower (org.freedesktop.UPower) on `bus`.
PowerState ReadPowerState(const QDBusConnection& bus);

// Whether this machine runs on battery below 20 % now, as UPower on the system bus tells it.
LowBattery CheckLowBattery(const QDBusConnection& bus = QDBusConnection::systemBus());

}  // namespace brenvo::host
