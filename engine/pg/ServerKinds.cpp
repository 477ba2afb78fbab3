#include "pg/ServerKinds.h"

#include "FieldKinds.h"

#include <cctype>

namespace pgsql {

namespace {

// Type numbers fixed in the server's catalogue.
enum : unsigned {
    boolOid = 16, byteaOid = 17, charOid = 18, nameOid = 19, int8Oid = 20, int2Oid = 21,
    int4Oid = 23, textOid = 25, oidOid = 26, float4Oid = 700, float8Oid = 701,
    moneyOid = 790, bpcharOid = 1042, varcharOid = 1043, dateOid = 1082, timeOid = 1083,
    timestampOid = 1114, timestamptzOid = 1184, timetzOid = 1266, numericOid = 1700
};

} // namespace

FLDDesc kindOfServerType(unsigned oid, int typmod)
{
    std::string decl;
    switch (oid) {
    case int2Oid: decl = "SMALLINT"; break;
    case int4Oid:
    case int8Oid:
    case oidOid: decl = "INTEGER"; break;
    case boolOid: decl = "BOOLEAN"; break;
    case float4Oid:
    case float8Oid: decl = "FLOAT"; break;
    case moneyOid: decl = "MONEY"; break;
    case numericOid:
        decl = typmod >= 4 ? "NUMERIC(" + std::to_string(((typmod - 4) >> 16) & 0xFFFF) + ","
                                 + std::to_string((typmod - 4) & 0xFFFF) + ")"
                           : "NUMERIC";
        break;
    case bpcharOid:
    case varcharOid: decl = typmod >= 4 ? "VARCHAR(" + std::to_string(typmod - 4) + ")" : "TEXT"; break;
    case dateOid: decl = "DATE"; break;
    case timeOid:
    case timetzOid: decl = "TIME"; break;
    case timestampOid:
    case timestamptzOid: decl = "TIMESTAMP"; break;
    case byteaOid: decl = "BLOB"; break;
    default: decl = "TEXT"; break;
    }
    return engine::kindOfDeclaredType(decl.c_str());
}

ValueClass valueClassOf(unsigned oid)
{
    switch (oid) {
    case int2Oid:
    case int4Oid:
    case int8Oid:
    case oidOid: return ValueClass::integer;
    case boolOid: return ValueClass::boolean;
    case float4Oid:
    case float8Oid:
    case numericOid: return ValueClass::real;
    case moneyOid: return ValueClass::money;
    case byteaOid: return ValueClass::bytes;
    default: return ValueClass::text;
    }
}

FLDDesc refinedKind(const FLDDesc &kind, const std::string &domain, bool identity)
{
    if (identity && kind.fldType == fldINT32)
        return engine::kindOfDeclaredType("AUTOINC");
    std::string upper;
    for (char c : domain)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char *const ours[] = {"MEMO", "GRAPHIC", "IMAGE", "AUTOINC", "CURRENCY", "LOGICAL"};
    for (const char *name : ours)
        if (upper == name)
            return engine::kindOfDeclaredType(name);
    return kind;
}

} // namespace pgsql
