// Engine failures as the error box shows them.
#pragma once

#include "EngineLoader.h"
#include "Errors.h"

#include <QString>

namespace workbench {

// The description, then each entry, joined by CR LF, each text only once;
// "BDE error $xxxx" when there is no text at all.
QString engineErrorMessage(const DBIErrInfo &info);

// The error for a failed call, read from the engine right after it failed.
EDBEngineError engineError(const DbiApi &api, DBIResult code);

// Throws engineError(api, code) unless code is DBIERR_NONE.
void check(const DbiApi &api, DBIResult code);

} // namespace workbench
