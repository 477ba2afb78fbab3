// Engine failures as the error box shows them.
#pragma once

#include "EngineLoader.h"
#include "Errors.h"

#include <QString>

namespace workbench {

// The description, then each entry, joined by CR LF, each text only once;
// "BDE error $xxxx" when there is no text at all.
QString engineErrorMessage(const DBIErrInfo &info);

// The engine's account of a failed call, read right after it failed.
DBIErrInfo errorInfo(const DbiApi &api, DBIResult code);

// The error for a failed call, read from the engine right after it failed.
EDBEngineError engineError(const DbiApi &api, DBIResult code);

// The table that an account of DBIERR_NEEDPASSWORD names in its entry
// "Table: NAME"; empty when no entry names one.
QString lockedTable(const DBIErrInfo &info);

// Throws engineError(api, code) unless code is DBIERR_NONE.
void check(const DbiApi &api, DBIResult code);

} // namespace workbench
