/*
 * Collects timings of one kind in milliseconds and prints them as a single line with the count,
 * median, 95th percentile and worst; msSince converts a QElapsedTimer's nanoseconds to those
 * milliseconds.
 */
#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace nolv::bench {

// Timings of one kind, printed as their median, 95th percentile and worst.
struct Figures
{
    std::vector<double> ms;
    void add(double value) { ms.push_back(value); }
    void print(const char *what)
    {
        if (ms.empty())
            return;
        std::sort(ms.begin(), ms.end());
        // The index is q times the count, truncated and capped at the last element: with 10 sorted
        // values, p50 reads index 5 and p95 reads index 9.
        const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
        std::printf("  %-46s n=%4zu  p50 %8.3f ms  p95 %8.3f ms  max %8.3f ms\n", what, ms.size(), at(0.5), at(0.95), ms.back());
    }
};

inline double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace nolv::bench
