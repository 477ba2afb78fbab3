// The query editor: plain text, unwrapped, both scroll bars, Enter breaks the
// line and Tab moves the focus. It holds any Unicode text but U+0000 (a zero
// byte ends a script file), and never more than its capacity, whatever path
// the text took (keys, paste, drop, input method, accessibility, the
// program): what it shows is exactly what is saved and run.
#pragma once

#include "ScriptEncoding.h"

#include <QPlainTextEdit>
#include <QString>

#include <functional>
#include <optional>

class QInputMethodEvent;
class QKeyEvent;
class QMimeData;
class QTextCursor;

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    // The capacity, far above any SQL script: the most characters text() may
    // hold, the longest line (characters without its break) and the most
    // lines; characters are UTF-16 units, so one beyond the BMP counts two.
    // The unwrapped layout lays a whole line out again at every change of it
    // and keeps a record for every line. Within these, a keystroke in a line
    // of the longest length takes 10 to 25 ms for Latin and Cyrillic text
    // (words of both included) and loading the fullest text under two
    // seconds; a line that changes script at every character is the slowest
    // (bench/EditorBench.cpp).
    static constexpr int capacity = 4 * 1024 * 1024;
    static constexpr int longestLine = 64 * 1024;
    static constexpr int mostLines = 128 * 1024;

    explicit TMemo(QWidget *parent = nullptr);

    // The whole text, lines joined by CR LF; ends in CR LF only when the
    // last line is empty.
    QString text() const;

    // Replaces the whole text, which then came from no file. CR LF, a lone
    // CR, a lone LF and the document's own separators each break a line;
    // U+0000 and halves of surrogate pairs are left out. When the result
    // would exceed the capacity, keeps the old text and throws
    // refuseText's error.
    void setText(const QString &text);

    // EInvalidOperation "Text exceeds memo capacity", with a second line
    // that names the limit the text hit.
    [[noreturn]] static void refuseText(const QString &limitHit);
    [[noreturn]] static void refuseTextOverCapacity();

    // The encoding of the file that the text was last loaded from or saved
    // to, so that a save writes it back the same way; none once the program
    // has set a text of its own.
    std::optional<toolkit::ScriptEncoding> fileEncoding() const { return m_fileEncoding; }
    void setFileEncoding(std::optional<toolkit::ScriptEncoding> encoding) { m_fileEncoding = encoding; }

    // Sounds when the editor refuses text; QApplication::beep unless replaced.
    void setBeep(std::function<void()> beep);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;
    void changeEvent(QEvent *e) override;

private:
    int length() const;
    QString fit(const QString &insert, int from, int to, bool &lost) const;
    bool admit(QString &insert, const QTextCursor &range) const;
    void noteChange(int from, int removed, int added);
    void enforceOnChange();
    void restoreWhileDisabled();
    void correct(QTextCursor &range, const QString &text);

    std::function<void()> m_beep;
    bool m_ownEdit = false; // text that is already fitted
    int m_changedFrom = -1; // range added by the change in progress
    int m_changedTo = -1;
    QString m_whileDisabled; // the text when the editor was disabled
    std::optional<toolkit::ScriptEncoding> m_fileEncoding;
};
