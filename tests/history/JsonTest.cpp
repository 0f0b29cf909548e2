// The record's strings: whatever a device name or a printer sends, the line stays valid JSON.

#include <gtest/gtest.h>

#include <string>

#include "history/Json.h"

namespace brenvo::history {
namespace {

struct QuotedCase {
    const char* name;
    std::string text;
    std::string quoted;
};

class JsonQuotedTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(JsonQuotedTest, EscapesWhatJsonNeedsAndKeepsValidUtf8)
{
    EXPECT_EQ(JsonQuoted(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonQuotedTest,
    ::testing::Values(
        QuotedCase{"Plain", "/dev/ttyUSB0", "\"/dev/ttyUSB0\""}, QuotedCase{"Empty", "", "\"\""},
        QuotedCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        QuotedCase{"LineBreaksAndTab", "\r\n\t", "\"\\r\\n\\t\""},
        QuotedCase{"OtherControlCharacters", std::string("\x00\x01\x1f\x7f", 4),
                   "\"\\u0000\\u0001\\u001f\\u007f\""},
        QuotedCase{"Utf8PassesThrough", "Atualização €𝄞", "\"Atualização €𝄞\""},
        QuotedCase{"LoneLatin1ByteIsReplaced", "V\xE7", "\"V\xEF\xBF\xBD\""},
        QuotedCase{"TruncatedSequenceIsReplaced", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"OverlongSlashIsReplaced", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"SurrogateIsReplaced", "\xED\xA0\x80",
                   "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"AboveUnicodeIsReplaced", "\xF4\x90\x80\x80",
                   "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brenvo::history
