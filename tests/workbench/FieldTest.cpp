// Fields of a result: which columns get one, their names, display widths
// and the text each kind of value shows in a cell.
#include "QtPrinters.h"
#include "TField.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstring>

using namespace workbench;

namespace {

FLDDesc desc(uint16_t type, uint16_t subType = fldstNONE, int32_t units1 = 0, int32_t units2 = 0, int32_t len = 0,
             const char *name = "F")
{
    FLDDesc d{};
    d.name = name;
    d.fldType = type;
    d.subType = subType;
    d.units1 = units1;
    d.units2 = units2;
    d.len = len;
    return d;
}

DBIValue nullValue() { return DBIValue{}; }
DBIValue intValue(int64_t v)
{
    DBIValue value{};
    value.storage = dbiINTEGER;
    value.integer = v;
    return value;
}
DBIValue realValue(double v)
{
    DBIValue value{};
    value.storage = dbiFLOAT;
    value.real = v;
    return value;
}
DBIValue textValue(const char *text, int32_t size = -1)
{
    DBIValue value{};
    value.storage = dbiTEXT;
    value.data = text;
    value.size = size < 0 ? int32_t(std::strlen(text)) : size;
    return value;
}
DBIValue blobValue(const char *data, int32_t size)
{
    DBIValue value = textValue(data, size);
    value.storage = dbiBLOB;
    return value;
}

TEST(FieldNames, RepeatedNamesGetTheFirstFreeNumberRegardlessOfCase)
{
    const char *columns[] = {"NAME", "name", "Name_1", "NAME", "ID"};
    std::vector<TField> fields;
    for (const char *c : columns)
        fields.push_back(*TField::fromDesc(desc(fldZSTRING, fldstNONE, 10, 0, 0, c)));
    nameFields(fields);
    QStringList names;
    for (const auto &f : fields)
        names << f.fieldName();
    // "Name_1" is taken by the time it comes, so it gets its own number.
    EXPECT_EQ(names, QStringList({"NAME", "name_1", "Name_1_1", "NAME_2", "ID"}));
}

TEST(FieldKinds, ColumnsOfUnknownKindsGetNoField)
{
    EXPECT_FALSE(TField::fromDesc(desc(fldUNKNOWN)));
    EXPECT_FALSE(TField::fromDesc(desc(fldZSTRING, fldstNONE, 0)));
    EXPECT_FALSE(TField::fromDesc(desc(fldINT16, fldstNONE, 0, 0, 4)));
    EXPECT_TRUE(TField::fromDesc(desc(fldINT16, fldstNONE, 0, 0, 2)));
    EXPECT_TRUE(TField::fromDesc(desc(fldBLOB, fldstMEMO)));
}

TEST(FieldKinds, DisplayWidthAndAlignmentFollowTheKind)
{
    struct Row {
        FLDDesc d;
        int width;
        bool numeric;
    } rows[] = {
        {desc(fldZSTRING, fldstNONE, 30), 30, false}, {desc(fldINT32), 10, true},
        {desc(fldINT16, fldstNONE, 0, 0, 2), 10, true}, {desc(fldINT32, fldstAUTOINC), 10, true},
        {desc(fldBOOL), 5, false},  {desc(fldFLOAT), 10, true},
        {desc(fldFLOAT, fldstMONEY), 10, true}, {desc(fldBCD, fldstNONE, 8, 2), 9, true},
        {desc(fldBCD), 10, true},   {desc(fldDATE), 10, false},
        {desc(fldBLOB, fldstMEMO), 10, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.d.fldType);
        const TField field = *TField::fromDesc(row.d);
        EXPECT_EQ(field.displayWidth(), row.width);
        EXPECT_EQ(field.isNumeric(), row.numeric);
    }
}

struct CellCase {
    const char *name;
    FLDDesc d;
    DBIValue value;
    QString text;
};

void PrintTo(const CellCase &c, std::ostream *os) { *os << c.name; }

class CellText : public ::testing::TestWithParam<CellCase> {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_P(CellText, ShowsTheValueAsItsKindFormatsIt)
{
    EXPECT_EQ(TField::fromDesc(GetParam().d)->displayText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CellText,
    ::testing::Values(
        CellCase{"Text", desc(fldZSTRING, fldstNONE, 20), textValue("Россия"), "Россия"},
        CellCase{"NullText", desc(fldZSTRING, fldstNONE, 20), nullValue(), ""},
        CellCase{"Integer", desc(fldINT32), intValue(-1234567), "-1234567"},
        CellCase{"WholeFloatInIntegerColumn", desc(fldINT32), realValue(42.0), "42"},
        CellCase{"FractionInIntegerColumnShownAsStored", desc(fldINT32), realValue(2.5), "2.5"},
        CellCase{"TextInIntegerColumnShownAsStored", desc(fldINT32), textValue("abc"), "abc"},
        CellCase{"NullInteger", desc(fldINT32), nullValue(), ""},
        CellCase{"True", desc(fldBOOL), intValue(1), "True"},
        CellCase{"False", desc(fldBOOL), intValue(0), "False"},
        CellCase{"FloatFifteenDigits", desc(fldFLOAT), realValue(0.1 + 0.2), "0.3"},
        CellCase{"FloatNoGrouping", desc(fldFLOAT), realValue(1234567.25), "1234567.25"},
        CellCase{"LargeFloatExponent", desc(fldFLOAT), realValue(1e20), "1E+20"},
        CellCase{"Money", desc(fldFLOAT, fldstMONEY), realValue(1234.5), "$1,234.50"},
        CellCase{"NegativeMoney", desc(fldFLOAT, fldstMONEY), intValue(-3), "($3.00)"},
        CellCase{"Bcd", desc(fldBCD, fldstNONE, 6, 2), realValue(1234.56), "1234.56"},
        CellCase{"BcdOverflow", desc(fldBCD, fldstNONE, 4, 2), realValue(123.4), "(Overflow)"},
        CellCase{"BcdWithoutPrecision", desc(fldBCD), intValue(123456789012), "123456789012"},
        CellCase{"Date", desc(fldDATE), textValue("2024-01-05"), "1/5/24"},
        CellCase{"BadDateShownAsStored", desc(fldDATE), textValue("yesterday"), "yesterday"},
        CellCase{"Time", desc(fldTIME), textValue("13:02:03"), "1:02:03 PM"},
        CellCase{"Timestamp", desc(fldTIMESTAMP), textValue("2024-01-05 13:02:03"), "1/5/24 1:02:03 PM"},
        CellCase{"TimestampWithT", desc(fldTIMESTAMP), textValue("2024-01-05T13:02:03"), "1/5/24 1:02:03 PM"},
        CellCase{"MidnightLeavesTimeOut", desc(fldTIMESTAMP), textValue("2024-01-05 00:00:00"), "1/5/24"},
        CellCase{"MemoPresent", desc(fldBLOB, fldstMEMO), textValue("long text"), "(MEMO)"},
        CellCase{"MemoEmpty", desc(fldBLOB, fldstMEMO), nullValue(), "(Memo)"},
        CellCase{"MemoZeroLength", desc(fldBLOB, fldstMEMO), textValue(""), "(Memo)"},
        CellCase{"Graphic", desc(fldBLOB, fldstGRAPHIC), blobValue("\xff\xd8", 2), "(GRAPHIC)"},
        CellCase{"BlobEmpty", desc(fldBLOB, fldstBINARY), nullValue(), "(Blob)"},
        CellCase{"Bytes", desc(fldBYTES), blobValue("\x00\x01", 2), "(BYTES)"},
        CellCase{"VarBytesEmpty", desc(fldVARBYTES), nullValue(), "(VarBytes)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CellTextLocale, NumbersAndDatesFollowTheDefaultLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TField::fromDesc(desc(fldFLOAT))->displayText(realValue(1234.5)), QString("1234,5"));
    EXPECT_EQ(TField::fromDesc(desc(fldDATE))->displayText(textValue("2024-01-05")), QString("05.01.24"));
    EXPECT_EQ(TField::fromDesc(desc(fldTIME))->displayText(textValue("13:02:03")), QString("13:02:03"));
    QLocale::setDefault(QLocale::system());
}

TEST(EditorChars, NumberColumnsRefuseLetters)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const TField integer = *TField::fromDesc(desc(fldINT32));
    const TField real = *TField::fromDesc(desc(fldFLOAT));
    const TField text = *TField::fromDesc(desc(fldZSTRING, fldstNONE, 5));
    for (QChar c : QString("0123456789+-"))
        EXPECT_TRUE(integer.isValidChar(c)) << c.toLatin1();
    for (QChar c : QString("a.eE "))
        EXPECT_FALSE(integer.isValidChar(c)) << c.toLatin1();
    for (QChar c : QString(".eE5"))
        EXPECT_TRUE(real.isValidChar(c)) << c.toLatin1();
    EXPECT_FALSE(real.isValidChar(u'x'));
    EXPECT_TRUE(text.isValidChar(u'x'));
    QLocale::setDefault(QLocale::system());
}

} // namespace
