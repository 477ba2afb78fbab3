#include "Errors.h"
#include "TMemo.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

namespace {

// QTest::keyClicks knows only Latin-1; a keyboard sends any character.
void typeText(QWidget *w, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

// Enter for a line break, the character's own key for the rest.
void typeScript(QWidget *w, const QString &text)
{
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(w, Qt::Key_Return);
        typeText(w, lines.at(i));
    }
}

void select(TMemo *m, int from, int to)
{
    QTextCursor c = m->textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    m->setTextCursor(c);
}

QAccessibleEditableTextInterface *editable(TMemo *m)
{
    return QAccessible::queryAccessibleInterface(m)->editableTextInterface();
}

// The editor between two other controls, shown and focused, as on the form.
class MemoWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(memo);
        layout->addWidget(after);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        memo->setFocus();
        ASSERT_TRUE(memo->hasFocus());
        memo->setBeep([this] { ++beeps; });
    }

    QWidget window;
    QLineEdit *before = new QLineEdit;
    TMemo *memo = new TMemo;
    QLineEdit *after = new QLineEdit;
    int beeps = 0;
};

TEST_F(MemoWindow, EnterBreaksTheLineAndTabMovesTheFocus)
{
    QTest::keyClicks(memo, QStringLiteral("a"));
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, QStringLiteral("b"));
    QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(memo, QStringLiteral("c"));
    EXPECT_EQ(memo->text(), QStringLiteral("a\r\nb\r\nc"));
    EXPECT_EQ(memo->blockCount(), 3);

    QTest::keyClick(memo, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_EQ(memo->text(), QStringLiteral("a\r\nb\r\nc"));
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(before->hasFocus());
}

TEST_F(MemoWindow, KeepsAnyCharacterButZeroAndHalvesOfSurrogatePairs)
{
    const QString high(QChar(0xD83D));
    const QString low(QChar(0xDE00));
    struct Case {
        const char *name;
        std::function<void(TMemo *)> enter;
        QString expected;
        bool beeps;
    };
    const Case cases[] = {
        {"typed", [](TMemo *m) { typeText(m, QStringLiteral("aĀЖ中b")); }, QStringLiteral("aĀЖ中b"), false},
        {"typed beyond the BMP",
         [](TMemo *m) { QTest::sendKeyEvent(QTest::Click, m, Qt::Key_unknown, QStringLiteral("\U0001F600"), Qt::NoModifier); },
         QStringLiteral("\U0001F600"), false},
        {"pasted, breaks made ordinary",
         [](TMemo *m) {
             QApplication::clipboard()->setText(QStringLiteral("x中\ry") + QChar::LineSeparator
                                                + QStringLiteral("z\r\n№ João"));
             m->paste();
         },
         QStringLiteral("x中\r\ny\r\nz\r\n№ João"), false},
        {"pasted with a zero and half a pair",
         [=](TMemo *m) {
             QApplication::clipboard()->setText(QStringLiteral("a") + QChar(0) + high + QStringLiteral("b") + low);
             m->paste();
         },
         QStringLiteral("ab"), true},
        {"input method",
         [](TMemo *m) {
             QInputMethodEvent e;
             e.setCommitString(QStringLiteral("Ж中ё\U0001F600"));
             QApplication::sendEvent(m, &e);
         },
         QStringLiteral("Ж中ё\U0001F600"), false},
        {"set by the program", [=](TMemo *m) { m->setText(QStringLiteral("À la ") + low + QStringLiteral("SELECT")); },
         QStringLiteral("À la SELECT"), false},
        {"accessibility insert",
         [](TMemo *m) { editable(m)->insertText(0, QStringLiteral("SELECT 1 -- \U0001F600中é")); },
         QStringLiteral("SELECT 1 -- \U0001F600中é"), false},
        {"accessibility replace, breaks made ordinary",
         [](TMemo *m) {
             m->setText(QStringLiteral("abc"));
             editable(m)->replaceText(1, 2, QStringLiteral("Ж\u2028中\0ё"));
         },
         QStringLiteral("aЖ\r\n中ёc"), true},
        {"accessibility delete of half a pair takes the other half",
         [](TMemo *m) {
             m->setText(QStringLiteral("a\U0001F600b"));
             editable(m)->deleteText(1, 2);
         },
         QStringLiteral("ab"), true},
        {"accessibility value",
         [](TMemo *m) {
             QAccessible::queryAccessibleInterface(m)->setText(QAccessible::Value, QStringLiteral("x\nÀy"));
         },
         QStringLiteral("x\r\nÀy"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memo->setText(QString());
        beeps = 0;
        c.enter(memo);
        EXPECT_EQ(memo->text(), c.expected);
        EXPECT_EQ(beeps > 0, c.beeps);
    }
}

TEST_F(MemoWindow, ADisabledEditorTakesNoTextFromAnyPath)
{
    memo->setText(QStringLiteral("SELECT 1"));
    memo->setEnabled(false);
    editable(memo)->insertText(0, QStringLiteral("--"));
    QApplication::clipboard()->setText(QStringLiteral("x"));
    memo->paste();
    EXPECT_EQ(memo->text(), QStringLiteral("SELECT 1"));
    memo->setText(QStringLiteral("SELECT 2"));
    EXPECT_EQ(memo->text(), QStringLiteral("SELECT 2")) << "the program still sets the text";
}

TEST_F(MemoWindow, TextJoinsLinesWithCrLfAndKeepsSpecialBytes)
{
    // NBSP and soft hyphen are 1251 bytes that plain-text export would
    // otherwise turn into a space or drop.
    const QString text = QStringLiteral("a\u00A0b\u00AD\r\n\tc\r\n");
    memo->setText(text);
    EXPECT_EQ(memo->text(), text);
    EXPECT_EQ(memo->blockCount(), 3);
    memo->setText(QStringLiteral("l1\rl2\nl3"));
    EXPECT_EQ(memo->text(), QStringLiteral("l1\r\nl2\r\nl3"));
}

TEST_F(MemoWindow, ScreenReadersSeeAnEditableTextWithItsText)
{
    memo->setText(QStringLiteral("SELECT 1"));
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(memo);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    ASSERT_NE(a->textInterface(), nullptr);
    EXPECT_EQ(a->textInterface()->text(0, a->textInterface()->characterCount()), QStringLiteral("SELECT 1"));
}

TEST_F(MemoWindow, CapacityIsExactAndNeverExceeded)
{
    // Lines of 1022 characters plus CR LF fill the capacity exactly.
    const QString line = QString(1022, u'x') + QStringLiteral("\r\n");
    ASSERT_EQ(TMemo::capacity % line.size(), 0);
    const QString full = line.repeated(TMemo::capacity / line.size());
    memo->setText(full);
    EXPECT_EQ(memo->text().size(), TMemo::capacity);

    memo->moveCursor(QTextCursor::End);
    QApplication::clipboard()->setText(QStringLiteral("y"));
    memo->paste();
    QTest::keyClicks(memo, QStringLiteral("z"));
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_EQ(memo->text().size(), TMemo::capacity) << "nothing may be added to a full editor";
    editable(memo)->insertText(int(memo->document()->characterCount() - 1), QStringLiteral("w"));
    EXPECT_EQ(memo->text(), full) << "nor by an accessibility insert";
    QTest::keyClick(memo, Qt::Key_Backspace);
    EXPECT_EQ(memo->text(), full.chopped(2)) << "a full editor still deletes its last line break";

    editable(memo)->insertText(0, QStringLiteral("abc\r\n"));
    EXPECT_EQ(memo->text(), QStringLiteral("ab") + full.chopped(2)) << "cut to what fits, never half a line break";
    memo->undo();
    EXPECT_EQ(memo->text().size(), TMemo::capacity) << "undo never brings refused text back";

    memo->setText(QStringLiteral("kept"));
    try {
        memo->setText(full + QStringLiteral("!"));
        FAIL() << "no error";
    } catch (const EInvalidOperation &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Text exceeds memo capacity\nThe text has more than %1 characters").arg(TMemo::capacity));
    }
    EXPECT_EQ(memo->text(), QStringLiteral("kept"));
}

TEST_F(MemoWindow, LaysTextOutUnshapedInTheFontItIsGiven)
{
    memo->setFont(QFont(QStringLiteral("Times New Roman"), 14));
    const QFont laidOut = memo->document()->defaultFont();
    EXPECT_EQ(laidOut.family(), QStringLiteral("Times New Roman"));
    EXPECT_EQ(laidOut.pointSize(), 14);
    EXPECT_TRUE(laidOut.styleStrategy() & QFont::PreferNoShaping) << "long lines would lay out at half the speed";
}

// Every way of inserting, at a place of the document, in place of the
// characters from..to.
struct Way {
    const char *name;
    std::function<void(TMemo *, int, int, const QString &)> insert;
};

const Way ways[] = {
    {"typed", [](TMemo *m, int from, int to, const QString &s) { select(m, from, to); typeScript(m, s); }},
    {"pasted",
     [](TMemo *m, int from, int to, const QString &s) {
         select(m, from, to);
         QApplication::clipboard()->setText(s);
         m->paste();
     }},
    {"input method",
     [](TMemo *m, int from, int to, const QString &s) {
         select(m, from, to);
         QInputMethodEvent e;
         e.setCommitString(s);
         QApplication::sendEvent(m, &e);
     }},
    {"dropped",
     [](TMemo *m, int from, int, const QString &s) {
         select(m, from, from);
         m->ensureCursorVisible();
         const QPoint at = m->cursorRect().center();
         QMimeData data;
         data.setText(s);
         QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(m->viewport(), &enter);
         QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(m->viewport(), &move);
         QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(m->viewport(), &drop);
     }},
    {"accessibility", [](TMemo *m, int from, int to, const QString &s) { editable(m)->replaceText(from, to, s); }},
};

TEST_F(MemoWindow, InsertionsStopAtTheLongestLineAndTheMostLines)
{
    constexpr int L = TMemo::longestLine;
    const QString x(L - 2, u'x');
    const QString emptyLines = QStringLiteral("\r\n").repeated(TMemo::mostLines - 2);
    const struct {
        const char *name;
        QString text;
        int at;
        QString insert;
        QString expected;
        bool beeps;
    } cases[] = {
        {"a full line takes no more characters", x + QStringLiteral("\r\nSELECT 1"), L - 2, QStringLiteral("abc"),
         x + QStringLiteral("ab\r\nSELECT 1"), true},
        {"the rest of the line counts", QStringLiteral("SELECT ") + x.left(L - 10), 7, QStringLiteral("abcdef"),
         QStringLiteral("SELECT abc") + x.left(L - 10), true},
        {"a break starts a new line", x + QStringLiteral("yz"), L, QStringLiteral("\r\nab"),
         x + QStringLiteral("yz\r\nab"), false},
        {"a break past the most lines is refused", emptyLines, 0, QStringLiteral("a\r\nb\r\n"),
         QStringLiteral("a\r\nb") + emptyLines, true},
    };
    for (const Way &way : ways) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.name);
            memo->setText(c.text);
            beeps = 0;
            way.insert(memo, c.at, c.at, c.insert);
            EXPECT_EQ(memo->text(), c.expected);
            EXPECT_EQ(beeps > 0, c.beeps);
            EXPECT_LE(memo->blockCount(), TMemo::mostLines);
        }
    }
}

TEST_F(MemoWindow, LinesNeverJoinIntoOneLongerThanTheLongest)
{
    constexpr int L = TMemo::longestLine;
    const QString a(L - 10, u'a');
    const QString text = a + QStringLiteral("\r\n") + QString(20, u'b') + QStringLiteral("\r\nSELECT 1");
    const int lineEnd = L - 10; // in the document, where the first line's break is
    const struct {
        const char *name;
        std::function<void(TMemo *)> edit;
        QString expected;
        bool beeps;
    } cases[] = {
        {"Backspace at the start of a line",
         [=](TMemo *m) {
             select(m, lineEnd + 1, lineEnd + 1);
             QTest::keyClick(m, Qt::Key_Backspace);
         },
         text, true},
        {"Delete at the end of a line",
         [=](TMemo *m) {
             select(m, lineEnd, lineEnd);
             QTest::keyClick(m, Qt::Key_Delete);
         },
         text, true},
        {"Backspace over the break",
         [=](TMemo *m) {
             select(m, lineEnd - 2, lineEnd + 3);
             QTest::keyClick(m, Qt::Key_Backspace);
         },
         text, true},
        {"accessibility delete", [=](TMemo *m) { editable(m)->deleteText(lineEnd, lineEnd + 1); }, text, true},
        {"typed over the break",
         [=](TMemo *m) {
             select(m, lineEnd - 2, lineEnd + 3);
             typeText(m, QStringLiteral("y"));
         },
         text, true},
        {"pasted over the break",
         [=](TMemo *m) {
             select(m, lineEnd - 2, lineEnd + 3);
             QApplication::clipboard()->setText(QStringLiteral("yz"));
             m->paste();
         },
         a.chopped(2) + QStringLiteral("yz\r\n") + QString(18, u'b') + QStringLiteral("\r\nSELECT 1"), true},
        {"a deleted selection joins them up to the longest",
         [=](TMemo *m) {
             select(m, lineEnd - 5, lineEnd + 6);
             QTest::keyClick(m, Qt::Key_Delete);
         },
         a.chopped(5) + QString(15, u'b') + QStringLiteral("\r\nSELECT 1"), false},
        {"a join that fits",
         [=](TMemo *m) {
             select(m, lineEnd + 22, lineEnd + 22);
             QTest::keyClick(m, Qt::Key_Backspace);
         },
         a + QStringLiteral("\r\n") + QString(20, u'b') + QStringLiteral("SELECT 1"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        memo->setText(text);
        beeps = 0;
        c.edit(memo);
        EXPECT_EQ(memo->text(), c.expected);
        EXPECT_EQ(beeps > 0, c.beeps);
    }

    memo->setText(text);
    memo->moveCursor(QTextCursor::End);
    typeText(memo, QStringLiteral("2"));
    cases[0].edit(memo);
    memo->undo();
    EXPECT_EQ(memo->text(), text) << "a key refused keeps the undo history";
}

} // namespace
