#include "pg/ServerKinds.h"

#include "FieldKinds.h"
#include "sql/TypeTable.h"

namespace pgsql {

FLDDesc kindOfServerType(unsigned oid, int typmod, const std::string &domain, bool identity)
{
    const std::string declared = engine::declaredTypeOfServer(oid, typmod, domain, identity);
    // Every other type is shown as the server writes it.
    return engine::kindOfDeclaredType(declared.empty() ? "TEXT" : declared.c_str());
}

ValueClass valueClassOf(unsigned oid)
{
    const FLDDesc kind = kindOfServerType(oid, -1);
    switch (kind.fldType) {
    case fldINT16:
    case fldINT32: return ValueClass::integer;
    case fldBOOL: return ValueClass::boolean;
    case fldFLOAT: return kind.subType == fldstMONEY ? ValueClass::money : ValueClass::real;
    case fldBCD: return ValueClass::real;
    case fldBYTES: return ValueClass::bytes;
    default: return ValueClass::text;
    }
}

} // namespace pgsql
