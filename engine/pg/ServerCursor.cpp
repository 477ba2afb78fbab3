#include "ErrorInfo.h"
#include "pg/Server.h"
#include "pg/ServerKinds.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

namespace pgsql {

namespace {

// Records fetched from the server cursor at a time; block k holds the
// records from k * blockSize on.
constexpr int64_t blockSize = 200;
// What the records read from the start may take in memory (libpq's own count).
constexpr size_t readBudget = size_t(64) << 20;

// What a scrollable cursor can be declared over.
bool cursorQuery(const ServerText &text)
{
    static const char *const words[] = {"SELECT", "VALUES", "TABLE", "WITH"};
    return text.parameters == 0
           && std::any_of(std::begin(words), std::end(words), [&](const char *w) { return text.firstWord == w; });
}

// What a command did, by the tag the server answered it with ("INSERT 0 3",
// "UPDATE 5", "DELETE 0", "CREATE TABLE", ...).
DBIStmtEffect commandEffect(PGresult *done)
{
    const std::string tag = done ? PQcmdStatus(done) : "";
    const std::string verb = tag.substr(0, tag.find(' '));
    const int32_t kind = verb == "INSERT"   ? dbiEFFINSERT
                         : verb == "UPDATE" ? dbiEFFUPDATE
                         : verb == "DELETE" ? dbiEFFDELETE
                                            : dbiEFFOTHER;
    if (kind == dbiEFFOTHER)
        return {kind, -1};
    return {kind, std::atoll(PQcmdTuples(done))};
}

// "$1,234.50" or "-$1,234.50" as lc_monetary C writes it.
double moneyValue(const char *text)
{
    std::string digits;
    for (const char *p = text; *p; ++p)
        if ((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')
            digits += *p;
    return std::strtod(digits.c_str(), nullptr);
}

} // namespace

ServerStmt::ServerStmt(ServerDb *owner_, std::string name_, ServerText text_, ResultPtr description_)
    : owner(owner_), name(std::move(name_)), text(std::move(text_)), description(std::move(description_)) {}

ServerStmt::~ServerStmt() { owner->quietly("DEALLOCATE " + name); }

DBIResult ServerStmt::exec(std::unique_ptr<DBICur> *out)
{
    // Parameters never get values: nothing runs, as over SQLite.
    if (PQnparams(description.get()) > 0)
        return engine::fail(DBIERR_NOPARAMVALUE,
                            std::string("No value for parameter '") + (text.parameters > 0 ? "?" : "$1") + "'");
    effect = {dbiEFFNONE, -1};
    if (PQnfields(description.get()) == 0) {
        ResultPtr done;
        const DBIResult r = owner->exchange([&](PGconn *c) {
            return PQsendQueryPrepared(c, name.c_str(), 0, nullptr, nullptr, nullptr, 0);
        }, &done, DBIERR_QRYEXEC, &text);
        if (r == DBIERR_NONE)
            effect = commandEffect(done.get());
        return r;
    }
    auto fresh = std::make_unique<ServerCursor>(this);
    const DBIResult r = fresh->start();
    if (r != DBIERR_NONE)
        return r;
    *out = std::move(fresh);
    return DBIERR_NONE;
}

ServerCursor::ServerCursor(ServerStmt *owner) : m_owner(owner) {}

ServerCursor::~ServerCursor() { finish(); }

// Closes the server cursor and ends the transaction that was opened for it.
void ServerCursor::finish()
{
    ServerDb *db = m_owner->owner;
    if (m_cursorName.empty())
        return;
    if (m_ownTransaction)
        db->quietly(PQtransactionStatus(db->connection()) == PQTRANS_INERROR ? "ROLLBACK" : "COMMIT");
    else
        db->quietly("CLOSE " + m_cursorName);
    m_ownTransaction = false;
    m_cursorName.clear();
}

void ServerCursor::describe()
{
    const PGresult *d = m_owner->description.get();
    std::string tables, columns; // of the columns that come straight from a table
    for (int i = 0; i < PQnfields(d); ++i) {
        m_names.emplace_back(PQfname(d, i));
        m_fields.push_back(kindOfServerType(PQftype(d, i), PQfmod(d, i)));
        tables += (i ? "," : "{") + std::to_string(PQftable(d, i));
        columns += (i ? "," : "{") + std::to_string(PQftablecol(d, i));
    }
    for (size_t i = 0; i < m_fields.size(); ++i)
        m_fields[i].name = m_names[i].c_str();
    if (m_fields.empty())
        return;
    // A table's own column says whether it is a domain or an identity: one
    // question for all columns, answered in their order.
    tables += "}";
    columns += "}";
    const char *values[] = {tables.c_str(), columns.c_str()};
    ResultPtr info(PQexecParams(m_owner->owner->connection(),
        "SELECT CASE WHEN t.typtype = 'd' THEN t.typname END, a.attidentity <> '' "
        "FROM unnest($1::oid[], $2::int2[]) WITH ORDINALITY AS c(rel, num, n) "
        "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.rel AND a.attnum = c.num "
        "LEFT JOIN pg_catalog.pg_type t ON t.oid = a.atttypid ORDER BY c.n",
        2, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(info.get()) != PGRES_TUPLES_OK || PQntuples(info.get()) != PQnfields(d))
        return; // the plain kinds stand
    for (int i = 0; i < PQnfields(d); ++i) {
        m_fields[i] = kindOfServerType(PQftype(d, i), PQfmod(d, i), PQgetvalue(info.get(), i, 0),
                                       PQgetvalue(info.get(), i, 1)[0] == 't');
        m_fields[i].name = m_names[i].c_str();
    }
}

DBIResult ServerCursor::start()
{
    describe();
    ServerDb *db = m_owner->owner;
    if (cursorQuery(m_owner->text)) {
        m_cursorName = db->newName("sqlt_c");
        const DBIResult r = declare();
        if (r == DBIERR_NONE)
            return fetchAround(0);
        m_cursorName.clear();
        if (r != DBIERR_QRYPREPARE)
            return r;
        // a query no cursor can hold (WITH ... INSERT): read it whole
    }
    ResultPtr whole;
    const DBIResult r = db->exchange([&](PGconn *c) {
        return PQsendQueryPrepared(c, m_owner->name.c_str(), 0, nullptr, nullptr, nullptr, 0);
    }, &whole, DBIERR_QRYEXEC, &m_owner->text);
    if (r != DBIERR_NONE)
        return r;
    m_known = PQntuples(whole.get());
    m_block = std::move(whole);
    m_blockStart = 0;
    m_atEnd = true;
    return DBIERR_NONE;
}

// Declares the server cursor, in a transaction of its own unless the student
// opened one. A declaration the server refuses for the kind of query gives
// DBIERR_QRYPREPARE.
DBIResult ServerCursor::declare()
{
    ServerDb *db = m_owner->owner;
    m_ownTransaction = PQtransactionStatus(db->connection()) == PQTRANS_IDLE;
    if (m_ownTransaction) {
        const DBIResult r = db->command("BEGIN");
        if (r != DBIERR_NONE)
            return r;
    }
    const std::string prefix = "DECLARE " + m_cursorName + " SCROLL CURSOR FOR ";
    const std::string declare = prefix + m_owner->text.text;
    ResultPtr result;
    // One statement only: the extended protocol refuses a second.
    const DBIResult r = db->exchange([&](PGconn *c) {
        return PQsendQueryParams(c, declare.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    }, &result, DBIERR_QRYPREPARE, &m_owner->text, static_cast<long>(prefix.size()));
    if (r != DBIERR_NONE && m_ownTransaction) {
        db->quietly("ROLLBACK");
        m_ownTransaction = false;
    }
    return r;
}

int64_t ServerCursor::readRows() const
{
    return m_read.empty() ? 0 : static_cast<int64_t>(m_read.size() - 1) * blockSize + PQntuples(m_read.back().get());
}

bool ServerCursor::holds(int64_t rec, const PGresult **result, int *row) const
{
    if (rec < readRows()) {
        *result = m_read[static_cast<size_t>(rec / blockSize)].get();
        *row = static_cast<int>(rec % blockSize);
        return true;
    }
    if (m_block && rec >= m_blockStart && rec < m_blockStart + PQntuples(m_block.get())) {
        *result = m_block.get();
        *row = static_cast<int>(rec - m_blockStart);
        return true;
    }
    return false;
}

DBIResult ServerCursor::fetchAround(int64_t rec)
{
    if (m_cursorName.empty())
        return DBIERR_NONE; // all there is, is held
    const int64_t start = rec - rec % blockSize;
    ResultPtr block;
    const DBIResult r = move("MOVE ABSOLUTE " + std::to_string(start) + " IN " + m_cursorName
                                 + "; FETCH FORWARD " + std::to_string(blockSize) + " FROM " + m_cursorName,
                             &block);
    if (r != DBIERR_NONE)
        return r;
    const int64_t got = PQntuples(block.get());
    m_known = std::max(m_known, start + got);
    if (got < blockSize) {
        m_atEnd = true;
        m_known = start + got;
    }
    keep(std::move(block), start);
    return DBIERR_NONE;
}

// A block that continues the records read from the start joins them while
// they fit the budget; any other is held alone, in place of the last one.
void ServerCursor::keep(ResultPtr block, int64_t start)
{
    const auto joins = [this](const PGresult *b, int64_t from) {
        return PQntuples(b) > 0 && from == static_cast<int64_t>(m_read.size()) * blockSize
               && m_readBytes + PQresultMemorySize(b) <= readBudget;
    };
    if (!joins(block.get(), start)) {
        if (m_block && m_currentResult == m_block.get()) {
            m_current = -1;
            m_currentResult = nullptr;
        }
        m_block = std::move(block);
        m_blockStart = start;
        return;
    }
    m_readBytes += PQresultMemorySize(block.get());
    m_read.push_back(std::move(block));
    // The block held alone may now continue them too.
    if (m_block && joins(m_block.get(), m_blockStart)) {
        m_readBytes += PQresultMemorySize(m_block.get());
        m_read.push_back(std::move(m_block));
    }
}

DBIResult ServerCursor::move(const std::string &commands, ResultPtr *result)
{
    ServerDb *db = m_owner->owner;
    const DBIResult r = db->exchange([&](PGconn *c) { return PQsendQuery(c, commands.c_str()); }, result,
                                     DBIERR_QRYEXEC, &m_owner->text);
    if (r == DBIERR_NONE)
        return r;
    // The failure took the server's cursor with it (and its transaction), and
    // running the query again could give other rows: the result ends at what
    // was read, which stays readable.
    if (m_ownTransaction)
        db->quietly("ROLLBACK");
    m_ownTransaction = false;
    m_cursorName.clear();
    m_block.reset();
    m_known = readRows();
    m_atEnd = true;
    if (m_current >= m_known) {
        m_current = -1;
        m_currentResult = nullptr;
    }
    if (m_known > 0)
        engine::addEntry(engine::incompleteResult(m_known));
    return r;
}

DBIResult ServerCursor::goTo(int64_t rec)
{
    if (rec < 0)
        return engine::fail(DBIERR_BOF);
    const PGresult *result = nullptr;
    int row = 0;
    if (!holds(rec, &result, &row)) {
        if (m_atEnd && rec >= m_known)
            return engine::fail(DBIERR_EOF);
        const DBIResult r = fetchAround(rec);
        if (r != DBIERR_NONE)
            return r;
        if (!holds(rec, &result, &row))
            return engine::fail(DBIERR_EOF);
    }
    m_current = rec;
    m_currentResult = result;
    m_currentRow = row;
    return DBIERR_NONE;
}

DBIResult ServerCursor::setToEnd()
{
    if (m_atEnd)
        return DBIERR_NONE;
    // Counting the rest is the server's work; only the count comes back.
    ResultPtr moved;
    const DBIResult r = move("MOVE ABSOLUTE " + std::to_string(m_known) + " IN " + m_cursorName
                                 + "; MOVE FORWARD ALL IN " + m_cursorName,
                             &moved);
    if (r != DBIERR_NONE)
        return r;
    m_known += std::atoll(PQcmdTuples(moved.get()));
    m_atEnd = true;
    return DBIERR_NONE;
}

DBIResult ServerCursor::field(uint16_t column, DBIValue *value)
{
    if (column >= m_fields.size())
        return engine::fail(DBIERR_INVALIDPARAM, {}, {"No such field"});
    if (m_current < 0)
        return engine::fail(DBIERR_BOF);
    const PGresult *r = m_currentResult;
    const int row = m_currentRow;
    *value = DBIValue{};
    if (PQgetisnull(r, row, column)) {
        value->storage = dbiNULL;
        return DBIERR_NONE;
    }
    const char *text = PQgetvalue(r, row, column);
    switch (valueClassOf(PQftype(r, column))) {
    case ValueClass::integer:
        value->storage = dbiINTEGER;
        value->integer = std::strtoll(text, nullptr, 10);
        return DBIERR_NONE;
    case ValueClass::boolean:
        value->storage = dbiINTEGER;
        value->integer = text[0] == 't' ? 1 : 0;
        return DBIERR_NONE;
    case ValueClass::real:
        value->storage = dbiFLOAT;
        value->real = std::strtod(text, nullptr);
        return DBIERR_NONE;
    case ValueClass::money:
        value->storage = dbiFLOAT;
        value->real = moneyValue(text);
        return DBIERR_NONE;
    case ValueClass::bytes: {
        size_t size = 0;
        unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &size);
        if (!raw)
            return engine::fail(DBIERR_NOMEMORY);
        m_bytes.assign(reinterpret_cast<const char *>(raw), size);
        PQfreemem(raw);
        value->storage = dbiBLOB;
        value->data = m_bytes.data();
        value->size = static_cast<int32_t>(m_bytes.size());
        return DBIERR_NONE;
    }
    case ValueClass::text:
        break;
    }
    value->storage = dbiTEXT;
    value->data = text;
    value->size = PQgetlength(r, row, column);
    return DBIERR_NONE;
}

} // namespace pgsql
