// Thread-safety annotations: which lock guards which data, and which
// functions take, give back or need a lock. clang checks them at compile time
// (-Wthread-safety, in the optimized build); to every other compiler they are
// nothing.
//
// The lock types that carry them are in sync.h. A field written by more than
// one thread names its lock with KX_GUARDED_BY; a function that expects the
// caller to hold a lock says so with KX_REQUIRES. Where the analysis cannot
// see why an access is safe (before the other threads exist, or an order
// only the caller knows), the smallest function that does it carries
// KX_NO_THREAD_SAFETY_ANALYSIS and a comment saying why.
#pragma once

#if defined(__clang__)
#define KX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KX_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define KX_CAPABILITY(name) KX_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for as long as they live (a guard).
#define KX_SCOPED_CAPABILITY KX_THREAD_ANNOTATION(scoped_lockable)
// A field read or written only while the lock is held.
#define KX_GUARDED_BY(x) KX_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read or written only while the lock is held.
#define KX_PT_GUARDED_BY(x) KX_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds the lock on entry, and still holds it on return.
#define KX_REQUIRES(...) KX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the lock and returns holding it.
#define KX_ACQUIRE(...) KX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives the lock back.
#define KX_RELEASE(...) KX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns `result`.
#define KX_TRY_ACQUIRE(...) KX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it itself).
#define KX_EXCLUDES(...) KX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function returns a reference to the lock named.
#define KX_RETURN_CAPABILITY(x) KX_THREAD_ANNOTATION(lock_returned(x))
// The analysis takes it as given that the lock is held here.
#define KX_ASSERT_CAPABILITY(x) KX_THREAD_ANNOTATION(assert_capability(x))
// The function is not checked; its comment says why it is safe.
#define KX_NO_THREAD_SAFETY_ANALYSIS KX_THREAD_ANNOTATION(no_thread_safety_analysis)
