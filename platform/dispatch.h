#pragma once
// Dispatch stand-ins: time values on the monotonic clock, counting semaphores with a deadline,
// and labelled queues. Every object starts with one reference; dispatch_release drops one and
// frees the object with the last.
#include "core/ls_types.h"

namespace Platform {

// Nanoseconds on CLOCK_MONOTONIC.
using dispatch_time_t = u64;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~dispatch_time_t{0};
inline constexpr i64 NSEC_PER_SEC = 1000000000;

// when (DISPATCH_TIME_NOW for the current time) plus delta nanoseconds; FOREVER stays FOREVER.
dispatch_time_t dispatch_time(dispatch_time_t when, i64 delta_nanoseconds);

struct DispatchSemaphore;
using dispatch_semaphore_t = DispatchSemaphore*;

dispatch_semaphore_t dispatch_semaphore_create(long value);
// Returns non-zero when a waiter was woken (as far as it can tell), else 0.
long dispatch_semaphore_signal(dispatch_semaphore_t semaphore);
// 0 once taken, non-zero when the deadline passed first.
long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t deadline);
void dispatch_retain(dispatch_semaphore_t semaphore);
void dispatch_release(dispatch_semaphore_t semaphore);

struct DispatchQueueAttributes;
using dispatch_queue_attr_t = DispatchQueueAttributes const*;
extern DispatchQueueAttributes const k_dispatch_queue_concurrent;
#define DISPATCH_QUEUE_CONCURRENT (&::Platform::k_dispatch_queue_concurrent)
#define DISPATCH_QUEUE_SERIAL (static_cast<::Platform::dispatch_queue_attr_t>(nullptr))

// A queue names where callbacks for one piece of work run. Work handed to a queue by the XPC
// layer runs on that connection's reader thread, one callback at a time.
struct DispatchQueue;
using dispatch_queue_t = DispatchQueue*;

dispatch_queue_t dispatch_queue_create(char const* label, dispatch_queue_attr_t attributes);
char const* dispatch_queue_get_label(dispatch_queue_t queue); // "" for none
bool dispatch_queue_is_concurrent(dispatch_queue_t queue);
void dispatch_retain(dispatch_queue_t queue);
void dispatch_release(dispatch_queue_t queue);

} // namespace Platform
