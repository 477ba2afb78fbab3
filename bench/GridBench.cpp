// The window's own Ctrl+End, offscreen: Execute, then Ctrl+End pressed on the
// result grid, beside plain SQLite stepping the same statement, to show what
// the grid adds to reaching the last record through the engine.
#include "BenchData.h"
#include "Session.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TQuery.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Runs the event loop until the engine has answered, as the window does.
void waitIdle(workbench::Session &session)
{
    while (session.isBusy())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_GridCtrlEnd(benchmark::State &state)
{
    const std::string folder = bench::folderWithRows(state.range(0));
    workbench::Session session; // the engine module beside this program
    TQuery query;
    TDataSource source;
    QWidget window;
    auto *grid = new TDBGrid(&window);
    (new QVBoxLayout(&window))->addWidget(grid);
    query.setSession(&session);
    query.setDatabaseName(QString::fromStdString(folder));
    source.setDataSet(&query);
    grid->setDataSource(&source);
    window.resize(640, 480);
    window.show();
    QApplication::processEvents();

    double gridSeconds = 0, sqliteSeconds = 0, gridCpu = 0, sqliteCpu = 0;
    int64_t plainRows = 0;
    for (auto _ : state) {
        const double cpu0 = bench::cpuSeconds();
        sqliteSeconds += bench::plainSqliteToEnd(folder, bench::selectAll, &plainRows);
        const double cpu1 = bench::cpuSeconds();
        sqliteCpu += cpu1 - cpu0;

        const auto start = std::chrono::steady_clock::now();
        query.setActive(false);
        query.setSQLText(QString::fromLatin1(bench::selectAll));
        query.setActive(true); // the grid reads its first page
        waitIdle(session);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(grid, &press);
        waitIdle(session);
        QApplication::processEvents(); // and paints it
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        gridSeconds += seconds;
        gridCpu += bench::cpuSeconds() - cpu1;
        state.SetIterationTime(seconds);
        if (grid->currentRecord() != plainRows - 1) {
            state.SkipWithError("the grid is not on the last record");
            break;
        }
    }
    query.setActive(false);
    state.counters["rows"] = static_cast<double>(plainRows);
    state.counters["grid_rows"] = grid->visibleRows();
    state.counters["sqlite_s"] = sqliteSeconds / static_cast<double>(state.iterations());
    state.counters["grid_s"] = gridSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = gridSeconds / sqliteSeconds;
    state.counters["cpu_ratio"] = gridCpu / sqliteCpu;
    state.counters["load1"] = bench::loadAverage();
}

BENCHMARK(BM_GridCtrlEnd)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
