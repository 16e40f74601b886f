// A Qt application for the tests that need an event loop, and a way to run it
// until something has happened.
#pragma once

#include <functional>

// Makes the process's QCoreApplication on first use.
void ensureQtApp();

// Runs the event loop until done() holds; false if that took longer than the
// bound, which is only a guard against hanging and never an expected outcome.
bool runUntil(const std::function<bool()>& done, int boundMs = 10000);
