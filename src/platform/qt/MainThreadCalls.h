// Calls from worker threads into the GUI thread, for code below the Qt layer that takes plain function
// hooks (the GIF painter's drawing steps).
#pragma once

#include <functional>

// Runs call on the GUI thread and returns when it has run; an exception it raises is raised here.
// On the GUI thread itself, or without an application object, the call runs at once.
void RunOnMainThread(const std::function<void()>& call);
// On the GUI thread: runs the calls that worker threads are blocked on. Elsewhere: nothing.
void ProcessMainThreadCalls();
