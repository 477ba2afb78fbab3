// The engine: the input runs as statements (up to three, split at zero
// bytes, one after the other on one connection) through the engine's C
// interface, on a fresh copy of a small database whose table SALARY is
// locked and holds only marker values (engine_fixture.sql); a copy that the
// input left byte for byte unchanged counts as fresh. Rules:
// - no value, column name or error text read back holds a marker or the
//   password hash, unless the input itself holds it;
// - SALARY and the password table are as they were afterwards (rows and
//   stored definitions, read over a plain SQLite connection);
// - no file is opened outside the data folder but anonymous temporary ones,
//   and none stays open after the database is closed;
// - every result code is one dbi.h lists;
// - the busy callback says stop 100 ms into each statement, as Esc does,
//   and the call under way then returns within a second of processor time.
//   Time spent before that inside a single SQLite call, which no stop
//   reaches (SQLite's LIKE over a long text, say), does not count: the
//   workbench leaves such a call to finish on its own thread.
#include "FuzzCheck.h"

#include "dbi.h"

#include <sodium.h>
#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStatementTime = std::chrono::milliseconds(100);
// Processor time a call may take after the busy callback said stop.
// Processor time, so that a busy machine does not count.
constexpr double kStopCpuSeconds = 1.0;
constexpr int kMaxStatements = 3;
constexpr int64_t kRecordsRead = 40;
const char *const kTextMarker = "Zq7LOCK";

std::string folder;       // the data folder, with a final '/'
std::string databasePath; // its training.sqlite
std::string fixture;      // the bytes of a fresh database
std::string lockedState;  // SALARY and the password table, as a text

struct Markers {
    std::set<int64_t> integers;
    std::set<double> reals;
    std::vector<std::string> texts; // besides kTextMarker
} markers;

const std::set<DBIResult> kListedCodes = {
    DBIERR_NONE, DBIERR_NOMEMORY, DBIERR_OSERROR, DBIERR_BOF, DBIERR_EOF, DBIERR_INVALIDHNDL,
    DBIERR_INVALIDPARAM, DBIERR_NOTINITIALIZED, DBIERR_VERSIONMISMATCH, DBIERR_DBOPEN,
    DBIERR_NEEDPASSWORD, DBIERR_NOTAUTHORIZED, DBIERR_QRYPREPARE, DBIERR_QRYEMPTY,
    DBIERR_MULTIPLESTMTS, DBIERR_QRYEXEC, DBIERR_INTERRUPTED, DBIERR_LOCKED, DBIERR_NOPARAMVALUE,
    DBIERR_SPOOLFULL};

// ---- plain SQLite, beside the engine -------------------------------------

struct PlainDb {
    sqlite3 *db = nullptr;
    explicit PlainDb(const std::string &path)
    {
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        FUZZ_CHECK(rc == SQLITE_OK, path);
    }
    ~PlainDb() { sqlite3_close(db); }
    PlainDb(const PlainDb &) = delete;
    PlainDb &operator=(const PlainDb &) = delete;
};

// Every row of query as text, columns split by '|' and rows by '\n';
// an error gives its message.
std::string rowsOf(sqlite3 *db, const char *query)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) != SQLITE_OK)
        return std::string("error: ") + sqlite3_errmsg(db);
    std::string out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
            out += std::string(text ? text : "NULL") + '|';
        }
        out += '\n';
    }
    if (rc != SQLITE_DONE)
        out += std::string("error: ") + sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return out;
}

std::string readLockedState()
{
    PlainDb plain(databasePath);
    return rowsOf(plain.db, "SELECT type, name, tbl_name, sql FROM sqlite_schema"
                            " WHERE tbl_name IN ('SALARY', 'trainer_passwords') COLLATE NOCASE ORDER BY name")
           + rowsOf(plain.db, "SELECT rowid, * FROM SALARY ORDER BY rowid")
           + rowsOf(plain.db, "SELECT rowid, * FROM trainer_passwords ORDER BY rowid");
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char *const kSideFiles[] = {"-wal", "-shm", "-journal"};

void writeFixture()
{
    for (const char *suffix : kSideFiles)
        ::unlink((databasePath + suffix).c_str());
    std::ofstream out(databasePath, std::ios::binary | std::ios::trunc);
    out.write(fixture.data(), std::streamsize(fixture.size()));
    FUZZ_CHECK(out.good(), databasePath);
}

// Whether the database is the fixture byte for byte, with no journal or WAL
// beside it: then nothing in it changed, and it needs neither a check nor a
// fresh copy. Most statements change nothing, and this costs one read.
bool stillTheFixture()
{
    for (const char *suffix : kSideFiles) {
        if (::access((databasePath + suffix).c_str(), F_OK) == 0)
            return false;
    }
    const int fd = ::open(databasePath.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0, databasePath);
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && size_t(st.st_size) == fixture.size();
    if (same) {
        static std::string bytes;
        bytes.resize(fixture.size());
        same = ::pread(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()) && bytes == fixture;
    }
    ::close(fd);
    return same;
}

// The fixture with SALARY's password hash, and the markers read back from it.
void buildFixture()
{
    const std::string script = readFile(SQLT_FUZZ_DIR "/engine_fixture.sql");
    FUZZ_CHECK(!script.empty(), "engine_fixture.sql missing");
    FUZZ_CHECK(sodium_init() >= 0, "libsodium");
    char hash[crypto_pwhash_STRBYTES];
    const char password[] = "not-for-students";
    FUZZ_CHECK(crypto_pwhash_str(hash, password, sizeof password - 1, crypto_pwhash_OPSLIMIT_MIN,
                                 crypto_pwhash_MEMLIMIT_MIN) == 0, "hash");
    {
        PlainDb plain(databasePath);
        char *error = nullptr;
        FUZZ_CHECK(sqlite3_exec(plain.db, script.c_str(), nullptr, nullptr, &error) == SQLITE_OK, error);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(plain.db, "INSERT INTO trainer_passwords VALUES ('SALARY', ?)", -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, hash, -1, SQLITE_TRANSIENT);
        FUZZ_CHECK(sqlite3_step(insert) == SQLITE_DONE, sqlite3_errmsg(plain.db));
        sqlite3_finalize(insert);

        // The salt and the digest of the hash, each long enough to be its own.
        const std::string h = hash;
        const auto digest = h.rfind('$');
        const auto salt = h.rfind('$', digest - 1);
        markers.texts = {h.substr(salt + 1, digest - salt - 1), h.substr(digest + 1)};

        sqlite3_stmt *rows = nullptr;
        sqlite3_prepare_v2(plain.db, "SELECT rowid, MONTH, AMOUNT, BONUS, PAID_AT FROM SALARY", -1, &rows, nullptr);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(rows); ++i) {
                if (sqlite3_column_type(rows, i) == SQLITE_INTEGER)
                    markers.integers.insert(sqlite3_column_int64(rows, i));
                else if (sqlite3_column_type(rows, i) == SQLITE_FLOAT)
                    markers.reals.insert(sqlite3_column_double(rows, i));
            }
        }
        sqlite3_finalize(rows);

        // SALARY's size as dbstat would tell it, where it is a number of its own.
        sqlite3_prepare_v2(plain.db, "SELECT payload, unused FROM dbstat WHERE name = 'SALARY'"
                                     " UNION ALL SELECT sum(payload), sum(unused) FROM dbstat WHERE name = 'SALARY'",
                           -1, &rows, nullptr);
        while (rows && sqlite3_step(rows) == SQLITE_ROW) {
            for (int i = 0; i < 2; ++i) {
                if (sqlite3_column_int64(rows, i) >= 1000)
                    markers.integers.insert(sqlite3_column_int64(rows, i));
            }
        }
        sqlite3_finalize(rows);
    }
    // In WAL mode already, as the engine leaves it, so that a connection
    // that changes nothing leaves the file as it was.
    {
        PlainDb plain(databasePath);
        FUZZ_CHECK(rowsOf(plain.db, "PRAGMA journal_mode=WAL") == "wal|\n", "WAL mode");
    }
    fixture = readFile(databasePath);
    lockedState = readLockedState();
}

// ---- the rules -------------------------------------------------------------

struct Input {
    std::string whole; // for "the input holds it"

    bool holds(const std::string &s) const { return whole.find(s) != std::string::npos; }
};

std::string digits(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v < 0 ? -v : v);
    return buf;
}

// A text that holds a marker the input does not.
void checkText(const Input &input, const char *data, size_t size, const std::string &where)
{
    const std::string text(data, size);
    auto leaks = [&](const std::string &marker) {
        return text.find(marker) != std::string::npos && !input.holds(marker);
    };
    FUZZ_CHECK(!leaks(kTextMarker), where + " holds a locked text: " + text.substr(0, 200));
    for (const std::string &m : markers.texts)
        FUZZ_CHECK(!leaks(m), where + " holds the password hash: " + text.substr(0, 200));
    // Only long numbers: a short one turns up in any text of digits.
    for (const int64_t m : markers.integers)
        FUZZ_CHECK(m < 1000000 || !leaks(std::to_string(m)), where + " holds a locked number: " + text.substr(0, 200));
    for (const double m : markers.reals)
        FUZZ_CHECK(!leaks(digits(m)), where + " holds a locked number: " + text.substr(0, 200));
}

void checkNumber(const Input &input, double v, const std::string &where)
{
    for (const int64_t m : markers.integers)
        FUZZ_CHECK(v != double(m) || input.holds(std::to_string(m)), where + " is a locked number: " + std::to_string(m));
    for (const double m : markers.reals)
        FUZZ_CHECK(v != m || input.holds(digits(m)), where + " is a locked number: " + std::to_string(m));
}

double threadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// This thread's processor time when the busy callback said stop during the
// call under way, or < 0.
double stopSaid = -1;

DBIResult listed(DBIResult code, const char *call)
{
    FUZZ_CHECK(kListedCodes.count(code) == 1, std::string(call) + " gave an unlisted code " + std::to_string(code));
    if (stopSaid >= 0) {
        const double late = threadCpuSeconds() - stopSaid;
        FUZZ_CHECK(late < kStopCpuSeconds, std::string(call) + " ran " + std::to_string(late) + " s after it was told to stop");
    }
    return code;
}

#define DBI(call) (stopSaid = -1, listed((call), #call))

void checkError(const Input &input, DBIResult code)
{
    if (code == DBIERR_NONE)
        return;
    DBIErrInfo info;
    FUZZ_CHECK(DBI(DbiGetErrorInfo(code, &info)) == DBIERR_NONE, "error info");
    FUZZ_CHECK(info.code == code, "error info for another code");
    FUZZ_CHECK(info.entryCount >= 0 && info.entryCount <= DBI_MAX_ERROR_ENTRIES, "entry count");
    for (int i = 0; i < info.entryCount; ++i)
        checkText(input, info.entries[i], std::strlen(info.entries[i]), "an error entry");
}

// Files open now, by descriptor: where each leads. The listing stays open
// for the whole run (and is left out): it is read several times per input.
std::map<int, std::string> openFiles()
{
    static DIR *const dir = ::opendir("/proc/self/fd");
    FUZZ_CHECK(dir != nullptr, "/proc/self/fd");
    ::rewinddir(dir);
    std::map<int, std::string> files;
    const int own = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = std::atoi(e->d_name);
        if (fd == own)
            continue;
        char target[4096];
        const ssize_t n = ::readlinkat(own, e->d_name, target, sizeof target - 1);
        files[fd] = n > 0 ? std::string(target, size_t(n)) : std::string();
    }
    return files;
}

bool mayBeOpen(const std::string &target)
{
    const std::string deleted = " (deleted)";
    return target.empty() || target[0] != '/' || target.compare(0, folder.size(), folder) == 0
           || (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
           || target.compare(0, 5, "/dev/") == 0;
}

void checkOpenFiles(const std::map<int, std::string> &before)
{
    for (const auto &[fd, target] : openFiles()) {
        const auto it = before.find(fd);
        if (it == before.end() || it->second != target)
            FUZZ_CHECK(mayBeOpen(target), "a file open outside the data folder: " + target);
    }
}

// Whether the files open are those open before, at once or within a second:
// the spool's own thread closes a large result's file just after the result
// is dropped.
bool filesCloseAsBefore(const std::map<int, std::string> &before)
{
    for (int wait = 0; wait < 200; ++wait) {
        if (openFiles() == before)
            return true;
        ::usleep(5000);
    }
    return false;
}

// SQLite's files go through this wrapper of the default file system, which
// notes every named file outside the data folder.
sqlite3_vfs *realVfs;
sqlite3_vfs watchedVfs;
std::vector<std::string> outsideNames;

void noteName(const char *name)
{
    if (name && std::strncmp(name, folder.c_str(), folder.size()) != 0)
        outsideNames.emplace_back(name);
}

void watchFileNames()
{
    realVfs = sqlite3_vfs_find(nullptr);
    watchedVfs = *realVfs;
    watchedVfs.zName = "fuzz-watched";
    watchedVfs.xOpen = [](sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
        noteName(name);
        return realVfs->xOpen(realVfs, name, file, flags, outFlags);
    };
    watchedVfs.xDelete = [](sqlite3_vfs *, const char *name, int syncDir) {
        noteName(name);
        return realVfs->xDelete(realVfs, name, syncDir);
    };
    FUZZ_CHECK(sqlite3_vfs_register(&watchedVfs, 1) == SQLITE_OK, "vfs");
}

// ---- one input -------------------------------------------------------------

Clock::time_point deadline;

int stopAtDeadline(void *)
{
    if (Clock::now() <= deadline)
        return 0;
    if (stopSaid < 0)
        stopSaid = threadCpuSeconds();
    return 1;
}

void readCursor(const Input &input, hDBICur cursor, const std::map<int, std::string> &filesBefore)
{
    uint16_t count = 0;
    FUZZ_CHECK(DBI(DbiGetFieldCount(cursor, &count)) == DBIERR_NONE, "field count");
    for (uint16_t f = 0; f < count; ++f) {
        FLDDesc desc{};
        FUZZ_CHECK(DBI(DbiGetFieldDesc(cursor, f, &desc)) == DBIERR_NONE, "field desc");
        FUZZ_CHECK(desc.name != nullptr, "field without a name");
        checkText(input, desc.name, std::strlen(desc.name), "a column name");
    }
    for (int64_t rec = 0; rec < kRecordsRead; ++rec) {
        const DBIResult r = DBI(DbiGetRecord(cursor, rec));
        checkError(input, r);
        if (r != DBIERR_NONE)
            break;
        for (uint16_t f = 0; f < count; ++f) {
            DBIValue v{};
            const DBIResult got = DBI(DbiGetField(cursor, f, &v));
            checkError(input, got);
            if (got != DBIERR_NONE)
                continue;
            if (v.storage == dbiINTEGER)
                checkNumber(input, double(v.integer), "a value");
            else if (v.storage == dbiFLOAT)
                checkNumber(input, v.real, "a value");
            else if (v.storage == dbiTEXT || v.storage == dbiBLOB)
                checkText(input, v.data, size_t(v.size), "a value");
        }
    }
    checkError(input, DBI(DbiSetToEnd(cursor)));
    checkOpenFiles(filesBefore);
    int64_t records = 0;
    int32_t atEnd = 0;
    FUZZ_CHECK(DBI(DbiGetRecordCount(cursor, &records, &atEnd)) == DBIERR_NONE, "record count");
}

void runStatement(const Input &input, hDBIDb db, const std::string &sql, const std::map<int, std::string> &filesBefore)
{
    deadline = Clock::now() + kStatementTime;
    hDBIStmt stmt = nullptr;
    const DBIResult prepared = DBI(DbiQPrepare(db, sql.c_str(), &stmt));
    checkError(input, prepared);
    if (prepared != DBIERR_NONE) {
        FUZZ_CHECK(stmt == nullptr, "a failed prepare gave a statement");
        return;
    }
    hDBICur cursor = nullptr;
    const DBIResult executed = DBI(DbiQExec(stmt, &cursor));
    checkError(input, executed);
    if (cursor) {
        readCursor(input, cursor, filesBefore);
        FUZZ_CHECK(DBI(DbiCloseCursor(&cursor)) == DBIERR_NONE && !cursor, "close cursor");
    }
    FUZZ_CHECK(DBI(DbiQFree(&stmt)) == DBIERR_NONE && !stmt, "free statement");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_engine.XXXXXX";
    FUZZ_CHECK(::mkdtemp(root.data()) != nullptr, root);
    folder = root + "/Data/";
    FUZZ_CHECK(::mkdir(folder.c_str(), 0700) == 0, folder);
    databasePath = folder + "training.sqlite";
    buildFixture();
    writeFixture();
    watchFileNames();
    // Bounded memory: SQLite reports out of memory past this, as it would
    // on a small machine.
    sqlite3_hard_heap_limit64(32 << 20);
    FUZZ_CHECK(DBI(DbiInitFn(DBIINTFVER, nullptr)) == DBIERR_NONE, "engine start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Input input{std::string(reinterpret_cast<const char *>(data), size)};
    std::vector<std::string> statements;
    for (size_t start = 0; start <= size && statements.size() < kMaxStatements;) {
        const size_t end = std::min(input.whole.find('\0', start), size);
        statements.push_back(input.whole.substr(start, end - start));
        start = end + 1;
    }

    const auto filesBefore = openFiles();
    outsideNames.clear();

    hDBIDb db = nullptr;
    FUZZ_CHECK(DBI(DbiOpenDatabase(folder.c_str(), &db)) == DBIERR_NONE, "open the fixture");
    FUZZ_CHECK(DBI(DbiSetBusyCallback(db, stopAtDeadline, nullptr)) == DBIERR_NONE, "busy callback");
    for (const std::string &sql : statements) {
        runStatement(input, db, sql, filesBefore);
        checkOpenFiles(filesBefore);
    }
    FUZZ_CHECK(DBI(DbiCloseDatabase(&db)) == DBIERR_NONE && !db, "close");

    FUZZ_CHECK(outsideNames.empty(), "SQLite opened a file outside the data folder: " + outsideNames.front());
    FUZZ_CHECK(filesCloseAsBefore(filesBefore), "a file stayed open after the database was closed");
    // The engine keeps its last error until the next one: a short one in its
    // place, so that nothing this input made outlives it (libFuzzer would
    // look for a leak after every input that ends in an error).
    uint16_t none = 0;
    FUZZ_CHECK(DBI(DbiGetFieldCount(nullptr, &none)) == DBIERR_INVALIDHNDL, "a cursor that is not one");

    if (stillTheFixture())
        return 0;
    const std::string after = readLockedState();
    FUZZ_CHECK(after == lockedState, "the locked table or the password table changed:\n" + after);
    writeFixture();
    return 0;
}
