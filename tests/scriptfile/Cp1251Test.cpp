#include "Cp1251.h"
#include "Errors.h"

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

} // namespace
