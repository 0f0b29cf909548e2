// A port name read once: which of the three it is, the one text that every later step shows and
// opens it by, and the address a URL gives.

#include "ports/PortName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenvo::ports {
namespace {

using Kind = PortName::Kind;

struct NameCase {
    std::string label;
    std::string written;
    std::optional<PortName> read;
};

void PrintTo(const NameCase& row, std::ostream* out)
{
    *out << row.label;
}

class PortNameGrammar : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNameGrammar, ReadsWhatTheNameIs)
{
    const NameCase& row = GetParam();
    const auto read = ReadPortName(row.written);
    EXPECT_EQ(read, row.read) << row.written;
    if (read) {
        // What the run carries reads back as itself, so a table and a reopen agree on it.
        EXPECT_EQ(ReadPortName(read->text), read) << row.written;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameGrammar,
    ::testing::Values(
        NameCase{"ComName", "COM1", PortName{Kind::ComName, "COM1", {}}},
        NameCase{"ComNameInAnyCase", "cOm8", PortName{Kind::ComName, "COM8", {}}},
        NameCase{"ComNameOutOfRange", "COM9", std::nullopt},
        NameCase{"ComZero", "com0", std::nullopt},
        NameCase{"ComNameWithTrailer", "COM1 ", std::nullopt},
        NameCase{"DevicePath", "/dev/ttyUSB0", PortName{Kind::DevicePath, "/dev/ttyUSB0", {}}},
        // A path keeps its spelling: the file system, not this grammar, says what it names.
        NameCase{"ByIdPathAsWritten", "/dev/serial/by-id/usb-FTDI_A1-if00-port0",
                 PortName{Kind::DevicePath, "/dev/serial/by-id/usb-FTDI_A1-if00-port0", {}}},
        NameCase{"RootAlone", "/", std::nullopt}, NameCase{"RelativePath", "ttyUSB0", std::nullopt},
        NameCase{"NetworkAddress", "rfc2217://10.0.0.5:4001",
                 PortName{Kind::NetworkAddress, "rfc2217://10.0.0.5:4001", {"10.0.0.5", 4001}}},
        NameCase{"BracketedIpv6", "rfc2217://[::1]:7000",
                 PortName{Kind::NetworkAddress, "rfc2217://[::1]:7000", {"::1", 7000}}},
        // The resolver reads it as 127.0.0.1, which --port rfc2217://127.0.0.1:4101 names too.
        NameCase{"HexAddressIsNoHostName", "rfc2217://0x7f.0.0.1:4101", std::nullopt},
        NameCase{"UrlWithoutPort", "rfc2217://host", std::nullopt},
        NameCase{"UrlPortOutOfRange", "rfc2217://host:70000", std::nullopt},
        NameCase{"Empty", "", std::nullopt}),
    [](const auto& row) { return row.param.label; });

// A name refused for spelling an address otherwise says which address it reads as and how to
// write it; any other refusal has nothing to add.
TEST(PortNameHint, NamesTheDottedFormToWrite)
{
    const auto hint = PortNameHint("rfc2217://0x7F.1:4101");
    ASSERT_TRUE(hint);
    EXPECT_NE(hint->find("lido como rfc2217://127.0.0.1:4101"), std::string::npos) << *hint;
    EXPECT_NE(hint->find("decimal com pontos"), std::string::npos) << *hint;
    for (const char* other : {"COM9", "rfc2217://host", "rfc2217://256.1.1.1:80", "ttyUSB0",
                              "rfc2217://0x7f.0.0.1:0", "rfc2217://127.0.0.1:4101"}) {
        EXPECT_EQ(PortNameHint(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace brenvo::ports
