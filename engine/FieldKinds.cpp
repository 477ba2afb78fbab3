#include "FieldKinds.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace engine {

namespace {

constexpr int32_t defaultTextWidth = 20;
constexpr int32_t maxDeclaredLength = 1 << 20;

FLDDesc desc(uint16_t type, uint16_t subType, int32_t len, int32_t units1 = 0, int32_t units2 = 0)
{
    FLDDesc d{};
    d.fldType = type;
    d.subType = subType;
    d.len = len;
    d.units1 = units1;
    d.units2 = units2;
    return d;
}

std::string trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// "DOUBLE   PRECISION" and "double precision" alike become "DOUBLE PRECISION".
std::string normalisedName(const std::string &s)
{
    std::string out;
    bool space = false;
    for (char c : trimmed(s)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// The numbers in "(p)" or "(p, s)"; empty when there are none or they are malformed.
std::vector<int32_t> typeArguments(const std::string &args)
{
    std::vector<int32_t> numbers;
    size_t pos = 0;
    while (pos <= args.size()) {
        size_t comma = args.find(',', pos);
        if (comma == std::string::npos)
            comma = args.size();
        const std::string item = trimmed(args.substr(pos, comma - pos));
        if (item.empty() || item.size() > 9
            || item.find_first_not_of("0123456789") != std::string::npos)
            return {};
        numbers.push_back(static_cast<int32_t>(std::atol(item.c_str())));
        pos = comma + 1;
    }
    return numbers;
}

FLDDesc text(const std::vector<int32_t> &args)
{
    // A declared length of 0 is kept: the grid gives such a column no field.
    int32_t width = defaultTextWidth;
    if (!args.empty() && args[0] >= 0 && args[0] <= maxDeclaredLength)
        width = args[0];
    return desc(fldZSTRING, fldstNONE, width + 1, width);
}

FLDDesc bytes(uint16_t type, const std::vector<int32_t> &args)
{
    const int32_t size = !args.empty() && args[0] <= maxDeclaredLength ? args[0] : 0;
    return desc(type, fldstNONE, size, size);
}

FLDDesc bcd(const std::vector<int32_t> &args)
{
    const int32_t precision = !args.empty() ? args[0] : 0;
    const int32_t scale = args.size() > 1 ? args[1] : 0;
    return desc(fldBCD, fldstNONE, 34, precision, scale);
}

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// What the arguments in "(...)" size; most types take none.
enum class Sized { no, text, bytes, bcd };

struct Kind {
    const char *name;
    uint16_t fldType;
    uint16_t subType;
    int32_t len;
    Sized sized;
};

const Kind kinds[] = {
    {"CHAR", fldZSTRING, fldstNONE, 0, Sized::text},
    {"VARCHAR", fldZSTRING, fldstNONE, 0, Sized::text},
    {"CHARACTER", fldZSTRING, fldstNONE, 0, Sized::text},
    {"NCHAR", fldZSTRING, fldstNONE, 0, Sized::text},
    {"NVARCHAR", fldZSTRING, fldstNONE, 0, Sized::text},
    {"VARYING CHARACTER", fldZSTRING, fldstNONE, 0, Sized::text},
    {"CHARACTER VARYING", fldZSTRING, fldstNONE, 0, Sized::text},
    {"NATIVE CHARACTER", fldZSTRING, fldstNONE, 0, Sized::text},
    {"TEXT", fldZSTRING, fldstNONE, 0, Sized::text},
    {"CLOB", fldZSTRING, fldstNONE, 0, Sized::text},
    {"SMALLINT", fldINT16, fldstNONE, 2, Sized::no},
    {"INTEGER", fldINT32, fldstNONE, 4, Sized::no},
    {"INT", fldINT32, fldstNONE, 4, Sized::no},
    {"BIGINT", fldINT32, fldstNONE, 4, Sized::no},
    {"AUTOINC", fldINT32, fldstAUTOINC, 4, Sized::no},
    {"AUTOINCREMENT", fldINT32, fldstAUTOINC, 4, Sized::no},
    {"BOOLEAN", fldBOOL, fldstNONE, 2, Sized::no},
    {"BOOL", fldBOOL, fldstNONE, 2, Sized::no},
    {"LOGICAL", fldBOOL, fldstNONE, 2, Sized::no},
    {"REAL", fldFLOAT, fldstNONE, 8, Sized::no},
    {"FLOAT", fldFLOAT, fldstNONE, 8, Sized::no},
    {"DOUBLE", fldFLOAT, fldstNONE, 8, Sized::no},
    {"DOUBLE PRECISION", fldFLOAT, fldstNONE, 8, Sized::no},
    {"MONEY", fldFLOAT, fldstMONEY, 8, Sized::no},
    {"CURRENCY", fldFLOAT, fldstMONEY, 8, Sized::no},
    {"NUMERIC", fldBCD, fldstNONE, 0, Sized::bcd},
    {"DECIMAL", fldBCD, fldstNONE, 0, Sized::bcd},
    {"DATE", fldDATE, fldstNONE, 4, Sized::no},
    {"TIME", fldTIME, fldstNONE, 4, Sized::no},
    {"TIMESTAMP", fldTIMESTAMP, fldstNONE, 8, Sized::no},
    {"DATETIME", fldTIMESTAMP, fldstNONE, 8, Sized::no},
    {"MEMO", fldBLOB, fldstMEMO, 0, Sized::no},
    {"GRAPHIC", fldBLOB, fldstGRAPHIC, 0, Sized::no},
    {"IMAGE", fldBLOB, fldstGRAPHIC, 0, Sized::no},
    {"BLOB", fldBYTES, fldstNONE, 0, Sized::bytes},
    {"BYTES", fldBYTES, fldstNONE, 0, Sized::bytes},
    {"BINARY", fldBYTES, fldstNONE, 0, Sized::bytes},
    {"VARBINARY", fldVARBYTES, fldstNONE, 0, Sized::bytes},
    {"VARBYTES", fldVARBYTES, fldstNONE, 0, Sized::bytes},
};

FLDDesc kindOf(const Kind &k, const std::vector<int32_t> &args)
{
    switch (k.sized) {
    case Sized::text: return text(args);
    case Sized::bytes: return bytes(k.fldType, args);
    case Sized::bcd: return bcd(args);
    case Sized::no: break;
    }
    return desc(k.fldType, k.subType, k.len);
}

} // namespace

FLDDesc kindOfDeclaredType(const char *decl)
{
    if (!decl || trimmed(decl).empty())
        return desc(fldUNKNOWN, fldstNONE, 0);

    const std::string whole = normalisedName(decl);
    const size_t open = whole.find('(');
    const std::string name = trimmed(whole.substr(0, open));
    std::vector<int32_t> args;
    if (open != std::string::npos) {
        const size_t close = whole.find(')', open);
        if (close != std::string::npos)
            args = typeArguments(whole.substr(open + 1, close - open - 1));
    }

    for (const Kind &k : kinds) {
        if (name == k.name)
            return kindOf(k, args);
    }

    // Any other name: SQLite's own column affinity rules, in their order.
    if (contains(whole, "INT"))
        return desc(fldINT32, fldstNONE, 4);
    if (contains(whole, "CHAR") || contains(whole, "CLOB") || contains(whole, "TEXT"))
        return text(args);
    if (contains(whole, "BLOB"))
        return bytes(fldBYTES, args);
    if (contains(whole, "REAL") || contains(whole, "FLOA") || contains(whole, "DOUB"))
        return desc(fldFLOAT, fldstNONE, 8);
    return bcd({});
}

FLDDesc kindOfValue(int storageClass)
{
    switch (storageClass) {
    case SQLITE_INTEGER: return desc(fldINT32, fldstNONE, 4);
    case SQLITE_FLOAT: return desc(fldFLOAT, fldstNONE, 8);
    case SQLITE_BLOB: return desc(fldBYTES, fldstNONE, 0);
    default: return text({});
    }
}

} // namespace engine
