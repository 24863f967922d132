#pragma once

// What the harnesses share: a scratch folder that poses as the program's
// folder, a fixed clock and regional format, and a logged-in data module
// against an in-process print-service simulator whose next reply a
// harness scripts.

#include "data/dmData.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fuzz {

// A property the harness checks does not hold: report it as a crash.
[[noreturn]] void Fail(const char* pWhat);
inline void Check(bool pCondition, const char* pWhat) {
  if (!pCondition)
    Fail(pWhat);
}

inline QByteArray Bytes(const uint8_t* pData, size_t pSize) {
  return QByteArray(reinterpret_cast<const char*>(pData), static_cast<qsizetype>(pSize));
}

// The scratch program folder, the clock at 2024-03-15 10:00 and the C
// locale's regional formats (the log file is Zentavo_2024 03 15.log).
// No print server is reachable: CUPS_SERVER names a socket nobody serves.
class TScratch {
public:
  TScratch();
  QString Folder() const;  // with a trailing '/'
  QString TempFolder() const { return Folder() + QStringLiteral("temp"); }
  QString LogFile() const { return Folder() + QStringLiteral("log/Zentavo_2024 03 15.log"); }
  QString IniFile() const { return Folder() + QStringLiteral("Zentavo.INI"); }
  // Files the last input left in the temp folder (removed).
  int CleanTemp() const;

private:
  QTemporaryDir FDir;
};

inline constexpr const char* Password = "Titkos-Jelsz0!";

// A data module logged in to the simulator as "operator".
class TService {
public:
  TService();
  TScratch Scratch;
  TPrintServiceSim Sim;
  std::unique_ptr<TdtmData> Data;

  // The next request to pPath gets this reply (status 200, JSON).
  void Script(const QByteArray& pPath, const QByteArray& pBody, int pStatus = 200,
              const QByteArray& pContentType = "application/json; charset=utf-8");
  // A fresh day's log and no recorded requests, so that every input costs the same.
  void ResetLog();
  // The day's log file as it is now.
  QByteArray LogBytes() const;
};

// The first input byte picks how the reply declares its text, the rest is
// the body.
struct TReplyInput {
  QByteArray ContentType;
  QByteArray Body;
};
TReplyInput SplitReply(const uint8_t* pData, size_t pSize);

}  // namespace fuzz
