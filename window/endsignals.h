#pragma once
// SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl+C) end the program in order
// through the event loop: the handler itself only writes a byte to a pipe, and the event loop
// reads it and runs `onEnd`, so that nothing unsafe runs inside a signal handler.
#include <QObject>
#include <functional>

class QSocketNotifier;

class EndSignals : public QObject {
    Q_OBJECT
  public:
    explicit EndSignals(std::function<void(int signal)> onEnd, QObject* parent = nullptr);
    ~EndSignals() override;

  private:
    std::function<void(int)> onEnd_;
    QSocketNotifier* notifier_ = nullptr;
};
