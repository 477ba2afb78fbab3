// Field kinds: from a column's declared type, or from the first value of an expression.
#include "EngineFixture.h"

namespace {

struct KindCase {
    const char *name;
    const char *declared;
    uint16_t fldType;
    uint16_t subType;
    int32_t units1;
    int32_t units2;
};

const KindCase kindCases[] = {
    {"varchar_length", "VARCHAR(40)", fldZSTRING, fldstNONE, 40, 0},
    {"char_lower_case_spaced", "char ( 3 )", fldZSTRING, fldstNONE, 3, 0},
    {"text", "TEXT", fldZSTRING, fldstNONE, 20, 0},
    {"clob", "Clob", fldZSTRING, fldstNONE, 20, 0},
    {"varchar_without_length", "VARCHAR", fldZSTRING, fldstNONE, 20, 0},
    {"varchar_of_length_zero", "VARCHAR(0)", fldZSTRING, fldstNONE, 0, 0},
    {"national_character_by_affinity", "NATIONAL CHARACTER(15)", fldZSTRING, fldstNONE, 15, 0},
    {"smallint", "SMALLINT", fldINT16, fldstNONE, 0, 0},
    {"integer", "INTEGER", fldINT32, fldstNONE, 0, 0},
    {"int", "int", fldINT32, fldstNONE, 0, 0},
    {"bigint", "BIGINT", fldINT32, fldstNONE, 0, 0},
    {"tinyint_by_affinity", "TINYINT", fldINT32, fldstNONE, 0, 0},
    {"floating_point_by_affinity", "FLOATING POINT", fldINT32, fldstNONE, 0, 0},
    {"autoinc", "AUTOINC", fldINT32, fldstAUTOINC, 0, 0},
    {"autoincrement_quoted_keyword", "'autoincrement'", fldINT32, fldstAUTOINC, 0, 0},
    {"boolean", "BOOLEAN", fldBOOL, fldstNONE, 0, 0},
    {"bool", "Bool", fldBOOL, fldstNONE, 0, 0},
    {"logical", "LOGICAL", fldBOOL, fldstNONE, 0, 0},
    {"real", "REAL", fldFLOAT, fldstNONE, 0, 0},
    {"float", "FLOAT", fldFLOAT, fldstNONE, 0, 0},
    {"double", "DOUBLE", fldFLOAT, fldstNONE, 0, 0},
    {"double_precision", "double  precision", fldFLOAT, fldstNONE, 0, 0},
    {"float8_by_affinity", "FLOAT8", fldFLOAT, fldstNONE, 0, 0},
    {"money", "MONEY", fldFLOAT, fldstMONEY, 0, 0},
    {"currency", "currency", fldFLOAT, fldstMONEY, 0, 0},
    {"numeric_precision_scale", "NUMERIC(10,2)", fldBCD, fldstNONE, 10, 2},
    {"decimal_precision_only", "decimal(7)", fldBCD, fldstNONE, 7, 0},
    {"numeric_plain", "NUMERIC", fldBCD, fldstNONE, 0, 0},
    {"unknown_name_is_numeric", "JSON", fldBCD, fldstNONE, 0, 0},
    {"date", "DATE", fldDATE, fldstNONE, 0, 0},
    {"time", "time", fldTIME, fldstNONE, 0, 0},
    {"timestamp", "TIMESTAMP", fldTIMESTAMP, fldstNONE, 0, 0},
    {"datetime", "DateTime", fldTIMESTAMP, fldstNONE, 0, 0},
    {"memo", "MEMO", fldBLOB, fldstMEMO, 0, 0},
    {"graphic", "GRAPHIC", fldBLOB, fldstGRAPHIC, 0, 0},
    {"image", "image", fldBLOB, fldstGRAPHIC, 0, 0},
    {"blob", "BLOB", fldBYTES, fldstNONE, 0, 0},
    {"bytes", "BYTES", fldBYTES, fldstNONE, 0, 0},
    {"longblob_by_affinity", "LONGBLOB", fldBYTES, fldstNONE, 0, 0},
    {"varbinary", "VARBINARY", fldVARBYTES, fldstNONE, 0, 0},
    {"varbytes", "varbytes", fldVARBYTES, fldstNONE, 0, 0},
};

class DeclaredKinds : public EngineTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DeclaredKinds, declaredTypeGivesTheFieldKind)
{
    const KindCase &c = GetParam();
    createDatabase(std::string("CREATE TABLE k(\"Column\" ") + c.declared + ");"
                   "INSERT INTO k VALUES (NULL);");
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "SELECT * FROM k", &cur), DBIERR_NONE);
    uint16_t count = 0;
    ASSERT_EQ(DbiGetFieldCount(cur, &count), DBIERR_NONE);
    ASSERT_EQ(count, 1);
    FLDDesc d{};
    ASSERT_EQ(DbiGetFieldDesc(cur, 0, &d), DBIERR_NONE);
    EXPECT_STREQ(d.name, "Column");
    EXPECT_EQ(d.fldType, c.fldType);
    EXPECT_EQ(d.subType, c.subType);
    EXPECT_EQ(d.units1, c.units1);
    EXPECT_EQ(d.units2, c.units2);
    if (d.fldType == fldINT16) {
        EXPECT_EQ(d.len, 2);
    }
    if (d.fldType == fldINT32) {
        EXPECT_EQ(d.len, 4);
    }
    if (d.fldType == fldZSTRING) {
        EXPECT_EQ(d.len, d.units1 + 1);
    }
    EXPECT_EQ(DbiGetFieldDesc(cur, 1, &d), DBIERR_INVALIDPARAM);
}

INSTANTIATE_TEST_SUITE_P(Types, DeclaredKinds, ::testing::ValuesIn(kindCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, expressionColumnTakesTheKindOfItsFirstValue)
{
    createDatabase("CREATE TABLE e(v);"
                   "INSERT INTO e VALUES (2.5), ('text'), (7);");
    hDBIDb db = openDb();
    hDBICur cur = nullptr;
    ASSERT_EQ(execute(db, "SELECT 1 AS i, 1.5 AS f, 'x' AS s, x'00ff' AS b, NULL AS n, v FROM e", &cur),
              DBIERR_NONE);
    const uint16_t expected[] = {fldINT32, fldFLOAT, fldZSTRING, fldBYTES, fldZSTRING, fldFLOAT};
    for (uint16_t i = 0; i < 6; ++i) {
        FLDDesc d{};
        ASSERT_EQ(DbiGetFieldDesc(cur, i, &d), DBIERR_NONE);
        EXPECT_EQ(d.fldType, expected[i]) << d.name;
        if (d.fldType == fldZSTRING) {
            EXPECT_EQ(d.units1, 20) << d.name;
        }
    }
    // Later values keep their own storage class: nothing is hidden.
    ASSERT_EQ(DbiGetRecord(cur, 1), DBIERR_NONE);
    EXPECT_EQ(fieldValue(cur, 5).storage, dbiTEXT);
    EXPECT_EQ(fieldValue(cur, 5).data, "text");
    ASSERT_EQ(DbiGetRecord(cur, 2), DBIERR_NONE);
    EXPECT_EQ(fieldValue(cur, 5).storage, dbiINTEGER);
    EXPECT_EQ(fieldValue(cur, 5).integer, 7);

    // Without a first row an expression is text.
    ASSERT_EQ(execute(db, "SELECT 1 + 1 AS two FROM e WHERE 0", &cur), DBIERR_NONE);
    FLDDesc d{};
    ASSERT_EQ(DbiGetFieldDesc(cur, 0, &d), DBIERR_NONE);
    EXPECT_EQ(d.fldType, fldZSTRING);
    int64_t count = -1;
    int32_t atEnd = 0;
    ASSERT_EQ(DbiGetRecordCount(cur, &count, &atEnd), DBIERR_NONE);
    EXPECT_EQ(count, 0);
    EXPECT_NE(atEnd, 0);
    EXPECT_EQ(DbiGetRecord(cur, 0), DBIERR_EOF);
}

} // namespace
