#include "Spool.h"

#include "ErrorInfo.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <string>
#include <unistd.h>

namespace engine {

namespace {

// A block ends after this many records or bytes, whichever comes first: the
// index stays small and a block read back stays cheap.
constexpr int64_t blockRecords = 256;
constexpr uint64_t blockBytes = 256 * 1024;
// Written records are collected up to this size before they go to the file.
constexpr size_t flushBytes = 1024 * 1024;

enum Tag : unsigned char { tagNull, tagInteger, tagFloat, tagText, tagBlob };

char *putVarint(char *p, uint64_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

const char *getVarint(const char *p, uint64_t *v)
{
    uint64_t result = 0;
    int shift = 0;
    unsigned char c;
    do {
        c = static_cast<unsigned char>(*p++);
        result |= uint64_t(c & 0x7F) << shift;
        shift += 7;
    } while (c & 0x80);
    *v = result;
    return p;
}

// Skips one encoded field.
const char *skipField(const char *p)
{
    uint64_t n;
    switch (static_cast<unsigned char>(*p++)) {
    case tagInteger: return getVarint(p, &n);
    case tagFloat: return p + sizeof(double);
    case tagText:
    case tagBlob: p = getVarint(p, &n); return p + n + 1;
    default: return p;
    }
}

std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

const char *temporaryFolder()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

int openAnonymousFile()
{
    const char *dir = temporaryFolder();
#ifdef O_TMPFILE
    int fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // Without O_TMPFILE: a named file, unlinked at once.
    std::string name = std::string(dir) + "/sqltrainer-XXXXXX";
    fd = ::mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

} // namespace

char *ByteBuffer::grow(size_t extra)
{
    if (m_size + extra > m_capacity) {
        size_t capacity = std::max<size_t>(m_capacity * 2, 4096);
        while (capacity < m_size + extra)
            capacity *= 2;
        std::unique_ptr<char[]> data(new char[capacity]);
        if (m_size)
            std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }
    char *p = m_data.get() + m_size;
    m_size += extra;
    return p;
}

void ByteBuffer::release()
{
    m_data.reset();
    m_size = m_capacity = 0;
}

Spool::Spool(int columns, uint64_t limit) : m_columns(columns), m_limit(limit) {}

Spool::~Spool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

DBIResult Spool::append(sqlite3_stmt *stmt)
{
    if (m_index.empty()
        || m_count - m_index.back().firstRecord >= blockRecords
        || totalBytes() - m_index.back().offset >= blockBytes)
        m_index.push_back({m_count, totalBytes()});

    const size_t start = m_pending.size();
    for (int i = 0; i < m_columns; ++i) {
        // The column's value as SQLite holds it. Reading it through the value
        // skips the per-call checks of sqlite3_column_*, which cost as much
        // as the rest of the spooling; it is sound on a connection that only
        // one thread uses (opened without a mutex).
        sqlite3_value *value = sqlite3_column_value(stmt, i);
        switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: {
            const int64_t v = sqlite3_value_int64(value);
            // zigzag, so that small negative numbers stay short
            const uint64_t z = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
            char *p = m_pending.grow(11);
            *p = static_cast<char>(tagInteger);
            m_pending.shrink(static_cast<size_t>(putVarint(p + 1, z) - m_pending.data()));
            break;
        }
        case SQLITE_FLOAT: {
            const double v = sqlite3_value_double(value);
            char *p = m_pending.grow(1 + sizeof v);
            *p = static_cast<char>(tagFloat);
            std::memcpy(p + 1, &v, sizeof v);
            break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const bool isText = sqlite3_value_type(value) == SQLITE_TEXT;
            const void *data = isText ? static_cast<const void *>(sqlite3_value_text(value))
                                      : sqlite3_value_blob(value);
            const size_t n = static_cast<size_t>(sqlite3_value_bytes(value));
            if (!data && n)
                return fail(DBIERR_NOMEMORY);
            char *p = m_pending.grow(1 + 10 + n + 1);
            *p = static_cast<char>(isText ? tagText : tagBlob);
            p = putVarint(p + 1, n);
            if (n)
                std::memcpy(p, data, n);
            p[n] = '\0';
            m_pending.shrink(static_cast<size_t>(p + n + 1 - m_pending.data()));
            break;
        }
        default: *m_pending.grow(1) = static_cast<char>(tagNull); break;
        }
    }
    if (m_pending.size() - start > UINT32_MAX / 2) {
        dropLast(start);
        return fail(DBIERR_NOMEMORY, {}, {"A record is too large"});
    }
    if (totalBytes() > m_limit) {
        dropLast(start);
        return fail(DBIERR_SPOOLFULL, {}, {"A result may take up to " + std::to_string(m_limit >> 20)
                                           + " MB in " + temporaryFolder()});
    }
    ++m_count;
    if (m_pending.size() >= flushBytes)
        return flush();
    return DBIERR_NONE;
}

// Takes back the record being appended, which began at start.
void Spool::dropLast(size_t start)
{
    m_pending.shrink(start);
    if (m_index.back().firstRecord == m_count)
        m_index.pop_back();
}

DBIResult Spool::flush()
{
    if (m_pending.size() == 0)
        return DBIERR_NONE;
    if (m_fd < 0) {
        m_fd = openAnonymousFile();
        if (m_fd < 0)
            return fail(DBIERR_OSERROR, {}, {systemError("Cannot create a temporary file")});
        // Leave the file system at least half of what it has free.
        struct statvfs fs {};
        if (::fstatvfs(m_fd, &fs) == 0)
            m_limit = std::min<uint64_t>(m_limit, totalBytes() + uint64_t(fs.f_bavail) * fs.f_frsize / 2);
    }
    const char *p = m_pending.data();
    size_t left = m_pending.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(m_fd, p, left, static_cast<off_t>(m_flushed));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            const std::string why = systemError("Cannot write a temporary file");
            // Keep what is not yet written at the front, so that a retry resumes there.
            std::memmove(m_pending.mutableData(), p, left);
            m_pending.shrink(left);
            return fail(DBIERR_OSERROR, {}, {why});
        }
        p += n;
        left -= static_cast<size_t>(n);
        m_flushed += static_cast<uint64_t>(n);
    }
    m_pending.clear();
    if (m_pending.capacity() > 4 * flushBytes)
        m_pending.release(); // after a huge record
    return DBIERR_NONE;
}

DBIResult Spool::loadBlock(size_t block)
{
    const uint64_t start = m_index[block].offset;
    const uint64_t end = block + 1 < m_index.size() ? m_index[block + 1].offset : totalBytes();
    const size_t size = static_cast<size_t>(end - start);

    m_cachedBlock = SIZE_MAX;
    if (m_cache.capacity() > 4 * blockBytes && size <= blockBytes)
        m_cache.release(); // after a huge record
    m_cache.clear();
    if (start >= m_flushed) {
        std::memcpy(m_cache.grow(size), m_pending.data() + (start - m_flushed), size);
    } else {
        if (end > m_flushed) {
            const DBIResult r = flush();
            if (r != DBIERR_NONE)
                return r;
        }
        char *p = m_cache.grow(size);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(m_fd, p + done, size - done, static_cast<off_t>(start + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                return fail(DBIERR_OSERROR, {}, {systemError("Cannot read a temporary file")});
            }
            done += static_cast<size_t>(n);
        }
    }

    m_recordPos.clear();
    const char *base = m_cache.data();
    const char *p = base;
    const char *stop = base + size;
    while (p < stop) {
        m_recordPos.push_back(static_cast<uint32_t>(p - base));
        for (int i = 0; i < m_columns; ++i)
            p = skipField(p);
    }
    m_cachedBlock = block;
    return DBIERR_NONE;
}

DBIResult Spool::select(int64_t rec)
{
    const auto after = std::upper_bound(m_index.begin(), m_index.end(), rec,
        [](int64_t r, const BlockStart &b) { return r < b.firstRecord; });
    const size_t block = static_cast<size_t>(after - m_index.begin()) - 1;
    const int64_t first = m_index[block].firstRecord;
    // The last block may have grown since it was cached.
    if (block != m_cachedBlock || rec - first >= static_cast<int64_t>(m_recordPos.size())) {
        const DBIResult r = loadBlock(block);
        if (r != DBIERR_NONE)
            return r;
    }
    const char *p = m_cache.data() + m_recordPos[static_cast<size_t>(rec - first)];
    m_fieldPos.resize(static_cast<size_t>(m_columns));
    for (int i = 0; i < m_columns; ++i) {
        m_fieldPos[static_cast<size_t>(i)] = static_cast<uint32_t>(p - m_cache.data());
        p = skipField(p);
    }
    return DBIERR_NONE;
}

DBIValue Spool::field(int column) const
{
    DBIValue v{};
    const char *p = m_cache.data() + m_fieldPos[static_cast<size_t>(column)];
    uint64_t n;
    switch (static_cast<unsigned char>(*p++)) {
    case tagInteger:
        getVarint(p, &n);
        v.storage = dbiINTEGER;
        v.integer = static_cast<int64_t>(n >> 1) ^ -static_cast<int64_t>(n & 1);
        break;
    case tagFloat:
        v.storage = dbiFLOAT;
        std::memcpy(&v.real, p, sizeof v.real);
        break;
    case tagText:
    case tagBlob:
        v.storage = p[-1] == tagText ? dbiTEXT : dbiBLOB;
        p = getVarint(p, &n);
        v.data = p;
        v.size = static_cast<int32_t>(n);
        break;
    default: v.storage = dbiNULL; break;
    }
    return v;
}

} // namespace engine
