// SQL script files: Windows-1251 text with CR LF line breaks, loaded into and
// saved from the query editor.
#pragma once

#include <QByteArray>
#include <QString>

class TMemo;

namespace workbench {

// Makes path's text the editor's whole text: it ends at the file's first zero
// byte; CR LF stays, a lone CR or LF becomes CR LF (LF CR is two breaks).
// When it already is the editor's text, the editor is not touched at all
// (caret, selection and scroll stay). Throws
// EFOpenError "Cannot open file <path>" (editor unchanged), EReadError and
// EInvalidOperation "Text exceeds memo capacity".
void loadScript(TMemo &memo, const QString &path);

// Saves the editor's text, CR LF breaks, nothing added at the end, by
// toolkit::writeFileSafely: a failure never leaves a damaged file. Throws
// EFCreateError "Cannot create file <path>" (also for a target without any
// write bit in its mode) and EWriteError "Stream write error"; the target is
// then as it was. A character without a Windows-1251 byte is never replaced:
// EEncodingError, and nothing is written.
void saveScript(const TMemo &memo, const QString &path);

} // namespace workbench
