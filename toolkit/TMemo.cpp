#include "TMemo.h"

#include "Errors.h"
#include "LineBreaks.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Every kind of line break (CR LF, CR, LF, and the document's own
// separators, which include the two characters it keeps for frames) becomes
// CR LF; U+0000 and halves of surrogate pairs are dropped. Returns whether
// anything was dropped.
bool toScriptText(const QString &in, QString &out)
{
    QString text = in;
    for (const QChar separator : {QChar(QChar::ParagraphSeparator), QChar(QChar::LineSeparator),
                                  QChar(u'\uFDD0'), QChar(u'\uFDD1')})
        text.replace(separator, kCrLf);
    // Breaks first: a dropped character between CR and LF must not join them.
    out = toolkit::withCrLfBreaks(text);
    const qsizetype before = out.size();
    qsizetype kept = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            out[kept++] = c;
            out[kept++] = out.at(++i);
        } else if (c.unicode() != 0 && !c.isSurrogate()) {
            out[kept++] = c;
        }
    }
    out.truncate(kept);
    return out.size() != before;
}

QString toDocumentText(QString scriptText)
{
    return scriptText.replace(kCrLf, QStringLiteral("\n"));
}

// Whether Qt's text controls would insert the key's text (their own rule:
// printable text, format characters, private use and Tab; nothing for Ctrl).
bool insertsText(const QKeyEvent *e)
{
    const QString t = e->text();
    if (t.isEmpty())
        return false;
    const QChar c = t.at(0);
    if (c.category() == QChar::Other_Format)
        return true;
    const auto mods = e->modifiers();
    if (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    return c.isPrint() || c.category() == QChar::Other_PrivateUse || c.isHighSurrogate() || c == u'\t';
}

// Where an insertion lands: the characters before it on its first line and
// after it on its last, the lines of the text without its breaks, and how
// many characters it may bring.
struct Room {
    int head = 0;
    int tail = 0;
    int lines = 1;
    int chars = TMemo::capacity;
};

// How much of script (breaks as CR LF) fits the room: the longest start of it
// with which every line, the number of lines and the length stay within the
// capacity, never ending inside a CR LF. -1 when there is none: the lines
// before and after the insertion would join into one too long.
qsizetype fittingLength(const QString &script, const Room &room)
{
    qsizetype fits = room.head + room.tail <= TMemo::longestLine ? 0 : -1;
    int column = room.head;
    int lines = room.lines;
    for (qsizetype i = 0; i < script.size();) {
        if (script.at(i) == u'\r') {
            if (i + 2 > room.chars || lines >= TMemo::mostLines)
                break;
            ++lines;
            column = 0;
            i += 2; // with the LF
            fits = i;
        } else {
            // A surrogate pair is never split.
            const int n = script.at(i).isHighSurrogate() && i + 1 < script.size() ? 2 : 1;
            if (i + n > room.chars || column + n > TMemo::longestLine)
                break;
            column += n;
            i += n;
            if (column + room.tail <= TMemo::longestLine)
                fits = i;
        }
    }
    return fits;
}

// Which limit a script text past the capacity hits first: its length, its
// number of lines, or its first line that is too long.
QString limitHit(const QString &script)
{
    if (script.size() > TMemo::capacity)
        return QStringLiteral("The text has more than %1 characters").arg(TMemo::capacity);
    if (script.count(kCrLf) >= TMemo::mostLines)
        return QStringLiteral("The text has more than %1 lines").arg(TMemo::mostLines);
    qsizetype start = 0;
    for (int line = 1;; ++line) {
        const qsizetype end = script.indexOf(kCrLf, start);
        const qsizetype length = (end < 0 ? script.size() : end) - start;
        if (length > TMemo::longestLine)
            return QStringLiteral("Line %1 has %2 characters; a line may have at most %3")
                .arg(line)
                .arg(length)
                .arg(TMemo::longestLine);
        if (end < 0)
            return QString();
        start = end + 2;
    }
}

// Latin and Cyrillic need no shaping: laid out without it, a long line takes
// half the time.
QFont unshaped(QFont font)
{
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    return font;
}

} // namespace

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent), m_beep([] { QApplication::beep(); })
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    setFont(unshaped(font()));
    // The document tells what changed before it has finished the change, and
    // afterwards that something did: the rules are applied once it is done.
    connect(document(), &QTextDocument::contentsChange, this, &TMemo::noteChange);
    connect(document(), &QTextDocument::contentsChanged, this, &TMemo::enforceOnChange);
}

QString TMemo::text() const
{
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, kCrLf);
    raw.replace(QChar::LineSeparator, kCrLf);
    return raw;
}

void TMemo::setText(const QString &text)
{
    QString script;
    toScriptText(text, script);
    if (fittingLength(script, Room()) != script.size())
        refuseText(limitHit(script));
    const QScopedValueRollback<bool> own(m_ownEdit, true);
    setPlainText(toDocumentText(script));
    m_fileEncoding.reset();
}

void TMemo::refuseText(const QString &limitHit)
{
    throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity\n") + limitHit);
}

void TMemo::refuseTextOverCapacity()
{
    refuseText(QStringLiteral("The text has more than %1 characters").arg(capacity));
}

void TMemo::setBeep(std::function<void()> beep)
{
    m_beep = std::move(beep);
}

// Length of text() without building it: each block boundary is two characters.
int TMemo::length() const
{
    const QTextDocument *doc = document();
    return doc->characterCount() - 1 + doc->blockCount() - 1;
}

// What the editor takes of insert in place of the document's characters
// from..to: breaks made CR LF, U+0000 and broken surrogate pairs dropped, then as
// much as still fits (a CR LF is never split). Where the lines around it
// would join into one too long, a line break stays between them. A disabled
// editor takes no characters. Returns it with the document's breaks; lost
// tells whether anything was left out or added.
QString TMemo::fit(const QString &insert, int from, int to, bool &lost) const
{
    QString script;
    lost = toScriptText(insert, script);

    QTextDocument *doc = document();
    QTextCursor replaced(doc);
    replaced.setPosition(from);
    replaced.setPosition(to, QTextCursor::KeepAnchor);
    const QString text = replaced.selectedText();
    const int breaks = int(text.count(QChar::ParagraphSeparator));
    const QTextBlock last = doc->findBlock(to);
    Room room;
    room.head = from - doc->findBlock(from).position();
    room.tail = last.position() + last.length() - 1 - to;
    room.lines = doc->blockCount() - breaks;
    room.chars = isEnabled() ? capacity - (length() - int(text.size()) - breaks) : 0;

    QString fitted;
    const qsizetype n = fittingLength(script, room);
    if (n >= 0) {
        fitted = script.left(n);
    } else {
        // What fits on the first line, then the break that keeps the last apart.
        Room broken = room;
        broken.tail = 0;
        broken.lines += 1;
        broken.chars -= 2;
        fitted = script.left(std::max<qsizetype>(fittingLength(script, broken), 0)) + kCrLf;
    }
    lost = lost || fitted != script;
    return toDocumentText(fitted);
}

// For the ways in that can be checked before the change: makes insert fit
// in place of range, beeping when anything is lost. Returns whether there
// is anything to insert.
bool TMemo::admit(QString &insert, const QTextCursor &range) const
{
    bool lost = false;
    insert = fit(insert, range.selectionStart(), range.selectionEnd(), lost);
    if (lost && m_beep)
        m_beep();
    return !insert.isEmpty();
}

void TMemo::noteChange(int from, int, int added)
{
    if (m_ownEdit)
        return;
    const int to = from + added;
    m_changedFrom = m_changedFrom < 0 ? from : std::min(m_changedFrom, from);
    m_changedTo = std::max(m_changedTo, to);
}

// Every other way in (an accessibility insert, replace or delete, a program's
// own cursor, a deletion that joins lines) reaches only the document: what
// it added is fitted afterwards, where it left the lines around it.
void TMemo::enforceOnChange()
{
    if (!isEnabled()) {
        restoreWhileDisabled();
        return;
    }
    if (m_ownEdit || m_changedFrom < 0)
        return;
    QTextDocument *doc = document();
    const int end = doc->characterCount() - 1;
    int from = std::min(m_changedFrom, end);
    int to = std::min(m_changedTo, end);
    m_changedFrom = m_changedTo = -1;
    // A change that ended between the halves of a surrogate pair left one
    // of them alone: it goes with the change.
    if (from > 0 && doc->characterAt(from - 1).isHighSurrogate() && !doc->characterAt(from).isLowSurrogate())
        --from;
    if (to < end && doc->characterAt(to).isLowSurrogate() && !doc->characterAt(to - 1).isHighSurrogate())
        ++to;
    QTextCursor added(doc);
    added.setPosition(from);
    added.setPosition(to, QTextCursor::KeepAnchor);

    const QString inserted = added.selectedText();
    bool lost = false;
    const QString fitted = fit(inserted, added.selectionStart(), added.selectionEnd(), lost);
    if (!lost && fitted.size() == inserted.size() && !inserted.contains(QChar::LineSeparator))
        return;
    if (lost && m_beep)
        m_beep();
    correct(added, fitted);
}

// Puts text in place of range as the editor's own correction. It cannot be
// joined to the change it corrects in the undo history, and undoing it
// alone would bring the refused change back: the history ends here.
void TMemo::correct(QTextCursor &range, const QString &text)
{
    const QScopedValueRollback<bool> own(m_ownEdit, true);
    QTextDocument *doc = document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    range.insertText(text);
    doc->setUndoRedoEnabled(undo);
}

// A disabled editor takes no change but the program's own: whatever else
// reached the document (an accessibility delete or replace) is put back.
void TMemo::restoreWhileDisabled()
{
    m_changedFrom = m_changedTo = -1;
    QTextDocument *doc = document();
    const QString now = doc->toRawText();
    if (m_ownEdit) {
        m_whileDisabled = now;
        return;
    }
    const QString &before = m_whileDisabled;
    const qsizetype shorter = std::min(now.size(), before.size());
    qsizetype head = 0;
    while (head < shorter && now[head] == before[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && now[now.size() - 1 - tail] == before[before.size() - 1 - tail])
        ++tail;
    if (head == now.size() && head == before.size())
        return;
    QTextCursor changed(doc);
    changed.setPosition(int(head));
    changed.setPosition(int(now.size() - tail), QTextCursor::KeepAnchor);
    correct(changed, before.mid(head, before.size() - head - tail));
}

void TMemo::changeEvent(QEvent *e)
{
    // A font set from outside (the form, the application) comes without the
    // strategy: it is set again, which brings the change back here.
    if (e->type() == QEvent::FontChange && font() != unshaped(font())) {
        setFont(unshaped(font()));
        return;
    }
    QPlainTextEdit::changeEvent(e);
    if (e->type() == QEvent::EnabledChange)
        m_whileDisabled = isEnabled() ? QString() : document()->toRawText();
}

void TMemo::keyPressEvent(QKeyEvent *e)
{
    const bool lineBreak = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (lineBreak || insertsText(e)) {
        QString insert = lineBreak ? QStringLiteral("\n") : e->text();
        const QString wanted = insert;
        if (!admit(insert, textCursor()) || insert != toDocumentText(wanted)) {
            e->accept();
            return;
        }
    }
    const bool backspace = e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier);
    if (backspace || e->matches(QKeySequence::Delete)) {
        // Checked before, so that a join refused keeps the undo history:
        // nothing to insert in its place means it may go.
        QTextCursor removed = textCursor();
        if (!removed.hasSelection())
            removed.movePosition(backspace ? QTextCursor::PreviousCharacter : QTextCursor::NextCharacter,
                                 QTextCursor::KeepAnchor);
        QString nothing;
        if (admit(nothing, removed)) {
            e->accept();
            return;
        }
    }
    if (e->matches(QKeySequence::InsertLineSeparator)) {
        // Shift+Enter would put a soft break inside the line; the script
        // file knows only one kind of break.
        QKeyEvent plain(e->type(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QPlainTextEdit::keyPressEvent(&plain);
        e->setAccepted(plain.isAccepted());
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TMemo::inputMethodEvent(QInputMethodEvent *e)
{
    QString commit = e->commitString();
    if (commit.isEmpty()) {
        QPlainTextEdit::inputMethodEvent(e);
        return;
    }
    if (!admit(commit, textCursor()))
        commit.clear();
    QInputMethodEvent filtered(e->preeditString(), e->attributes());
    filtered.setCommitString(commit, e->replacementStart(), e->replacementLength());
    QPlainTextEdit::inputMethodEvent(&filtered);
    e->setAccepted(filtered.isAccepted());
}

void TMemo::insertFromMimeData(const QMimeData *source)
{
    if (!source->hasText())
        return;
    QString insert = source->text();
    if (!admit(insert, textCursor()))
        return;
    // As plain text: the base class would first build a document of it,
    // which makes a large paste three times as slow.
    insertPlainText(insert);
    ensureCursorVisible();
}
