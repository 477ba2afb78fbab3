// The one table of column types: the program's declared type names, the
// field kind each gives, and the PostgreSQL type a class server holds it
// as. The engine reads it from name to kind and from a server's column to
// kind; the class loader from name to server type and back.
#pragma once

#include "dbi.h"

#include <string>

namespace engine {

// What the arguments in "(...)" size; most types take none.
enum class Sized { no, text, bytes, bcd };

struct TypeRow {
    const char *name;    // as declared, upper case, words one space apart
    uint16_t fldType;
    uint16_t subType;
    int32_t len;
    Sized sized;
    const char *server;  // the server type a column of this type is loaded as
    bool serverSized;    // ... which takes the declared length or precision along
    unsigned oids[2];    // the server's type numbers read back as this name (0: none)
    bool domain;         // a server domain of this name reads back as this type
};

// The row of a declared type name (upper case, words one space apart), or null.
const TypeRow *typeNamed(const std::string &name);

// s without white space at either end.
std::string trimmed(const std::string &s);

// "DOUBLE   PRECISION" and " double precision" alike become "DOUBLE PRECISION".
std::string normalisedTypeName(const std::string &declared);

// The server's type for a column declared as declared in SQLite: the table's
// for a name it holds, otherwise by the parts of the name, as SQLite gives a
// column its affinity.
std::string serverTypeOf(const std::string &declared);

// The declared type a server column reads back as: of server type oid with
// modifier typmod (-1 for none), of the domain named domain ("" when none; a
// schema before a dot does not count), an identity column or not. "" when
// the table knows none of these.
std::string declaredTypeOfServer(unsigned oid, int typmod, const std::string &domain = {},
                                 bool identity = false);

} // namespace engine
