#pragma once

#include <functional>

// Window operations asked for on other threads are carried to the thread that runs the
// application's windows, and the asking thread waits for them, as the old platform did.
namespace platform {

// Runs fn on the application's thread and returns once it has run. On that thread fn runs at
// once; from any other thread it waits in the application's event queue, which every event
// loop serves, modal dialogs and message boxes included. Without an application, or once the
// application is being destroyed, fn does not run and the call returns; a call still queued
// then is dropped and its caller released. The application's thread must never block waiting
// for a thread that is inside this call: nothing would serve the call.
void RunOnUiThread(const std::function<void()>& fn);

// Queues fn to run on the application's thread and returns at once, from any thread, also the
// application's own. Dropped, unrun, when the application goes first.
void PostToUiThread(std::function<void()> fn);

// True on the thread that runs the application's windows.
bool IsUiThread();

}  // namespace platform
