#pragma once
// An error that ends a handler and reaches the standard error box with its message.
#include <QByteArray>
#include <QString>
#include <exception>

namespace core {

class Error : public std::exception {
  public:
    explicit Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

  private:
    QString message_;
    QByteArray utf8_;
};

} // namespace core
