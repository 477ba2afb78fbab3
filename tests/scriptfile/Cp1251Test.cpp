#include "Cp1251.h"
#include "Errors.h"
#include "ScriptEncoding.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace {

TEST(Cp1251, EveryNonZeroByteDecodesToOneEncodableCharacterAndBack)
{
    QByteArray all;
    for (int b = 1; b <= 0xFF; ++b)
        all += char(b);
    const QString text = cp1251::decode(all);
    ASSERT_EQ(text.size(), all.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        SCOPED_TRACE(QByteArray::number(i + 1, 16).toStdString());
        EXPECT_TRUE(cp1251::canEncode(text.at(i)));
    }
    EXPECT_EQ(cp1251::encode(text), all);
    EXPECT_EQ(cp1251::decode(QByteArray(1, '\x98')), QString(QChar(0x0098)));
}

// glibc knows the code page too, except for 0x98: our table must agree with
// it on every byte it assigns.
TEST(Cp1251, AgreesWithIconvOnEveryAssignedByte)
{
    const iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    if (cd == iconv_t(-1))
        GTEST_SKIP() << "iconv has no CP1251";
    for (int b = 1; b <= 0xFF; ++b) {
        if (b == 0x98)
            continue;
        SCOPED_TRACE(QByteArray::number(b, 16).toStdString());
        char in = char(b);
        char16_t out[2] = {};
        char *inp = &in;
        char *outp = reinterpret_cast<char *>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), size_t(-1));
        EXPECT_EQ(cp1251::decode(QByteArray(1, in)).at(0).unicode(), out[0]);
    }
    iconv_close(cd);
}

TEST(Cp1251, RefusesCharactersWithoutAByte)
{
    struct Case {
        const char *name;
        char16_t c;
        bool encodable;
    };
    const Case cases[] = {
        {"ascii letter", u'A', true},
        {"cyrillic capital zhe", u'Ж', true},
        {"cyrillic small yo", u'ё', true},
        {"numero sign", u'№', true},
        {"euro sign", u'€', true},
        {"unassigned 0x98 stand-in", 0x0098, true},
        {"nul ends a script", 0x0000, false},
        {"latin A with grave is not in 1251", u'À', false},
        {"latin A with macron", u'Ā', false},
        {"cjk", u'中', false},
        {"paragraph separator", 0x2029, false},
        {"replacement character", 0xFFFD, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cp1251::canEncode(QChar(c.c)), c.encodable);
    }
}

TEST(Cp1251, EncodingACharacterWithoutAByteFailsInsteadOfReplacingIt)
{
    const QString texts[] = {QStringLiteral("a中b"), QStringLiteral("SELECT 1 -- \U0001F600"),
                             QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("x\u2029y")};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        try {
            cp1251::encode(text);
            ADD_FAILURE() << "no error";
        } catch (const EEncodingError &e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page"));
        }
    }
}

// Bytes that only look like UTF-8 are read as Windows-1251, every byte kept.
TEST(ScriptEncoding, OnlyValidUtf8WithANonAsciiByteIsReadAsUtf8)
{
    using toolkit::ScriptEncoding;
    const struct {
        const char *name;
        QByteArray bytes;
        ScriptEncoding encoding;
    } cases[] = {
        {"two-byte character", "\xC3\xA9", ScriptEncoding::Utf8},
        {"four-byte character", "\xF0\x9F\x98\x80", ScriptEncoding::Utf8},
        {"noncharacter U+FFFE is still UTF-8", "\xEF\xBF\xBE", ScriptEncoding::Utf8},
        {"ascii", "SELECT 1", ScriptEncoding::Windows1251},
        {"overlong zero", "\xC0\x80", ScriptEncoding::Windows1251},
        {"overlong slash", "\xE0\x80\xAF", ScriptEncoding::Windows1251},
        {"encoded surrogate", "\xED\xA0\x80", ScriptEncoding::Windows1251},
        {"past U+10FFFF", "\xF4\x90\x80\x80", ScriptEncoding::Windows1251},
        {"cut short at the end", "x\xE2\x82", ScriptEncoding::Windows1251},
        {"lone continuation byte", "\xA9", ScriptEncoding::Windows1251},
        {"mark alone", "\xEF\xBB\xBF", ScriptEncoding::Utf8WithBom},
        {"mark before ascii", "\xEF\xBB\xBFx", ScriptEncoding::Utf8WithBom},
        {"mark before bytes that are not UTF-8", "\xEF\xBB\xBF\xFF", ScriptEncoding::Windows1251},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const toolkit::DecodedScript script = toolkit::decodeScript(c.bytes);
        EXPECT_EQ(script.encoding, c.encoding);
        EXPECT_EQ(toolkit::encodeScript(script.text, script.encoding).toHex(' '), c.bytes.toHex(' '));
    }
}

TEST(ScriptEncoding, HalfASurrogatePairIsNeverReplaced)
{
    for (const auto encoding : {toolkit::ScriptEncoding::Utf8, toolkit::ScriptEncoding::Utf8WithBom}) {
        try {
            toolkit::encodeScript(QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"), encoding);
            ADD_FAILURE() << "no error";
        } catch (const EEncodingError &e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page"));
        }
    }
}

} // namespace
