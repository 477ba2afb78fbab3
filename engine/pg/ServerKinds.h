// Column kinds of a server's result, from the server's types.
#pragma once

#include "dbi.h"

#include <string>

namespace pgsql {

// How a column's text from the server becomes a value.
enum class ValueClass { integer, boolean, real, money, bytes, text };

// The kind of a column of server type oid with modifier typmod (-1 for none),
// as the type table reads it back: smallint → 16-bit integer; integer,
// bigint, oid → 32-bit integer; boolean → logical; real, double precision →
// floating point; money → money; numeric(p,s) → BCD of precision p;
// char(n), varchar(n) → text of length n; date, time, timestamp (with or
// without time zone) → date, time, timestamp; bytea → bytes; text, name and
// every other type (shown as the server writes it) → text of width 20.
// A table column refines the kind: an identity column is auto-increment, a
// column of a domain named as one of our kinds (MEMO, GRAPHIC, ...) takes it.
FLDDesc kindOfServerType(unsigned oid, int typmod, const std::string &domain = {}, bool identity = false);
ValueClass valueClassOf(unsigned oid);

} // namespace pgsql
