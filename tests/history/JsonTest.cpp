// The record's strings: whatever a device name or a printer sends, the line stays valid JSON.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include "history/Json.h"

namespace brenvo::history {
namespace {

// Pins down the output of JsonQuoted in two ways. A table of named cases compares exact bytes,
// which fixes how each escape and each replacement is spelled. A separate round trip feeds a wide
// sweep of characters through JsonQuoted and Qt's parser, so the text must survive decoding, and
// then searches the quoted form for characters that must not stay raw.
struct QuotedCase {
    const char* name;
    // A std::string, not a C string, so a case can hold a NUL: the control character row passes
    // the length 4 to keep its leading \x00.
    std::string text;
    std::string quoted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QuotedCase.
void PrintTo(const QuotedCase& row, std::ostream* out)
{
    *out << row.name;
}

class JsonQuotedTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(JsonQuotedTest, EscapesWhatJsonNeedsAndKeepsValidUtf8)
{
    EXPECT_EQ(JsonQuoted(GetParam().text), GetParam().quoted);
}

// Malformed input yields one U+FFFD (EF BF BD) per rejected byte, not per sequence: E2 82 gives
// two, F4 90 80 80 gives four. C2 A0 stays raw because U+00A0 lies just past the C1 range.
// Literals are split where a hex escape would otherwise swallow the next character, as in \xA8
// before b.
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
                   "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        QuotedCase{"NextLineIsEscaped", "01.20.00\xC2\x85", "\"01.20.00\\u0085\""},
        QuotedCase{"C1ControlsAreEscaped", "\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0",
                   "\"\\u0080\\u009b\\u009f\xC2\xA0\""},
        QuotedCase{"LineAndParagraphSeparatorsAreEscaped",
                   "a\xE2\x80\xA8"
                   "b\xE2\x80\xA9",
                   "\"a\\u2028b\\u2029\""},
        QuotedCase{
            "BidirectionalControlsAreEscaped",
            "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9",
            "\"\\u061c\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069\""},
        QuotedCase{"ZeroWidthNoBreakSpaceIsEscaped",
                   "\xEF\xBB\xBF"
                   "1",
                   "\"\\ufeff1\""}),
    [](const auto& row) { return std::string(row.param.name); });

// Every character up to U+3000 and the planes' edges: what a reader decodes is the text itself,
// and what a reader that splits lines sees (Python's splitlines, which Ansible's stdout_lines
// uses, breaks at each of these) holds none of its line breaks.
TEST(JsonQuotedRoundTrip, DecodesToTheSameTextAndKeepsNoLineBreakRaw)
{
    QString all;
    // Stopping below 0x3000 keeps surrogates out, which UTF-8 cannot carry. The explicit length 1
    // matters, as c is not a terminated string and starts at zero.
    for (char32_t c = 0; c < 0x3000; ++c) {
        all.append(QString::fromUcs4(&c, 1));
    }
    for (const char32_t c : {char32_t{0xFEFF}, char32_t{0xFFFD}, char32_t{0x1D11E}}) {
        all.append(QString::fromUcs4(&c, 1));
    }
    const std::string quoted = JsonQuoted(all.toStdString());

    // The array brackets give the parser a top-level container; the string is read back as element
    // 0.
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + quoted + "]"), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(document.array().at(0).toString(), all);

    static constexpr char32_t kSplitlinesBreaks[] = {0x0A, 0x0B, 0x0C, 0x0D,   0x1C,
                                                     0x1D, 0x1E, 0x85, 0x2028, 0x2029};
    // Searches code points, not bytes: 0x85 is also a continuation byte, as in U+0145 (C5 85), and
    // would match falsely.
    const std::u32string raw = QString::fromStdString(quoted).toStdU32String();
    for (const char32_t lineBreak : kSplitlinesBreaks) {
        EXPECT_EQ(raw.find(lineBreak), std::u32string::npos)
            << std::hex << std::uint32_t{lineBreak};
    }
    // All of these lie below 0x3000, so the sweep did put them into the input.
    EXPECT_EQ(raw.find_first_of(U"\u0080\u0081\u009f\u061c\u200e\u202e\u2066\u2069"),
              std::u32string::npos);
}

}  // namespace
}  // namespace brenvo::history
