// The records of a result already read from SQLite, kept so that any of
// them can be read again while the result holds little memory however many
// records it has.
#pragma once

#include "dbi.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct sqlite3_stmt;

namespace engine {

// A growable byte buffer that does not zero what it grows into.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer &&other) noexcept;
    ByteBuffer &operator=(ByteBuffer &&other) noexcept;

    char *grow(size_t extra);  // room for extra more bytes; the caller fills them
    // Where room for extra more bytes begins; resize() to the end of what is filled.
    char *room(size_t extra)
    {
        if (m_capacity - m_size < extra)
            reserve(needed(extra));
        return m_data.get() + m_size;
    }
    void resize(size_t size) { m_size = size; }  // within the capacity
    void clear() { m_size = 0; }
    const char *data() const { return m_data.get(); }
    size_t capacity() const { return m_capacity; }
    size_t size() const { return m_size; }
    void release();            // gives the memory back
    void reserve(size_t capacity);

private:
    size_t needed(size_t extra) const;
    struct Free {
        void operator()(char *p) const;
    };
    std::unique_ptr<char, Free> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Records are appended in chunks of whole records. The first few tens of
// MB stay in memory; past that every chunk goes to a file, written by a
// thread of the spool's own while the caller reads on, and leaves memory
// once written.
class Spool {
public:
    static constexpr uint64_t defaultLimit = uint64_t(2) << 30;

    // limit: the most bytes the records may take (see DbiSetSpoolLimit).
    Spool(int columns, uint64_t limit);
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    // Appends the row stmt stands on.
    DBIResult append(sqlite3_stmt *stmt);
    int64_t count() const { return m_count; }
    // No more records will come: gives back the memory of what is written.
    void finish();

    // Makes record rec (< count()) the current one.
    DBIResult select(int64_t rec);
    // A field of the current record; its data stays valid until the next select.
    DBIValue field(int column) const;

private:
    struct BlockStart {
        int64_t firstRecord;
        uint64_t offset;
    };
    struct Chunk {
        uint64_t offset;
        ByteBuffer bytes;
    };
    class Writer;

    DBIResult fillChunk(size_t start);
    void setCheckSize();
    DBIResult seal();
    DBIResult startFile();
    DBIResult settle(size_t unwritten);
    DBIResult loadBlock(size_t block);
    void dropLast(size_t start);
    uint64_t totalBytes() const { return m_pendingOffset + m_pending.size(); }

    const int m_columns;
    uint64_t m_limit;
    const uint64_t m_memoryBytes;       // kept in memory before a file is made
    const size_t m_chunkBytes;
    int64_t m_count = 0;
    std::vector<BlockStart> m_index;    // where each block of records starts
    int64_t m_nextBlock = 0;            // the record, or the size of m_pending,
    size_t m_nextBlockSize = 0;         // ... from which the next block begins
    uint64_t m_checkSize = 0;           // m_pending's size from which a record needs fillChunk()

    ByteBuffer m_pending;               // the chunk being filled
    uint64_t m_pendingOffset = 0;       // where it starts
    std::deque<Chunk> m_chunks;         // earlier chunks still in memory, in order
    std::vector<ByteBuffer> m_spare;    // buffers of written chunks, for reuse
    std::shared_ptr<Writer> m_writer;   // once the records go to a file

    size_t m_cachedBlock = SIZE_MAX;
    ByteBuffer m_cache;                 // the raw bytes of the cached block
    std::vector<uint32_t> m_recordPos;  // record starts within m_cache
    std::vector<uint32_t> m_fieldPos;   // field starts of the current record
};

} // namespace engine
