#include "FieldKinds.h"

#include "sql/TypeTable.h"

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

FLDDesc kindOf(const TypeRow &k, const std::vector<int32_t> &args)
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

    const std::string whole = normalisedTypeName(decl);
    const size_t open = whole.find('(');
    const std::string name = trimmed(whole.substr(0, open));
    std::vector<int32_t> args;
    if (open != std::string::npos) {
        const size_t close = whole.find(')', open);
        if (close != std::string::npos)
            args = typeArguments(whole.substr(open + 1, close - open - 1));
    }

    if (const TypeRow *row = typeNamed(name))
        return kindOf(*row, args);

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
