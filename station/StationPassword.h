#pragma once

#include "platform/Exceptions.h"

#include <QString>

#include <optional>

// Where the unattended station may take the operator's password from, in
// this order. The settings file is never one of them.
struct TPasswordSources {
  // The value of ZENTAVO_PASSWORD, when set.
  std::optional<QString> Environment;
  // systemd's $CREDENTIALS_DIRECTORY; its file "zentavo-password" is read.
  QString CredentialsDirectory;
  // A terminal to ask on, with the echo off; -1 when there is none.
  int TerminalFd = -1;
  // Readable means stop asking (a stop signal arrived); -1 for none.
  int CancelFd = -1;

  // The process's environment, and the given terminal (kept open by the caller).
  static TPasswordSources FromEnvironment(int pTerminalFd);
};

// The prompt was ended by a stop signal.
class EPasswordCancelled : public TException {
public:
  using TException::TException;
};

class TStationPassword {
public:
  static constexpr const char* EnvironmentVariable = "ZENTAVO_PASSWORD";
  static constexpr const char* CredentialName = "zentavo-password";

  // The first source that gives a password: the variable, the credentials
  // file (its first line), the terminal. A blank value is passed over, as
  // the login dialog takes no blank password. Raises TException with a
  // text for the log when none gives one or a source fails, and
  // EPasswordCancelled when a stop signal ends the prompt. No text it
  // raises or writes holds the password.
  static QString Read(const TPasswordSources& pSources);
};
