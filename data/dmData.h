#pragma once

#include "platform/MemTable.h"
#include "platform/TextLines.h"

#include <QString>

#include <functional>

class TdtmData;
using TNotifyEvent = std::function<void(TdtmData* pSender)>;

// The data module: the activity log and, around it, the session with the
// print service, the user tables and the card printing. It never touches a
// widget, so it runs headless.
class TdtmData {
public:
  TdtmData();
  ~TdtmData();
  TdtmData(const TdtmData&) = delete;
  TdtmData& operator=(const TdtmData&) = delete;

  // --- activity log ---
  // Writes the stamped line to the day's file and hands the stamped line back.
  void AddLog(QString& pSzoveg);
  // Logs a copy of the text and tells the subscriber.
  void AddDataLog(QString pSzoveg);
  const QString& DataLogSzoveg() const { return FDataLogSzoveg; }
  const TNotifyEvent& OnDataLog() const { return FOnDataLog; }
  void SetOnDataLog(TNotifyEvent pHandler) { FOnDataLog = std::move(pHandler); }
  // Full path of the current day's log file; empty until the first line.
  QString FLogFileName;

  // --- user tables ---
  // The monitored users (kept in the settings file) and the selectable ones
  // (fetched from the service); both start closed.
  TMemTable mdaMonitoredUsers;
  TMemTable mdaUsers;

private:
  void DoDataLog(const QString& pLine);

  TTextLines FLog;
  QString FDataLogSzoveg;
  TNotifyEvent FOnDataLog;
};

// The program's one data module, set while it exists.
extern TdtmData* dtmData;
