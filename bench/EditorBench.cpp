// The query editor at its capacity: loading a script that fills it and one
// keystroke afterwards, in three shapes of text. Each figure includes the
// repaint that the window would show before the user sees the result.
#include "ScriptFile.h"
#include "TMemo.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

enum Shape { OneLine, ShortLines, EmptyLines };

// A script of exactly capacity - 2 bytes, leaving room for one keystroke
// (or one line break) to land at the limit.
QByteArray script(Shape shape)
{
    const int size = TMemo::capacity - 2;
    switch (shape) {
    case OneLine:
        return QByteArray(size, 'x');
    case ShortLines: {
        const QByteArray line = "SELECT CAPTION FROM COUNTRY;\r\n";
        QByteArray text = line.repeated(size / line.size());
        return text + QByteArray(size - text.size(), 'y');
    }
    case EmptyLines:
        return QByteArray("\r\n").repeated(size / 2);
    }
    return {};
}

const char *shapeName(Shape shape)
{
    static const char *const names[] = {"one line", "short lines", "empty lines"};
    return names[shape];
}

// The editor in a window of the size it has on the form, shown.
struct Editor {
    Editor()
    {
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

QString writeScript(const QTemporaryDir &dir, Shape shape)
{
    const QString path = dir.filePath("script.sql");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(script(shape)) < 0)
        std::abort();
    return path;
}

void BM_Load(benchmark::State &state)
{
    const auto shape = Shape(state.range(0));
    state.SetLabel(shapeName(shape));
    QTemporaryDir dir;
    const QString path = writeScript(dir, shape);
    for (auto _ : state) {
        Editor editor;
        workbench::loadScript(editor.memo, path);
        editor.settle();
        state.PauseTiming();
        editor.memo.setText(QString());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Load)->DenseRange(OneLine, EmptyLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// One character typed into the middle of the text, then Backspace, so the
// editor stays at its size; both keys with their repaint.
void BM_Keystroke(benchmark::State &state)
{
    const auto shape = Shape(state.range(0));
    state.SetLabel(shapeName(shape));
    QTemporaryDir dir;
    Editor editor;
    workbench::loadScript(editor.memo, writeScript(dir, shape));
    QTextCursor middle(editor.memo.document());
    middle.setPosition(editor.memo.document()->characterCount() / 2);
    editor.memo.setTextCursor(middle);
    editor.memo.setFocus();
    editor.settle();
    for (auto _ : state) {
        QTest::keyClick(&editor.memo, Qt::Key_A);
        editor.settle();
        QTest::keyClick(&editor.memo, Qt::Key_Backspace);
        editor.settle();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_Keystroke)->DenseRange(OneLine, EmptyLines)->Unit(benchmark::kMillisecond)->Iterations(5);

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
