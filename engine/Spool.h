// The records of a result already read from SQLite, kept in an anonymous
// temporary file so that an open result holds little memory however many
// records it has.
#pragma once

#include "dbi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3_stmt;

namespace engine {

// A growable byte buffer that does not zero what it grows into.
class ByteBuffer {
public:
    char *grow(size_t extra);  // room for extra more bytes; the caller fills them
    void shrink(size_t size) { m_size = size; }
    void clear() { m_size = 0; }
    const char *data() const { return m_data.get(); }
    char *mutableData() { return m_data.get(); }
    size_t capacity() const { return m_capacity; }
    size_t size() const { return m_size; }
    void release();            // gives the memory back

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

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

    // Makes record rec (< count()) the current one.
    DBIResult select(int64_t rec);
    // A field of the current record; its data stays valid until the next select.
    DBIValue field(int column) const;

private:
    struct BlockStart {
        int64_t firstRecord;
        uint64_t offset;
    };

    DBIResult flush();
    void dropLast(size_t start);
    DBIResult loadBlock(size_t block);
    uint64_t totalBytes() const { return m_flushed + m_pending.size(); }

    const int m_columns;
    uint64_t m_limit;
    int m_fd = -1;                      // created at the first flush
    int64_t m_count = 0;
    std::vector<BlockStart> m_index;    // where each block of records starts
    ByteBuffer m_pending;               // written records not yet in the file
    uint64_t m_flushed = 0;             // bytes in the file

    size_t m_cachedBlock = SIZE_MAX;
    ByteBuffer m_cache;                 // the raw bytes of the cached block
    std::vector<uint32_t> m_recordPos;  // record starts within m_cache
    std::vector<uint32_t> m_fieldPos;   // field starts of the current record
};

} // namespace engine
