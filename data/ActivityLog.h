#pragma once

#include "platform/Handler.h"
#include "platform/TextLines.h"

#include <QDate>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

// The activity log: every line stamped with the time, kept in the day's
// list and appended to the day's file beside the program (log/), and told
// to the one subscriber. Lines come from any thread (the window's, the
// cycle's); each reaches the file, the feed and the subscriber in the
// order written.
class TActivityLog {
public:
  using TLineHandler = THandler<void(const QString& pLine)>;

  // Writes the stamped line to the day's file and hands the stamped line back.
  void AddLog(QString& pSzoveg);
  // Logs a copy of the text and tells the subscriber (on the thread that
  // logs, while no other line can be written).
  void AddDataLog(QString pSzoveg);
  // A line that says something failed: logged as above and kept as the
  // last failure until taken.
  void AddFailure(const QString& pText);
  QString TakeLastFailure();

  // Every line written from now on is also kept for TakeLines(), for a
  // view on another thread; off again with false.
  void SetLineFeed(bool pOn);
  // The lines written since the last call, in order.
  QStringList TakeLines();

  // The last line told to the subscriber.
  QString DataLogSzoveg() const;
  // The one subscriber, told of every line of AddDataLog; an empty handler
  // clears it.
  void SetOnDataLog(TLineHandler::TFunction pHandler);
  // Full path of the log file of the local day pDay.
  static QString FileNameOf(const QDate& pDay);
  // Full path of the current day's log file; empty until the first line.
  QString LogFileName() const;
  // The next line starts as a new run's first does: it reads the day's
  // file anew (a fresh list when there is none).
  void ForgetDay();

private:
  // Held while a line is written and told.
  mutable QRecursiveMutex FLock;
  TTextLines FLines;
  QString FLogFileName;
  QString FDataLogSzoveg;
  QString FLastFailure;
  TLineHandler FOnDataLog;
  bool FLineFeed = false;
  QStringList FFeed;
};
