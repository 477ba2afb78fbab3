// The PostgreSQL server's fixed numbers: the SQLSTATEs the program tells
// apart and the type OIDs of its catalogue. Nothing else spells them out.
#pragma once

namespace pgsql {

// SQLSTATE error codes (PG_DIAG_SQLSTATE).
namespace sqlstate {
constexpr const char *queryCanceled = "57014";
constexpr const char *lockNotAvailable = "55P03";
constexpr const char *deadlockDetected = "40P01";
constexpr const char *outOfMemory = "53200";
constexpr const char *insufficientPrivilege = "42501";
} // namespace sqlstate

// Type OIDs fixed in pg_type (PQftype).
enum TypeOid : unsigned {
    boolOid = 16,
    byteaOid = 17,
    charOid = 18,
    nameOid = 19,
    int8Oid = 20,
    int2Oid = 21,
    int4Oid = 23,
    textOid = 25,
    oidOid = 26,
    float4Oid = 700,
    float8Oid = 701,
    moneyOid = 790,
    bpcharOid = 1042,
    varcharOid = 1043,
    dateOid = 1082,
    timeOid = 1083,
    timestampOid = 1114,
    timestamptzOid = 1184,
    timetzOid = 1266,
    numericOid = 1700,
};

} // namespace pgsql
