#pragma once

// gRPC orders what happens around a call (its start, each callback, its completion) by means
// of its own libraries, which ThreadSanitizer cannot see as they are not instrumented. Where
// our data crosses threads along that order, the side that hands it over calls handOver(key)
// after its last write and the side that takes it calls takeOver(key) before its first read.
// Both compile to nothing outside ThreadSanitizer builds.

#if defined(NOLV_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace nolv::cloud::firestore_detail {

inline void handOver([[maybe_unused]] const void *key)
{
#if defined(NOLV_THREAD_SANITIZER)
    __tsan_release(const_cast<void *>(key));
#endif
}

inline void takeOver([[maybe_unused]] const void *key)
{
#if defined(NOLV_THREAD_SANITIZER)
    __tsan_acquire(const_cast<void *>(key));
#endif
}

} // namespace nolv::cloud::firestore_detail
