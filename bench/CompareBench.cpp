// Comparing a student's result with the reference's at the size where a
// result stops being compared (100000 rows): rows in another order, and
// rows that differ, in any order and in order.
#include "ResultCompare.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

using namespace tasks;

namespace {

ResultRows rows(std::size_t count, bool shuffled, std::size_t changedRow)
{
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    if (shuffled)
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
    ResultRows result(3);
    for (std::size_t i : order)
        result.add({Value::ofInteger(int64_t(i == changedRow ? count + 1 : i)), Value::ofText("Город №" + std::to_string(i % 977)),
                    Value::ofFloat(double(i) * 1.25)});
    return result;
}

void compare(benchmark::State &state, bool shuffled, bool ordered, bool same)
{
    const std::size_t count = kMaxResultRows;
    const ResultRows reference = rows(count, false, SIZE_MAX);
    const ResultRows student = rows(count, shuffled, same ? SIZE_MAX : count / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(compareResults(student, reference, ordered));
}

BENCHMARK_CAPTURE(compare, anyOrderRight, true, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compare, anyOrderWrongRow, true, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compare, inOrderRight, false, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compare, inOrderShuffled, true, true, true)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
