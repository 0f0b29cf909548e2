/*
 * Checks how COM names are mapped to serial devices and network addresses. Most tests build a
 * small machine of their own with ComMapMachine, fill its device, system and ports folders, and
 * then ask it for a map; what is on disk at that call is what the map describes. Listing tests
 * flatten the ports to tuples and compare them whole, while the binding and opening tests put
 * pseudo-terminals behind the links and check which one is reached. One test changes a variable of
 * the real process and has to unset it again.
 */
#include "ports/ComMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SerialTestSupport.h"

namespace brenvo::test {
namespace {

namespace fs = std::filesystem;
using ports::ComMap;
using ports::ComPort;
using Kind = ports::ComPort::Kind;

// Reduces each port to name, kind and target, keeping the order, so one comparison checks both the
// contents and the numbering. The explanation of an unusable port and the parsed network address
// are left out; tests that care about those look at the port itself.
std::vector<std::tuple<std::string, Kind, std::string>> Flatten(const std::vector<ComPort>& ports)
{
    std::vector<std::tuple<std::string, Kind, std::string>> rows;
    for (const auto& port : ports) {
        rows.emplace_back(port.name, port.kind, port.target);
    }
    return rows;
}

struct PortsDirCase {
    const char* title;
    // Entry name -> "link:TARGET", "file:CONTENT" or "dir". TARGET may start with {dev}.
    std::vector<std::pair<std::string, std::string>> entries;
    // Expected ports; empty means the automatic map (COM1 on dev/ttyUSB0) applies.
    std::vector<std::tuple<std::string, Kind, std::string>> expected;
};

// Fills in the folders of a machine that exists only while the test runs, which the static table
// cannot know. Text without a placeholder comes back unchanged, so the relative link ../../pts/4
// stays relative.
std::string Expand(std::string text, const ComMapMachine& machine)
{
    for (const auto& [key, value] : {std::pair{std::string("{dev}"), machine.Dev().string()},
                                     std::pair{std::string("{ports}"), machine.Ports().string()}}) {
        // The search starts from the beginning after each replacement, so a folder path must not
        // itself contain the placeholder, or the loop would not end.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

void PrintTo(const PortsDirCase& row, std::ostream* out)
{
    *out << row.title;
}

class SerialComMapPortsDir : public ::testing::TestWithParam<PortsDirCase> {};

TEST_P(SerialComMapPortsDir, EntriesDecideWhichNamesExist)
{
    ComMapMachine machine;
    // This device is present for every row, so a row that falls back to automatic numbering yields
    // COM1 on ttyUSB0, which differs from what the rows with valid entries expect.
    WriteFile(machine.Dev() / "ttyUSB0", "");
    fs::create_directories(machine.Ports());
    for (const auto& [name, layout] : GetParam().entries) {
        const fs::path entry = machine.Ports() / name;
        // rfind with position 0 can match only at the start, so this is a prefix test. The five
        // characters of the prefix are then cut off: "link:/dev/x" links to /dev/x.
        if (layout.rfind("link:", 0) == 0) {
            fs::create_symlink(Expand(layout.substr(5), machine), entry);
        } else if (layout.rfind("file:", 0) == 0) {
            WriteFile(entry, layout.substr(5));
        } else {
            fs::create_directories(entry);
        }
    }
    auto expected = GetParam().expected;
    // An empty list stands for the automatic map, not for a map without ports, so a row cannot use
    // it to expect no ports at all.
    if (expected.empty()) {
        expected.emplace_back("COM1", Kind::Device, (machine.Dev() / "ttyUSB0").string());
    }
    for (auto& [name, kind, target] : expected) {
        target = Expand(target, machine);
        if (kind == Kind::Device) {
            // A relative link is expected resolved against the ports folder with its dots folded
            // away. With that folder at <root>/config/brenvo/ports, the target {ports}/../../pts/4
            // becomes <root>/config/pts/4. Network URLs are compared as written.
            target = fs::path(target).lexically_normal().string();
        }
    }
    EXPECT_EQ(Flatten(machine.Map().Ports()), expected);
}

// The expected ports are in number order whatever the order of the entries: com3 is created before
// com1 but listed after it. A network file counts up to its first line end, so "\r\nsecond line"
// is dropped. A valid name with bad content still yields a port, of kind Unusable, and so still
// prevents the automatic map; a bad name yields nothing. Valid names are lower case here, which is
// why the entry COM1 counts as junk.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SerialComMapPortsDir,
    ::testing::Values(PortsDirCase{"SymlinksAbsoluteAndRelative",
                                   {{"com3", "link:{dev}/serial/by-id/usb-adapter"},
                                    {"com1", "link:../../pts/4"}},
                                   {{"COM1", Kind::Device, "{ports}/../../pts/4"},
                                    {"COM3", Kind::Device, "{dev}/serial/by-id/usb-adapter"}}},
                      PortsDirCase{"NetworkFilesWithAnyLineEnd",
                                   {{"com2", "file:rfc2217://printer.local:4001\n"},
                                    {"com4", "file:rfc2217://10.0.0.5:2217\r\nsecond line"},
                                    {"com5", "file:rfc2217://[::1]:7000"}},
                                   {{"COM2", Kind::Network, "rfc2217://printer.local:4001"},
                                    {"COM4", Kind::Network, "rfc2217://10.0.0.5:2217"},
                                    {"COM5", Kind::Network, "rfc2217://[::1]:7000"}}},
                      PortsDirCase{"BadContentNamesAPortThatCannotOpen",
                                   {{"com1", "file:rfc2217://host:0"},
                                    {"com2", "file:telnet://host:23"},
                                    {"com3", "file:"},
                                    {"com4", "dir"},
                                    {"com5", "file:" + std::string(600, 'a')}},
                                   {{"COM1", Kind::Unusable, ""},
                                    {"COM2", Kind::Unusable, ""},
                                    {"COM3", Kind::Unusable, ""},
                                    {"COM4", Kind::Unusable, ""},
                                    {"COM5", Kind::Unusable, ""}}},
                      PortsDirCase{"JunkNamesBesideAnEntryAreIgnored",
                                   {{"com6", "link:{dev}/ttyACM0"},
                                    {"COM1", "link:{dev}/ttyUSB0"},
                                    {"com9", "file:rfc2217://host:23"},
                                    {"com0", "link:{dev}/ttyUSB0"},
                                    {"com10", "link:{dev}/ttyUSB0"},
                                    {"com1.bak", "link:{dev}/ttyUSB0"},
                                    {"xcom2", "link:{dev}/ttyUSB0"}},
                                   {{"COM6", Kind::Device, "{dev}/ttyACM0"}}},
                      PortsDirCase{"OnlyJunkFallsBackToAutomatic",
                                   {{"COM1", "link:/dev/ttyUSB5"},
                                    {"com9", "file:rfc2217://host:23"},
                                    {"readme", "file:hello"}},
                                   {}},
                      PortsDirCase{"EmptyDirFallsBackToAutomatic", {}, {}}),
    [](const ::testing::TestParamInfo<PortsDirCase>& row) { return row.param.title; });

// An entry that spells an address otherwise than in four decimal parts names no port (another
// entry, or --port, may spell the same address): it says what to write instead.
TEST(SerialComMapEntry, AnAddressSpeltOtherwiseSaysWhatToWrite)
{
    ComMapMachine machine;
    fs::create_directories(machine.Ports());
    WriteFile(machine.Ports() / "com1", "rfc2217://0x7f.1:4101\n");
    const auto port = machine.Map().Find("COM1");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->kind, Kind::Unusable);
    // Only the part with the corrected address is compared, so the wording around it may change.
    // In the short form 0x7f.1 the last part fills the remaining three bytes, which gives
    // 127.0.0.1.
    EXPECT_NE(port->unusable.find("lido como rfc2217://127.0.0.1:4101"), std::string::npos)
        << port->unusable;
}

TEST(SerialComMapAutomatic, UsbThenAcmThenRealUartsNumberedInOrder)
{
    ComMapMachine machine;
    // The names are given out of order and mixed with near misses such as ttyUSBx, ttyS and
    // ttyACM1a, which must get no number. Having both ttyUSB10 and ttyUSB2 shows that the suffix
    // is compared as a number: as text, 10 would come before 2.
    for (const char* name : {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyS3", "ttyUSB10", "ttyUSB2",
                             "ttyACM0", "ttyUSBx", "ttyS", "tty0", "console", "ttyACM1a"}) {
        WriteFile(machine.Dev() / name, "");
    }
    WriteFile(machine.Sys() / "ttyS0" / "type", "4\n");
    WriteFile(machine.Sys() / "ttyS1" / "type", "0\n");  // no chip behind it
    WriteFile(machine.Sys() / "ttyS2" / "type", "4\n");
    // A ttyS device is listed only when its type file holds something other than 0. ttyS1 with
    // type 0 and ttyS3 without the file are both left out, so ttyS2 follows ttyS0 directly as
    // COM5.
    WriteFile(machine.Sys() / "ttyS10" / "type", "1\n");  // ttyS3 has no entry at all
    const auto dev = [&](const char* name) { return (machine.Dev() / name).string(); };

    EXPECT_EQ(Flatten(machine.Map().Ports()),
              (std::vector<std::tuple<std::string, Kind, std::string>>{
                  {"COM1", Kind::Device, dev("ttyUSB2")},
                  {"COM2", Kind::Device, dev("ttyUSB10")},
                  {"COM3", Kind::Device, dev("ttyACM0")},
                  {"COM4", Kind::Device, dev("ttyS0")},
                  {"COM5", Kind::Device, dev("ttyS2")},
                  {"COM6", Kind::Device, dev("ttyS10")},
              }));
}

TEST(SerialComMapAutomatic, StopsAtEightPortsAndIsEmptyWithoutDevices)
{
    ComMapMachine machine;
    EXPECT_TRUE(machine.Map().Ports().empty());
    for (int i = 0; i < 11; ++i) {
        WriteFile(machine.Dev() / ("ttyUSB" + std::to_string(i)), "");
    }
    const auto ports = machine.Map().Ports();
    ASSERT_EQ(ports.size(), 8u);
    EXPECT_EQ(ports.back().name, "COM8");
    // Eleven devices, 0 to 10, are cut to eight after a numeric sort, so the last is ttyUSB7.
    // Sorted as text, ttyUSB10 would come third and the eighth would be ttyUSB6.
    EXPECT_EQ(ports.back().target, (machine.Dev() / "ttyUSB7").string());
}

TEST(SerialComMapEnvironment, PortsDirComesFromXdgConfigHomeElseHome)
{
    ComMapMachine machine;
    // Map() is called anew for each check because the folder follows the variables as they stand
    // at that call. The sequence goes from a usable XDG_CONFIG_HOME to a relative one, to none,
    // and at last to an empty HOME, where no folder is left to name.
    EXPECT_EQ(machine.Map().PortsDir(), machine.Root() / "config" / "brenvo" / "ports");
    machine.variables["XDG_CONFIG_HOME"] = "relative/config";  // not absolute: ignored
    EXPECT_EQ(machine.Map().PortsDir(), machine.Root() / "home" / ".config" / "brenvo" / "ports");
    machine.variables.erase("XDG_CONFIG_HOME");
    EXPECT_EQ(machine.Map().PortsDir(), machine.Root() / "home" / ".config" / "brenvo" / "ports");
    machine.variables["HOME"] = "";
    EXPECT_EQ(machine.Map().PortsDir(), std::nullopt);
}

// BRENVO_LOCK_DIR moves the lock files only to a folder of the user's alone; anything else leaves
// them in /run/lock, where other programs look.
TEST(SerialComMapEnvironment, LockFolderMovesOnlyToAFolderOfTheUsersAlone)
{
    const TempDir dir;
    const fs::path own = dir / "own";
    const fs::path shared = dir / "shared";
    fs::create_directory(own);
    // The mode is set in a separate step because create_directory applies the umask, while
    // permissions sets exactly these bits. The rows then give the same result under any umask.
    fs::permissions(own, fs::perms::owner_all);
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    fs::create_directory_symlink(own, dir / "link");
    const fs::path machine = "/run/lock";
    // Only own is accepted, a real directory with mode 0700. Each other value fails in one way:
    // shared is open to everyone, link is a symbolic link although it leads to own, relative/lock
    // is not absolute, and missing does not exist.
    const std::vector<std::pair<std::optional<std::string>, fs::path>> rows{
        {std::nullopt, machine},    {own.string(), own},
        {shared.string(), machine}, {(dir / "link").string(), machine},
        {"relative/lock", machine}, {(dir / "missing").string(), machine},
    };
    for (const auto& [value, expected] : rows) {
        if (value) {
            ::setenv(ports::kLockDirVariable, value->c_str(), 1);
        } else {
            ::unsetenv(ports::kLockDirVariable);
        }
        EXPECT_EQ(ports::ComMapEnvironment::System().holders.lockDir, expected)
            << value.value_or("(unset)");
    }
    ::unsetenv(ports::kLockDirVariable);
}

// Which of the test's pseudo-terminals a device opened by the map is: what it writes arrives there.
bool Reaches(platform::SerialDevice& device, PtyPair& pty)
{
    // Checking the bytes at the far end identifies the device itself, which a path could not do
    // here, since the tests repoint the links after the map is read.
    const Bytes probe = Pattern(8, 42);
    return device.Write(probe.data(), probe.size()) && pty.Receive(probe.size(), 2000) == probe;
}

// A name means the device it meant when the map was read, whatever is plugged in or relinked
// afterwards: the update reopens the port after the loader entry, and the image must go to the
// printer that waits in its loader.
TEST(SerialComMapBinding, NamesKeepTheDevicesTheyHadWhenTheMapWasRead)
{
    PtyPair acm;
    PtyPair usb;
    PtyPair adapter;
    PtyPair other;
    {
        // Automatic numbering with only an ACM device present.
        ComMapMachine machine;
        fs::create_symlink(acm.SlavePath(), machine.Dev() / "ttyACM0");
        ComMap map = machine.Map();
        // An adapter plugged in afterwards numbers before it.
        fs::create_symlink(usb.SlavePath(), machine.Dev() / "ttyUSB0");

        // The map still holds the one port it found. A map read now would number ttyUSB0 first and
        // make ttyACM0 COM2, so opening COM1 would reach the wrong device.
        ASSERT_EQ(map.Ports().size(), 1U);
        EXPECT_EQ(map.Describe("COM1"), (machine.Dev() / "ttyACM0").string());
        EXPECT_EQ(map.Describe("COM2"), "");
        auto device = map.Open("COM1");
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(Reaches(*device, acm));
    }
    {
        // A ports link through a by-id style link: the adapter it led to at start.
        ComMapMachine machine;
        const fs::path byId = machine.Root() / "serial" / "by-id" / "usb-adapter";
        fs::create_directories(byId.parent_path());
        fs::create_symlink(adapter.SlavePath(), byId);
        machine.PinDevice("com1", byId.string());
        ComMap map = machine.Map();
        // Replugged elsewhere, or another adapter took the link.
        fs::remove(byId);
        // The same link now leads to another pseudo-terminal. The bytes must still arrive at
        // adapter, so the map has to remember where the link led and not just the link's own path.
        fs::create_symlink(other.SlavePath(), byId);

        auto device = map.Open("COM1");
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(Reaches(*device, adapter));
    }
}

TEST(SerialComMapOpen, OpensDevicesExclusivelyAndOnlyValidNetworkEntries)
{
    ComMapMachine machine;
    PtyPair pty;
    fs::create_directories(machine.Ports());
    fs::create_symlink(pty.SlavePath(), machine.Ports() / "com1");
    fs::create_symlink(machine.Dev() / "gone", machine.Ports() / "com2");
    WriteFile(machine.Ports() / "com3", "rfc2217://127.0.0.1:2217\n");
    WriteFile(machine.Ports() / "com4", "rfc2217://127.0.0.1:99999\n");
    ComMap map = machine.Map();

    EXPECT_EQ(map.Describe("COM1"), pty.SlavePath());
    EXPECT_EQ(map.Describe("COM3"), "rfc2217://127.0.0.1:2217");
    EXPECT_EQ(map.Describe("COM5"), "");

    auto held = map.Open("COM1");
    ASSERT_NE(held, nullptr);
    // While held is alive a second open of the same name gives nullptr. Destroying it frees the
    // port again, as the next open shows.
    EXPECT_EQ(map.Open("COM1"), nullptr);
    held.reset();
    EXPECT_NE(map.Open("COM1"), nullptr);

    EXPECT_EQ(map.Open("COM2"), nullptr);  // dangling link
    EXPECT_NE(map.Open("COM3"), nullptr);
    EXPECT_EQ(map.Open("COM4"), nullptr);
    // Of the two network entries only COM3 reached the opener. 99999 is above 65535, the highest
    // TCP port, so COM4 was refused before anything tried to connect.
    EXPECT_EQ(machine.networkOpens, std::vector<std::string>{"rfc2217://127.0.0.1:2217"});
    EXPECT_EQ(map.Find("COM3")->network, (rfc2217::NetworkPortAddress{"127.0.0.1", 2217}));
    // Names are matched exactly: com1 in lower case and COM01 give nothing although COM1 exists
    // and is free by now, and ../com1 is not followed as a path.
    for (const char* name : {"", "COM5", "COM9", "com1", "COM01", "../com1"}) {
        EXPECT_EQ(map.Open(name), nullptr) << name;
    }
}

}  // namespace
}  // namespace brenvo::test
