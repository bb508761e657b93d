// The application object of the desktop program: an error that escapes an event handler goes
// to the default error box and the program goes on, instead of unwinding through Qt's event
// loop (which Qt does not allow).
//
// Usage in main():   GuardedApplication app(argc, argv);  ...  return app.exec();
#pragma once

#include <QApplication>

namespace brelvane {

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace brelvane
