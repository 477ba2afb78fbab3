// Field kinds of result columns, from the declared type or from a value.
#pragma once

#include "dbi.h"

namespace engine {

// The kind of a column declared with type decl (case-insensitive). A null or
// empty decl gives fldUNKNOWN: the column is an expression.
FLDDesc kindOfDeclaredType(const char *decl);

// The kind of an expression column whose first value has SQLite storage
// class storageClass (SQLITE_INTEGER, ...; SQLITE_NULL when there is none).
FLDDesc kindOfValue(int storageClass);

} // namespace engine
