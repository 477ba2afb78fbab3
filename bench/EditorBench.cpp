// The query editor at its capacity: loading a script that fills it, pasting
// the same text and one keystroke afterwards, in each shape that the
// capacity bounds, and loading a script just past it (refused); and a
// keystroke in one line of the longest length, in each mix of characters.
// Each figure includes the repaint that the window would show before the
// user sees the result. The machine may be shared: CPU time is the figure
// to read.
#include "ScriptFile.h"
#include "TMemo.h"

#include "Errors.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iterator>

namespace {

enum Shape { OneLine, LongLines, ShortLines, EmptyLines };

const char *shapeName(Shape shape)
{
    static const char *const names[] = {"one line", "long lines, Latin and Cyrillic", "short lines", "empty lines"};
    return names[shape];
}

// Lines of `length` characters (Latin and Cyrillic alternating when mixed:
// every character a run of its own, the slowest text to lay out).
QByteArray lines(int count, int length, bool mixed = false)
{
    const QByteArray chars = mixed ? QByteArray("x\xC6") : QByteArray("x");
    const QByteArray line = chars.repeated(length / chars.size() + 1).left(length);
    QByteArray text = (line + "\r\n").repeated(count);
    text.chop(2);
    return text;
}

// At the limit, every line the keystroke lands on has room for one more
// character; past it, the text exceeds the limit by one character or line.
QByteArray script(Shape shape, bool past)
{
    constexpr int longest = TMemo::longestLine;
    switch (shape) {
    case OneLine:
        return lines(1, past ? longest + 1 : longest - 1);
    case LongLines: {
        const int count = TMemo::capacity / (longest + 1);
        QByteArray text = lines(count, longest - 1, true);
        return past ? text + 'x' + 'x' : text;
    }
    case ShortLines: {
        const int length = TMemo::capacity / TMemo::mostLines - 2;
        return past ? lines(TMemo::mostLines, length) + "xyz" : lines(TMemo::mostLines, length);
    }
    case EmptyLines:
        return lines(past ? TMemo::mostLines + 1 : TMemo::mostLines, 0);
    }
    return {};
}

// The editor in a window of the size and font it has on the form, shown.
struct Editor {
    Editor()
    {
        memo.setFont(QFont(QStringLiteral("Times New Roman"), 14));
        memo.resize(821, 233);
        memo.show();
        QApplication::processEvents();
    }
    void settle()
    {
        memo.viewport()->repaint();
        QApplication::processEvents();
    }
    TMemo memo;
};

QString writeScript(const QTemporaryDir &dir, Shape shape, bool past)
{
    const QString path = dir.filePath("script.sql");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(script(shape, past)) < 0)
        std::abort();
    return path;
}

void BM_Load(benchmark::State &state)
{
    const auto shape = Shape(state.range(0));
    const bool past = state.range(1) != 0;
    state.SetLabel(std::string(shapeName(shape)) + (past ? ", past the limit" : ""));
    QTemporaryDir dir;
    const QString path = writeScript(dir, shape, past);
    for (auto _ : state) {
        Editor editor;
        try {
            workbench::loadScript(editor.memo, path);
            if (past)
                std::abort();
        } catch (const EInvalidOperation &) {
            if (!past)
                std::abort();
        }
        editor.settle();
        state.PauseTiming();
        editor.memo.setText(QString());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Load)
    ->ArgsProduct({{OneLine, LongLines, ShortLines, EmptyLines}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same text pasted into the empty editor (decoded as the load decodes it).
void BM_Paste(benchmark::State &state)
{
    const auto shape = Shape(state.range(0));
    state.SetLabel(shapeName(shape));
    QTemporaryDir dir;
    Editor editor;
    workbench::loadScript(editor.memo, writeScript(dir, shape, false));
    const QString text = editor.memo.text();
    for (auto _ : state) {
        state.PauseTiming();
        editor.memo.setText(QString());
        QApplication::clipboard()->setText(text);
        state.ResumeTiming();
        editor.memo.paste();
        editor.settle();
    }
    if (editor.memo.text() != text)
        std::abort();
}
BENCHMARK(BM_Paste)->DenseRange(OneLine, EmptyLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// One character typed into the middle of the text, then Backspace, so the
// editor stays at its size; both keys with their repaint. The first
// keystroke after a load costs more (the layout then makes its record of
// every line): it is in the mean of five.
void BM_Keystroke(benchmark::State &state)
{
    const auto shape = Shape(state.range(0));
    state.SetLabel(shapeName(shape));
    QTemporaryDir dir;
    Editor editor;
    workbench::loadScript(editor.memo, writeScript(dir, shape, false));
    QTextCursor middle(editor.memo.document());
    middle.setPosition(editor.memo.document()->characterCount() / 2);
    editor.memo.setTextCursor(middle);
    editor.memo.setFocus();
    editor.settle();
    const QString before = editor.memo.text();
    for (auto _ : state) {
        QTest::keyClick(&editor.memo, Qt::Key_A);
        editor.settle();
        QTest::keyClick(&editor.memo, Qt::Key_Backspace);
        editor.settle();
    }
    if (editor.memo.text() != before)
        std::abort();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_Keystroke)->DenseRange(OneLine, EmptyLines)->Unit(benchmark::kMillisecond)->Iterations(5);

// One line of the longest length in a mix of characters: a keystroke in its
// middle (typed, then Backspace), with the repaint. Latin and Cyrillic each
// and in words are what scripts hold; one script after the other at every
// character, and the scripts that need fallback fonts or shaping, are the
// worst that a student can paste.
struct Mix {
    const char *name;
    QString unit; // repeated to fill the line
};
const Mix kMixes[] = {
    {"Latin", QStringLiteral("x")},
    {"Cyrillic", QStringLiteral("ж")},
    {"Latin and Cyrillic words", QStringLiteral("INSERT 'Жук', ")},
    {"Latin and Cyrillic by turns", QStringLiteral("xж")},
    {"accented Latin, combining marks", QStringLiteral("São Tome\u0301 ")},
    {"CJK", QStringLiteral("日本語")},
    {"emoji", QStringLiteral("\U0001F600")},
    {"Arabic", QStringLiteral("مرحبا ")},
};

void BM_LongLine(benchmark::State &state)
{
    const Mix &mix = kMixes[state.range(0)];
    const bool first = state.range(1) != 0;
    state.SetLabel(std::string(mix.name) + (first ? ", first keystroke after the load" : ""));
    const QString line = mix.unit.repeated((TMemo::longestLine - 1) / mix.unit.size());
    qsizetype middle = line.size() / 2;
    if (line.at(middle).isLowSurrogate())
        ++middle;
    Editor editor;
    const auto load = [&] {
        editor.memo.setText(line);
        QTextCursor cursor(editor.memo.document());
        cursor.setPosition(int(middle));
        editor.memo.setTextCursor(cursor);
        editor.memo.setFocus();
        editor.settle();
    };
    const auto keystroke = [&] {
        QTest::keyClick(&editor.memo, Qt::Key_A);
        editor.settle();
        QTest::keyClick(&editor.memo, Qt::Key_Backspace);
        editor.settle();
    };
    load();
    if (!first)
        keystroke();
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            load();
            state.ResumeTiming();
        }
        keystroke();
    }
    if (editor.memo.text() != line)
        std::abort();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LongLine)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kMixes) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
