// Which file the folder database is: the data folder's own database when the
// user can write it, else the user's working copy of it.
#pragma once

#include "dbi.h"

#include <string>

namespace engine {

// Sets path to the file to open read-write for the data folder's database
// folderDatabase: folderDatabase itself when the user can write it and its
// folder (or when it does not exist: opening it reports that), otherwise the
// user's working copy under $XDG_DATA_HOME/sqltrainer/ (~/.local/share when
// unset), one per data folder, made from folderDatabase the first time and
// made afresh when folderDatabase's content has changed (a file put in
// place with the same bytes keeps the copy). Made afresh, the copy as it was
// is kept beside it under a name of its own, and that is noted for
// takeRenewalNotice. folderDatabase is only ever read. Returns DBIERR_NONE,
// or DBIERR_DBOPEN with the error recorded: the engine's own for a database
// that cannot be read, one naming the working copy's folder when the copy
// cannot be made or kept.
DBIResult writableDatabase(const std::string &folderDatabase, std::string &path);

// Fills info with the notice that the working copy copy was made afresh and
// where the copy before is kept, once, whichever program asks first; with no
// notice (DBIERR_NONE) when there is nothing the user has not been told.
void takeRenewalNotice(const std::string &copy, DBIErrInfo *info);

// Sets userFolder to the user's own folder for the data folder of
// folderDatabase, where its working copy is kept, and makes it when missing:
// $XDG_DATA_HOME/sqltrainer/ and a hash of the data folder's real path.
// DBIERR_DBOPEN with the error recorded when it cannot be made.
DBIResult userFolder(const std::string &folderDatabase, std::string &userFolder);

// Whether the user may write path: access() allows it and its mode has a
// write bit (root passes access() for any file; the mode still tells).
bool userCanWrite(const std::string &path);

} // namespace engine
