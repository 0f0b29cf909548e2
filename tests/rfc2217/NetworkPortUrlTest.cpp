#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "rfc2217/NetworkAddress.h"

namespace brenvo::rfc2217 {
namespace {

struct UrlCase {
    std::string url;
    std::optional<NetworkPortAddress> expected;
};

// Control characters escaped, so that every case gets a name ctest can handle.
void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << '"';
    for (const char ch : c.url) {
        if (static_cast<unsigned char>(ch) < 0x20) {
            *os << "\\x" << std::hex << static_cast<int>(ch) << std::dec;
        } else {
            *os << ch;
        }
    }
    *os << '"';
}

class NetworkPortUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(NetworkPortUrl, Parses)
{
    EXPECT_EQ(ParseNetworkPortUrl(GetParam().url), GetParam().expected);
    // The ports list shows the address written back; it must read as the same address.
    if (GetParam().expected) {
        EXPECT_EQ(ParseNetworkPortUrl(FormatNetworkPortUrl(*GetParam().expected)),
                  GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, NetworkPortUrl,
    ::testing::Values(
        UrlCase{"rfc2217://127.0.0.1:2217", NetworkPortAddress{"127.0.0.1", 2217}},
        UrlCase{"rfc2217://printer-1.shop.example:1",
                NetworkPortAddress{"printer-1.shop.example", 1}},
        UrlCase{"rfc2217://localhost:65535", NetworkPortAddress{"localhost", 65535}},
        UrlCase{"rfc2217://host:00080", NetworkPortAddress{"host", 80}},
        UrlCase{"rfc2217://[::1]:7000", NetworkPortAddress{"::1", 7000}},
        UrlCase{"rfc2217://[fe80::1]:2217", NetworkPortAddress{"fe80::1", 2217}},
        UrlCase{"rfc2217://[2001:db8::17]:4001", NetworkPortAddress{"2001:db8::17", 4001}},
        UrlCase{"rfc2217://[::ffff:10.0.0.1]:23", NetworkPortAddress{"::ffff:10.0.0.1", 23}}));

INSTANTIATE_TEST_SUITE_P(
    Refused, NetworkPortUrl,
    ::testing::Values(UrlCase{"", {}}, UrlCase{"rfc2217://", {}}, UrlCase{"RFC2217://host:1", {}},
                      UrlCase{"telnet://host:23", {}}, UrlCase{" rfc2217://host:1", {}},
                      UrlCase{"rfc2217://host:1 ", {}}, UrlCase{"rfc2217://host:1\r", {}},
                      UrlCase{"rfc2217://host", {}}, UrlCase{"rfc2217://host:", {}},
                      UrlCase{"rfc2217://:2217", {}}, UrlCase{"rfc2217://host:0", {}},
                      UrlCase{"rfc2217://host:000000080", {}}, UrlCase{"rfc2217://host:65536", {}},
                      UrlCase{"rfc2217://host:99999999999", {}},
                      UrlCase{"rfc2217://host:123456", {}}, UrlCase{"rfc2217://host:+80", {}},
                      UrlCase{"rfc2217://host:23\nrfc2217://other:24", {}},
                      UrlCase{"rfc2217://host:-1", {}}, UrlCase{"rfc2217://host:80/", {}},
                      UrlCase{"rfc2217://host:80?logging=debug", {}},
                      UrlCase{"rfc2217://user@host:80", {}}, UrlCase{"rfc2217://host:80:81", {}},
                      UrlCase{"rfc2217://::1:80", {}}, UrlCase{"rfc2217://[::1:80", {}},
                      UrlCase{"rfc2217://[]:80", {}}, UrlCase{"rfc2217://[host]:80", {}},
                      UrlCase{"rfc2217://[::1]80", {}}, UrlCase{"rfc2217://[fe80::1%eth0]:80", {}},
                      UrlCase{"rfc2217://256.1.1.1:80", {}}, UrlCase{"rfc2217://1.2.3:80", {}},
                      UrlCase{"rfc2217://a..b:80", {}}, UrlCase{"rfc2217://-a.b:80", {}},
                      UrlCase{"rfc2217://a_b:80", {}}, UrlCase{"rfc2217://host.:80", {}},
                      UrlCase{std::string("rfc2217://ho\0st:80", 18), {}},
                      UrlCase{"rfc2217://" + std::string(64, 'a') + ":80", {}}));

// Every other spelling of an IPv4 address that the C library reads (hexadecimal, octal, fewer
// parts than four) is refused, so that no two spellings of one address pass for two servers: the
// resolver never looks them up as names. The refusal names the address it would be read as.
struct SpellingCase {
    const char* name;
    std::string url;
    std::optional<std::string> dotted;  // what to write instead; none: a host name, read as one
};

void PrintTo(const SpellingCase& row, std::ostream* out)
{
    *out << row.url;
}

class Ipv4Spelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(Ipv4Spelling, IsTheDottedAddressOrAHostName)
{
    const SpellingCase& row = GetParam();
    const auto read = ParseNetworkPortUrl(row.url);
    const auto dotted = DottedAddressOf(row.url);
    if (!row.dotted) {
        ASSERT_TRUE(read) << row.url;
        EXPECT_EQ(dotted, std::nullopt);
        return;
    }
    EXPECT_EQ(read, std::nullopt);
    ASSERT_TRUE(dotted);
    EXPECT_EQ(FormatNetworkPortUrl(*dotted), *row.dotted);
    // What to write is read, and is an address in its one spelling.
    EXPECT_EQ(ParseNetworkPortUrl(*row.dotted), dotted);
    EXPECT_EQ(CanonicalAddress(*dotted), *dotted);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, Ipv4Spelling,
    ::testing::Values(
        SpellingCase{"HexParts", "rfc2217://0x7f.0.0.1:4101", "rfc2217://127.0.0.1:4101"},
        SpellingCase{"HexWhole", "rfc2217://0x7f000001:4101", "rfc2217://127.0.0.1:4101"},
        SpellingCase{"HexShortUpperCase", "rfc2217://0x7F.1:4101", "rfc2217://127.0.0.1:4101"},
        SpellingCase{"HexPrefixUpperCase", "rfc2217://0X7F.0X0.0.0x1:4101",
                     "rfc2217://127.0.0.1:4101"},
        SpellingCase{"OctalPart", "rfc2217://0177.0.0.1:4101", "rfc2217://127.0.0.1:4101"},
        // Not the .10 a person means by 010.
        SpellingCase{"LeadingZeroIsOctal", "rfc2217://192.168.1.010:4001",
                     "rfc2217://192.168.1.8:4001"},
        SpellingCase{"ThreeParts", "rfc2217://127.0.1:4101", "rfc2217://127.0.0.1:4101"},
        SpellingCase{"TwoParts", "rfc2217://127.1:4101", "rfc2217://127.0.0.1:4101"},
        SpellingCase{"OneNumber", "rfc2217://2130706433:4101", "rfc2217://127.0.0.1:4101"},
        SpellingCase{"HexHostNameLookalike", "rfc2217://0xcafe:80", "rfc2217://0.0.202.254:80"},
        // Names, however much they look like numbers: the C library reads none as an address.
        SpellingCase{"AllHexLetters", "rfc2217://cafe:80", std::nullopt},
        SpellingCase{"AllHexLettersDotted", "rfc2217://beef.local:80", std::nullopt},
        SpellingCase{"HexLettersAndDigits", "rfc2217://deadbeef0:80", std::nullopt},
        SpellingCase{"PrefixWithoutDigits", "rfc2217://0x:80", std::nullopt},
        SpellingCase{"DigitsThenLetters", "rfc2217://1e100.net:80", std::nullopt},
        SpellingCase{"ZeroThenHexLetter", "rfc2217://0cafe:80", std::nullopt},
        SpellingCase{"NumberThenName", "rfc2217://10.printers:80", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// Every spelling the parser takes of one server's port has one canonical address; another host or
// port, or a name and the address it may resolve to, has another.
TEST(NetworkPortAddress, SpellingsOfOneServerPortAreOneAddress)
{
    const auto canonical = [](const std::string& url) {
        const auto address = ParseNetworkPortUrl(url);
        EXPECT_TRUE(address) << url;
        return address ? FormatNetworkPortUrl(CanonicalAddress(*address)) : std::string();
    };
    const std::vector<std::vector<std::string>> same{
        {"rfc2217://127.0.0.1:4101", "rfc2217://127.0.0.1:04101",
         "rfc2217://[::ffff:127.0.0.1]:4101", "rfc2217://[::FFFF:7f00:1]:04101"},
        {"rfc2217://printer-1.shop.example:80", "rfc2217://PRINTER-1.Shop.Example:00080"},
        {"rfc2217://[::1]:7000", "rfc2217://[0:0:0:0:0:0:0:1]:7000", "rfc2217://[::0001]:7000"},
        {"rfc2217://[2001:db8::17]:4001", "rfc2217://[2001:DB8:0:0::17]:4001"},
    };
    for (const auto& group : same) {
        for (const std::string& url : group) {
            EXPECT_EQ(canonical(url), canonical(group.front())) << url;
        }
    }
    for (const auto& [one, other] : std::vector<std::pair<std::string, std::string>>{
             {"rfc2217://127.0.0.1:4101", "rfc2217://127.0.0.1:4102"},
             {"rfc2217://127.0.0.1:4101", "rfc2217://127.0.0.2:4101"},
             {"rfc2217://127.0.0.1:4101", "rfc2217://[::1]:4101"},
             {"rfc2217://localhost:4101", "rfc2217://127.0.0.1:4101"}}) {
        EXPECT_NE(canonical(one), canonical(other)) << one << " " << other;
    }
}

}  // namespace
}  // namespace brenvo::rfc2217
