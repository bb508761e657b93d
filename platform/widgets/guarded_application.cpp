/*
 * Wraps Qt's event delivery in a try block, so that a std::exception thrown by a handler is
 * reported and counts as an unhandled event.
 */
#include "platform/widgets/guarded_application.h"

#include <exception>

#include "platform/widgets/message_box.h"

namespace brelvane {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ReportError(e);
  }
  return false;
}

}  // namespace brelvane
