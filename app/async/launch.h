#pragma once

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

namespace kuvo {

// What happens to an exception that escapes a launched task: a programming error, since every
// launched operation turns its failures into state. Debug builds stop on it.
void assertNoEscape(std::exception_ptr escaped);

// Starts work that nobody waits for. The task is owned until it finishes, and an exception it
// lets out goes to `onEscape` instead of vanishing with the unawaited task.
void launch(QCoro::Task<void> task,
            std::function<void(std::exception_ptr)> onEscape = &assertNoEscape);

}  // namespace kuvo
