// Export of a 100,000-row transcript: rendering TXT and SubRip, and the atomic write of each
// file, with the peak memory the export adds. Prints figures; asserts nothing.
#include "export/transcript_render.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace nolv;
using namespace nolv::exporting;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 7;

// ru_maxrss is the process's peak resident size so far, in KiB on Linux. It never goes down, so
// each later reading is at least as large as an earlier one.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Rows like those of live speech: up to 1.8 s each, 10 to 120 characters, some accented.
QList<TranscriptRow> speechLikeRows()
{
    // A fixed seed gives the same 100,000 rows on every run.
    std::mt19937 random(7);
    const QString words[] = {QStringLiteral("the"), QStringLiteral("meeting"), QStringLiteral("starts"), QStringLiteral("at"),
                             QStringLiteral("noon"), QStringLiteral("café"), QStringLiteral("déjà"), QStringLiteral("über"),
                             QStringLiteral("transcription"), QStringLiteral("and"), QStringLiteral("then"), QStringLiteral("we")};
    QList<TranscriptRow> rows;
    rows.reserve(kRows);
    qint64 at = 0;
    for (int i = 0; i < kRows; ++i) {
        QString text;
        // The target length is 10 to 120 characters. Whole words are added until the text reaches
        // it, so a row can overrun by up to one word and always ends with a space.
        const int length = 10 + int(random() % 111);
        while (text.size() < length)
            text += words[random() % std::size(words)] + u' ';
        const qint64 duration = 300 + qint64(random() % 1500);
        rows.append(TranscriptRow{at, at + duration, text, std::nullopt});
        // Each row lasts 300 to 1799 ms and is followed by a gap of 0 to 399 ms before the next
        // row starts.
        at += duration + qint64(random() % 400);
    }
    return rows;
}

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // This is CPU time of the whole process, all threads included, in milliseconds.
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall-clock and CPU time of a run: best and median of kRounds. On a shared, loaded machine
// the CPU time is the steadier figure.
struct Timing
{
    double bestWall, medianWall, bestCpu, medianCpu;
};

template<typename F>
Timing measure(F &&run)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        const double cpuStart = cpuMs();
        run();
        cpu.push_back(cpuMs() - cpuStart);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    // Wall and CPU times are sorted separately, so the best wall time and the best CPU time can
    // come from different rounds. With 7 rounds, the median is element 3 of the sorted list.
    return {wall.front(), wall[wall.size() / 2], cpu.front(), cpu[cpu.size() / 2]};
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit. A short write
    // skips the commit, so the target stays unchanged and only a message is printed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        std::fprintf(stderr, "write failed: %s\n", qPrintable(file.errorString()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QList<TranscriptRow> rows = speechLikeRows();
    // This is the baseline: the peak resident size once the rows exist.
    const long rowsRss = peakRssKiB();

    // First export of each kind, alone, for the memory it adds on top of the rows.
    long txtPeak = 0;
    long srtPeak = 0;
    qsizetype txtBytes = 0;
    qsizetype srtBytes = 0;
    {
        const QByteArray txt = renderTxt(rows);
        writeAtomically(dir.filePath(QStringLiteral("a.txt")), txt);
        txtBytes = txt.size();
        txtPeak = peakRssKiB() - rowsRss;
    }
    {
        const QByteArray srt = renderSrt(rows);
        writeAtomically(dir.filePath(QStringLiteral("a.srt")), srt);
        srtBytes = srt.size();
        srtPeak = std::max(0L, peakRssKiB() - rowsRss);
    }

    const Timing txtRender = measure([&] { (void)renderTxt(rows); });
    const Timing srtRender = measure([&] { (void)renderSrt(rows); });
    // The "whole" timings include rendering, and they overwrite the same b.* file each round.
    const Timing txtWhole = measure([&] { writeAtomically(dir.filePath(QStringLiteral("b.txt")), renderTxt(rows)); });
    const Timing srtWhole = measure([&] { writeAtomically(dir.filePath(QStringLiteral("b.srt")), renderSrt(rows)); });

    // The 100 ms goal is only printed; no timing is compared against it.
    std::printf("export of %d rows, ms (best / median of %d; goal <= 100 ms)\n", kRows, kRounds);
    std::printf("                          wall              CPU\n");
    auto line = [](const char *name, const Timing &t) {
        std::printf("  %-20s %7.1f / %7.1f   %7.1f / %7.1f\n", name, t.bestWall, t.medianWall, t.bestCpu, t.medianCpu);
    };
    line("TXT render", txtRender);
    line("TXT render + write", txtWhole);
    line("SRT render", srtRender);
    line("SRT render + write", srtWhole);
    std::printf("file sizes: TXT %.1f MB, SRT %.1f MB\n", double(txtBytes) / 1e6, double(srtBytes) / 1e6);
    std::printf("peak memory: rows %.1f MB resident; the export adds at most %.1f MB (TXT) / %.1f MB (SRT)\n",
                double(rowsRss) / 1024.0, double(txtPeak) / 1024.0, double(srtPeak) / 1024.0);
    return 0;
}
