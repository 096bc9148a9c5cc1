#pragma once

#include <chrono>
#include <functional>

namespace varnel::platform {

// Lets pending events (socket notifications, timer ticks, queued calls) run
// once, then returns. Calls may nest; how deep client handlers may nest
// inside each other is the re-entry rule of Reentry.h.
void DoEvents();

// Queues fn to run later on the event loop, never inside this call.
void postEvent(std::function<void()> fn);

// Runs the calls queued with postEvent, and the calls they queue in turn,
// until none waits (at most 10000 turns of the loop); never sleeps. For tests
// that check that nothing more happens once the queued work is done.
void runPostedEvents();

// Runs the event loop until pred() holds or the timeout passes; answers pred().
bool runEventLoopUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Runs the event loop for the given time.
void runEventLoopFor(std::chrono::milliseconds duration);

}  // namespace varnel::platform
