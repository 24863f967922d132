#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The one exception type of the program. Its message text is what the
// activity log shows after "Hiba: ", so every layer raises it with a
// text that stands on its own.
class TException : public std::exception {
public:
  explicit TException(QString pMessage);

  const QString& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FWhat.constData(); }

private:
  QString FMessage;
  QByteArray FWhat;
};

// The message text of any exception, for the places that turn errors into log lines.
QString ExceptionMessage(const std::exception& pError);
