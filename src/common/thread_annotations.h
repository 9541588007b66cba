#pragma once
// Clang thread-safety annotations; empty elsewhere. With -Wthread-safety the
// build fails when guarded data is touched without its lock.

#if defined(__clang__)
#define QDB_TSA(x) __attribute__((x))
#else
#define QDB_TSA(x)
#endif

#define CAPABILITY(x) QDB_TSA(capability(x))
#define SCOPED_CAPABILITY QDB_TSA(scoped_lockable)
#define GUARDED_BY(x) QDB_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) QDB_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QDB_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QDB_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QDB_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QDB_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QDB_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QDB_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QDB_TSA(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QDB_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QDB_TSA(no_thread_safety_analysis)
