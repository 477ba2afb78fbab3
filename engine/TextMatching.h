// instr, replace, LIKE, GLOB and trim for a student's SQL, giving what
// SQLite's own give. SQLite 3.40's take time in proportion to the product
// of their arguments' lengths inside one call, where nothing asks whether
// the user wants to stop: instr and replace here search in linear time, and
// LIKE, GLOB and trim ask whether to stop as they go.
#pragma once

struct sqlite3;

namespace engine {

// Whether the statement in progress is to stop.
using StopQuestion = bool (*)(void *context);

// Puts these functions in place of the built-in ones on db. Returns an
// SQLite result code.
int registerTextMatching(sqlite3 *db, StopQuestion shouldStop, void *context);

} // namespace engine
