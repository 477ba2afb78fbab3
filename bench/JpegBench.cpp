// Decoding hostile and large pictures: the longest a first showing of a
// picture page can now take.
#include "JpegDecoder.h"
#include "JpegFixtures.h"
#include "TJPEGImage.h"

#include <benchmark/benchmark.h>

namespace {

// The largest picture the decoder accepts (kMaxDecodedBytes), progressive,
// with its last, tiny scan repeated up to scans in all.
const QByteArray &scanBomb(int scans)
{
    static const QByteArray progressive = encodeJpeg(redBlueImage(8192, 8192), {false, true});
    static QByteArray bomb;
    static int made = 0;
    if (made != scans) {
        bomb = withScanCount(progressive, scans);
        made = scans;
    }
    return bomb;
}

int decode(const QByteArray &bytes, QSize drawnSize, QImage *image)
{
    FixtureFolder folder;
    TJPEGImage picture;
    picture.loadFromFile(folder.write("bench.jpg", bytes));
    try {
        picture.decode(drawnSize);
    } catch (const std::exception &) {
        *image = picture.image();
        return 1;
    }
    *image = picture.image();
    return 0;
}

// The ten scans an encoder writes, the most that still decode, and far
// more, refused at the limit.
void BM_ScanBomb(benchmark::State &state)
{
    const QByteArray &bytes = scanBomb(int(state.range(0)));
    int failed = 0;
    for (auto _ : state) {
        QImage image;
        failed = decode(bytes, QSize(), &image);
        benchmark::DoNotOptimize(image);
    }
    state.counters["refused"] = failed;
    state.counters["fileKB"] = double(bytes.size()) / 1024;
}
BENCHMARK(BM_ScanBomb)
    ->Arg(10)
    ->Arg(toolkit::kJpegMaxScans)
    ->Arg(toolkit::kJpegMaxScans + 1)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A 30-megapixel schema picture drawn on the 821 x 509 page, and whole.
void BM_LargePicture(benchmark::State &state)
{
    static const QByteArray bytes = encodeJpeg(redBlueImage(6720, 4480));
    const QSize drawn = state.range(0) ? QSize(821, 509) : QSize();
    for (auto _ : state) {
        QImage image;
        decode(bytes, drawn, &image);
        state.counters["decodedMB"] = double(image.sizeInBytes()) / (1 << 20);
    }
}
BENCHMARK(BM_LargePicture)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
