#include "TMemo.h"

#include "Cp1251.h"
#include "Errors.h"
#include "LineBreaks.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Every kind of line break (CR LF, CR, LF, and the document's own
// separators) becomes CR LF; characters without a byte are dropped.
// Returns whether anything was dropped.
bool toScriptText(const QString &in, QString &out)
{
    QString text = in;
    text.replace(QChar::ParagraphSeparator, kCrLf).replace(QChar::LineSeparator, kCrLf);
    // Breaks first: a dropped character between CR and LF must not join them.
    out = toolkit::withCrLfBreaks(text);
    const qsizetype before = out.size();
    out.removeIf([](QChar c) { return !cp1251::canEncode(c); });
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

} // namespace

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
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
    if (script.size() > capacity)
        throw EInvalidOperation(QStringLiteral("Text exceeds memo capacity"));
    setPlainText(toDocumentText(script));
}

// Length of text() without building it: each block boundary is two characters.
int TMemo::length() const
{
    const QTextDocument *doc = document();
    return doc->characterCount() - 1 + doc->blockCount() - 1;
}

// Makes insert fit the editor: drops what 1251 cannot hold and refuses all
// of it when the text would outgrow capacity. Beeps when anything is lost.
bool TMemo::admit(QString &insert) const
{
    QString script;
    const bool dropped = toScriptText(insert, script);
    QString selected;
    toScriptText(textCursor().selectedText(), selected);
    if (length() - selected.size() + script.size() > capacity) {
        QApplication::beep();
        return false;
    }
    if (dropped)
        QApplication::beep();
    insert = toDocumentText(script);
    return !insert.isEmpty();
}

void TMemo::keyPressEvent(QKeyEvent *e)
{
    const bool lineBreak = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (lineBreak || insertsText(e)) {
        QString insert = lineBreak ? QStringLiteral("\n") : e->text();
        const QString wanted = insert;
        if (!admit(insert) || insert != toDocumentText(wanted)) {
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
    if (!admit(commit))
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
    if (!admit(insert))
        return;
    QMimeData plain;
    plain.setText(insert);
    QPlainTextEdit::insertFromMimeData(&plain);
}
