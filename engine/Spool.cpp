#include "Spool.h"

#include "ErrorInfo.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace engine {

namespace {

// A block ends after this many records or bytes, whichever comes first: the
// index stays small and a block read back stays cheap.
constexpr int64_t blockRecords = 256;
constexpr uint64_t blockBytes = 256 * 1024;
constexpr size_t hugePage = 2 << 20;
// Records are sealed into chunks of about this size (less under a small
// limit); a block never spans two. With a block's worth of room to spare a
// chunk fills a huge page.
constexpr size_t chunkBytes = hugePage - blockBytes;
// A result up to this size (a quarter of a smaller limit) never touches the
// disk: about 10^5 short rows. Measured, 64 MB in memory made 10^6 rows
// slower than the file written by its own thread.
constexpr uint64_t memoryBytes = 8 << 20;
// Sealed chunks that may wait for the writer before the reader waits too.
constexpr size_t chunksInFlight = 8;
// The most bytes one field can take besides the data of a text or blob.
constexpr size_t fieldHead = 1 + 8;
// Room set aside for each field of a record before it is read: a text or
// blob up to this size asks for no more.
constexpr size_t fieldRoom = 64;

// A field is a tag and what it says follows: an integer in as few of 1, 2, 4
// or 8 bytes as hold it, a float's 8 bytes, or a 4-byte length and that many
// bytes of text (and a zero) or blob; a short text's tag is its length.
// Fixed widths, no varints: encoding a row costs little more than copying it,
// and it takes no more room than SQLite's own records.
enum Tag : unsigned char {
    tagNull,
    tagInt8, tagInt16, tagInt32, tagInt64,
    tagFloat,
    tagText, tagBlob,
    tagShortText = 16 // and up: a text of (tag - tagShortText) bytes
};
constexpr size_t shortText = UINT8_MAX - tagShortText;

char *putInteger(char *p, int64_t v)
{
    // All 8 bytes go in; the field keeps only as many as it needs.
    std::memcpy(p + 1, &v, sizeof v);
    if (v == static_cast<int8_t>(v)) {
        *p = static_cast<char>(tagInt8);
        return p + 2;
    }
    if (v == static_cast<int16_t>(v)) {
        *p = static_cast<char>(tagInt16);
        return p + 3;
    }
    if (v == static_cast<int32_t>(v)) {
        *p = static_cast<char>(tagInt32);
        return p + 5;
    }
    *p = static_cast<char>(tagInt64);
    return p + 9;
}

template <typename T>
T load(const char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The bytes of the text or blob field at p and how many.
const char *bytesOf(const char *p, size_t *size)
{
    const auto tag = static_cast<unsigned char>(*p);
    if (tag >= tagShortText) {
        *size = tag - tagShortText;
        return p + 1;
    }
    *size = load<uint32_t>(p + 1);
    return p + 1 + sizeof(uint32_t);
}

// Skips one encoded field.
const char *skipField(const char *p)
{
    // the size of a field by its tag, up to tagFloat
    static constexpr unsigned char fixedSize[] = {1, 2, 3, 5, 9, 9};
    const auto tag = static_cast<unsigned char>(*p);
    if (tag >= tagShortText)
        return p + 1 + (tag - tagShortText) + 1;
    if (tag < tagText)
        return p + fixedSize[tag];
    return p + 1 + sizeof(uint32_t) + load<uint32_t>(p + 1) + (tag == tagText ? 1 : 0);
}

// A value as SQLite's accessors hand it out.
struct Field {
    enum Kind : unsigned char { null, integer, real, text, blob } kind;
    int64_t number;       // an integer, or a float's bits
    const void *data;     // of a text or blob
    size_t size;
};

// Through the column's value rather than sqlite3_column_*, which look up the
// column and check the connection on every call: sound on a connection that
// one thread at a time uses.
inline Field fieldOf(sqlite3_value *value)
{
    Field f{};
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        f.kind = Field::integer;
        f.number = sqlite3_value_int64(value);
        break;
    case SQLITE_FLOAT: {
        f.kind = Field::real;
        const double v = sqlite3_value_double(value);
        std::memcpy(&f.number, &v, sizeof v);
        break;
    }
    case SQLITE_TEXT:
        f.kind = Field::text;
        f.data = sqlite3_value_text(value);
        f.size = static_cast<unsigned>(sqlite3_value_bytes(value));
        break;
    case SQLITE_BLOB:
        f.kind = Field::blob;
        f.data = sqlite3_value_blob(value);
        f.size = static_cast<unsigned>(sqlite3_value_bytes(value));
        break;
    default: f.kind = Field::null; break;
    }
    return f;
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

// Writes all of size bytes at offset; 0 or the error number.
int writeAll(int fd, const char *p, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? ENOSPC : errno;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

} // namespace

ByteBuffer::ByteBuffer(ByteBuffer &&other) noexcept
    : m_data(std::move(other.m_data)), m_size(other.m_size), m_capacity(other.m_capacity)
{
    other.m_size = other.m_capacity = 0;
}

ByteBuffer &ByteBuffer::operator=(ByteBuffer &&other) noexcept
{
    m_data = std::move(other.m_data);
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    other.m_size = other.m_capacity = 0;
    return *this;
}

void ByteBuffer::Free::operator()(char *p) const { std::free(p); }

void ByteBuffer::reserve(size_t capacity)
{
    if (capacity <= m_capacity)
        return;
    char *raw;
    if (capacity >= hugePage) {
        // Whole huge pages: filling fresh memory costs one fault per 2 MB, not per 4 KB.
        capacity = (capacity + hugePage - 1) / hugePage * hugePage;
        raw = static_cast<char *>(std::aligned_alloc(hugePage, capacity));
        if (raw)
            ::madvise(raw, capacity, MADV_HUGEPAGE);
    } else {
        raw = static_cast<char *>(std::malloc(capacity));
    }
    if (!raw)
        throw std::bad_alloc();
    std::unique_ptr<char, Free> data(raw);
    if (m_size)
        std::memcpy(data.get(), m_data.get(), m_size);
    m_data = std::move(data);
    m_capacity = capacity;
}

size_t ByteBuffer::needed(size_t extra) const
{
    size_t capacity = std::max<size_t>(m_capacity * 2, 4096);
    while (capacity < m_size + extra)
        capacity *= 2;
    return capacity;
}

char *ByteBuffer::grow(size_t extra)
{
    char *p = room(extra);
    m_size += extra;
    return p;
}

void ByteBuffer::release()
{
    m_data.reset();
    m_size = m_capacity = 0;
}

// Writes sealed chunks to the file in order, on a thread of its own, and
// closes the file when told to stop, so that dropping a large spool costs
// the reader nothing. Shared with that thread, which may outlive the spool.
class Spool::Writer {
public:
    explicit Writer(int fd) : fd(fd) {}

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || (!queue.empty() && error == 0); });
            if (stop)
                break;
            const Chunk *chunk = queue.front();
            busy = true;
            lock.unlock();
            const int e = writeAll(fd, chunk->bytes.data(), chunk->bytes.size(), chunk->offset);
            lock.lock();
            busy = false;
            if (!stop) {
                queue.pop_front();
                if (e)
                    error = e;
                else
                    writtenUpTo = chunk->offset + chunk->bytes.size();
            }
            written.notify_all();
        }
        lock.unlock();
        ::close(fd);
    }

    const int fd;
    std::mutex mutex;
    std::condition_variable wake;     // work or stop, for the thread
    std::condition_variable written;  // a chunk done, for the spool
    std::deque<const Chunk *> queue;  // chunks of the spool still to write
    uint64_t writtenUpTo = 0;
    int error = 0;                    // the first failure; nothing is written after it
    bool busy = false;                // a chunk is being written
    bool stop = false;
};

Spool::Spool(int columns, uint64_t limit)
    : m_columns(columns), m_limit(limit), m_memoryBytes(std::min(memoryBytes, limit / 4)),
      m_chunkBytes(static_cast<size_t>(std::min<uint64_t>(chunkBytes, m_memoryBytes / 4)))
{
    setCheckSize();
}

Spool::~Spool()
{
    if (!m_writer)
        return;
    std::unique_lock<std::mutex> lock(m_writer->mutex);
    m_writer->stop = true;
    m_writer->queue.clear();
    m_writer->wake.notify_one();
    // The chunk being written is ours until the thread lets go of it.
    m_writer->written.wait(lock, [this] { return !m_writer->busy; });
}

DBIResult Spool::append(sqlite3_stmt *stmt)
{
    if (m_count >= m_nextBlock || m_pending.size() >= m_nextBlockSize) {
        m_index.push_back({m_count, totalBytes()});
        m_nextBlock = m_count + blockRecords;
        m_nextBlockSize = m_pending.size() + blockBytes;
    }

    const size_t start = m_pending.size();
    const int columns = m_columns; // a local stays in a register across SQLite's calls
    char *p = m_pending.room(fieldRoom * static_cast<size_t>(columns));
    // Encodes one field; false when SQLite had no memory for its bytes.
    const auto put = [&](const Field &f, int i) {
        switch (f.kind) {
        case Field::integer: p = putInteger(p, f.number); break;
        case Field::real:
            *p = static_cast<char>(tagFloat);
            std::memcpy(p + 1, &f.number, sizeof f.number);
            p += 1 + sizeof f.number;
            break;
        case Field::text:
        case Field::blob: {
            const bool text = f.kind == Field::text;
            const size_t n = f.size;
            if (!f.data && n)
                return false;
            if (n + 1 + fieldHead > fieldRoom) {
                m_pending.resize(static_cast<size_t>(p - m_pending.data()));
                p = m_pending.room(n + 1 + fieldHead + fieldRoom * static_cast<size_t>(columns - i - 1));
            }
            if (text && n <= shortText) {
                *p++ = static_cast<char>(tagShortText + n);
            } else {
                p[0] = static_cast<char>(text ? tagText : tagBlob);
                const uint32_t n32 = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
                std::memcpy(p + 1, &n32, sizeof n32);
                p += 1 + sizeof n32;
            }
            if (n)
                std::memcpy(p, f.data, n);
            p += n;
            if (text)
                *p++ = '\0';
            break;
        }
        default: *p++ = static_cast<char>(tagNull); break;
        }
        return true;
    };
    bool ok = true;
    for (int i = 0; i < columns && ok; ++i)
        ok = put(fieldOf(sqlite3_column_value(stmt, i)), i);
    if (!ok) {
        dropLast(start);
        return fail(DBIERR_NOMEMORY);
    }
    m_pending.resize(static_cast<size_t>(p - m_pending.data()));
    if (m_pending.size() >= m_checkSize)
        return fillChunk(start);
    ++m_count;
    return DBIERR_NONE;
}

// The record that began at start has filled the chunk or passed the limit.
DBIResult Spool::fillChunk(size_t start)
{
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
    return m_pending.size() >= m_chunkBytes ? seal() : DBIERR_NONE;
}

// Where the chunk being filled is full or the limit passed.
void Spool::setCheckSize() { m_checkSize = std::min<uint64_t>(m_chunkBytes, m_limit - m_pendingOffset + 1); }

// Takes back the record being appended, which began at start.
void Spool::dropLast(size_t start)
{
    m_pending.resize(start);
    if (m_index.back().firstRecord == m_count)
        m_index.pop_back();
    m_nextBlock = m_count;
}

// Closes the chunk being filled and hands it to the writer once there is one.
DBIResult Spool::seal()
{
    m_chunks.push_back({m_pendingOffset, std::move(m_pending)});
    m_pendingOffset += m_chunks.back().bytes.size();
    if (!m_spare.empty()) {
        m_pending = std::move(m_spare.back());
        m_spare.pop_back();
        m_pending.clear();
    }
    m_pending.reserve(m_chunkBytes + blockBytes);
    m_nextBlock = m_count; // a block never spans two chunks
    m_nextBlockSize = 0;
    setCheckSize();

    if (!m_writer)
        return m_pendingOffset > m_memoryBytes ? startFile() : DBIERR_NONE;
    {
        std::lock_guard<std::mutex> lock(m_writer->mutex);
        m_writer->queue.push_back(&m_chunks.back());
    }
    m_writer->wake.notify_one();
    return settle(chunksInFlight);
}

DBIResult Spool::startFile()
{
    const int fd = openAnonymousFile();
    if (fd < 0)
        return fail(DBIERR_OSERROR, {}, {systemError("Cannot create a temporary file")});
    // Leave the file system at least half of what it has free.
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) == 0)
        m_limit = std::min<uint64_t>(m_limit, totalBytes() + uint64_t(fs.f_bavail) * fs.f_frsize / 2);
    setCheckSize();
    auto writer = std::make_shared<Writer>(fd);
    try {
        std::thread([writer] { writer->run(); }).detach();
    } catch (...) {
        ::close(fd);
        throw;
    }
    m_writer = std::move(writer);
    {
        std::lock_guard<std::mutex> lock(m_writer->mutex);
        for (const Chunk &chunk : m_chunks)
            m_writer->queue.push_back(&chunk);
    }
    m_writer->wake.notify_one();
    return settle(chunksInFlight);
}

// Waits until at most unwritten chunks are left to the writer and lets the
// written ones go; fails when the writer failed (what it could not write
// stays in memory, readable).
DBIResult Spool::settle(size_t unwritten)
{
    std::unique_lock<std::mutex> lock(m_writer->mutex);
    for (;;) {
        while (!m_chunks.empty()
               && m_chunks.front().offset + m_chunks.front().bytes.size() <= m_writer->writtenUpTo) {
            if (m_spare.size() < chunksInFlight)
                m_spare.push_back(std::move(m_chunks.front().bytes));
            m_chunks.pop_front();
        }
        if (m_writer->error) {
            errno = m_writer->error;
            return fail(DBIERR_OSERROR, {}, {systemError("Cannot write a temporary file")});
        }
        if (m_chunks.size() <= unwritten)
            return DBIERR_NONE;
        m_writer->written.wait(lock);
    }
}

void Spool::finish()
{
    if (m_writer)
        settle(0);
    m_spare.clear();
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
    char *p = m_cache.grow(size);
    if (start >= m_pendingOffset) {
        std::memcpy(p, m_pending.data() + (start - m_pendingOffset), size);
    } else if (!m_chunks.empty() && start >= m_chunks.front().offset) {
        const auto after = std::upper_bound(m_chunks.begin(), m_chunks.end(), start,
            [](uint64_t offset, const Chunk &c) { return offset < c.offset; });
        const Chunk &chunk = *(after - 1);
        std::memcpy(p, chunk.bytes.data() + (start - chunk.offset), size);
    } else {
        // Written, so no longer in memory.
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(m_writer->fd, p + done, size - done, static_cast<off_t>(start + done));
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
    const char *q = base;
    const char *stop = base + size;
    while (q < stop) {
        m_recordPos.push_back(static_cast<uint32_t>(q - base));
        for (int i = 0; i < m_columns; ++i)
            q = skipField(q);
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
    const auto tag = static_cast<unsigned char>(*p);
    size_t n;
    switch (tag) {
    case tagNull: v.storage = dbiNULL; break;
    case tagInt8: v.storage = dbiINTEGER; v.integer = load<int8_t>(p + 1); break;
    case tagInt16: v.storage = dbiINTEGER; v.integer = load<int16_t>(p + 1); break;
    case tagInt32: v.storage = dbiINTEGER; v.integer = load<int32_t>(p + 1); break;
    case tagInt64: v.storage = dbiINTEGER; v.integer = load<int64_t>(p + 1); break;
    case tagFloat: v.storage = dbiFLOAT; v.real = load<double>(p + 1); break;
    default: // a text or blob
        v.storage = tag == tagBlob ? dbiBLOB : dbiTEXT;
        v.data = bytesOf(p, &n);
        v.size = static_cast<int32_t>(n);
        break;
    }
    return v;
}

} // namespace engine
