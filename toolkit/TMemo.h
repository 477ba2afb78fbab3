// The query editor: plain text, unwrapped, both scroll bars, Enter breaks the
// line and Tab moves the focus. It holds only characters that Windows-1251
// can store, and never more than capacity, whatever path the text took
// (keys, paste, drop, input method, accessibility, the program): what it
// shows is exactly what is saved and run.
#pragma once

#include <QPlainTextEdit>
#include <QString>

class QInputMethodEvent;
class QKeyEvent;
class QMimeData;

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    // Most characters text() may hold (= bytes of the saved file). Far above
    // any SQL script, and low enough that the unwrapped layout stays quick.
    static constexpr int capacity = 4 * 1024 * 1024;

    explicit TMemo(QWidget *parent = nullptr);

    // The whole text, lines joined by CR LF; ends in CR LF only when the
    // last line is empty.
    QString text() const;

    // Replaces the whole text. CR LF, a lone CR or a lone LF each break a
    // line; characters Windows-1251 cannot hold are left out. Throws
    // EInvalidOperation "Text exceeds memo capacity" and keeps the old text
    // when the result would be longer than capacity.
    void setText(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;
    void changeEvent(QEvent *e) override;

private:
    int length() const;
    QString fit(const QString &insert, int replaced, bool &lost) const;
    bool admit(QString &insert) const;
    void noteChange(int from, int removed, int added);
    void enforceOnChange();
    void restoreWhileDisabled();

    bool m_ownEdit = false; // text that is already fitted
    int m_changedFrom = -1; // range added by the change in progress
    int m_changedTo = -1;
    QString m_whileDisabled; // the text when the editor was disabled
};
