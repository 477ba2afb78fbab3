// SQL script files: Windows-1251 or UTF-8 text with CR LF line breaks, loaded
// into and saved from the query editor.
#pragma once

#include <QByteArray>
#include <QString>

class TMemo;

namespace workbench {

// Makes path's text the editor's whole text, decoded as toolkit::decodeScript
// decides, and the editor remembers that encoding: the text ends at the
// file's first zero byte; CR LF stays, a lone CR or LF becomes CR LF (LF CR
// is two breaks). When it already is the editor's text, the editor is not
// touched at all (caret, selection and scroll stay). Throws
// EFOpenError "Cannot open file <path>" (editor unchanged), EReadError and
// EInvalidOperation "Text exceeds memo capacity" (TMemo::refuseText).
void loadScript(TMemo &memo, const QString &path);

// Saves the editor's text, CR LF breaks, nothing added at the end, by
// toolkit::writeFileSafely: a failure never leaves a damaged file. Throws
// EFCreateError "Cannot create file <path>" (also for a target without any
// write bit in its mode) and EWriteError "Stream write error"; the target is
// then as it was. The text is written in the encoding the editor remembers;
// a text from no file, or one remembered as Windows-1251 that no longer fits
// it, as toolkit::encodingOfNewText chooses, which the editor then
// remembers. A character that cannot be encoded is never replaced:
// EEncodingError, and nothing is written.
void saveScript(TMemo &memo, const QString &path);

} // namespace workbench
