#pragma once

#include "platform/Handler.h"
#include "platform/TextLines.h"

#include <QDate>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

// How much a line weighs, for readers that sort lines by it.
enum class TLineKind {
  Info,
  Uncertain,  // a card whose end nobody can tell: the operator is needed
  Failure,    // something failed
};

// One line as written, with what it is about: the card and its job when
// the thread that wrote it was working on a card.
struct TLogRecord {
  QString Text;  // the message, without the stamp
  TLineKind Kind = TLineKind::Info;
  QString CardId;
  int JobId = 0;
};

// The activity log: every line stamped with the time, kept in the day's
// list and appended to the day's file beside the program (log/), and told
// to the one subscriber. Lines come from any thread (the window's, the
// cycle's); each reaches the file, the feed and the subscriber in the
// order written.
class TActivityLog {
public:
  using TLineHandler = THandler<void(const QString& pLine)>;
  using TRecordHandler = THandler<void(const TLogRecord& pRecord)>;

  // The card the calling thread works on while the scope lasts: the lines
  // it writes meanwhile are about that card (and its job, once known).
  // Scopes nest; the outer card is back when the inner scope ends.
  class TCardScope {
  public:
    explicit TCardScope(const QString& pCardId, int pJobId = 0);
    ~TCardScope();
    TCardScope(const TCardScope&) = delete;
    TCardScope& operator=(const TCardScope&) = delete;
    // The job the scheduler made for the scope's card.
    static void SetJob(int pJobId);

  private:
    QString FOuterCard;
    int FOuterJob;
  };

  // Writes the stamped line to the day's file and hands the stamped line back.
  void AddLog(QString& pSzoveg);
  // Logs a copy of the text and tells the subscriber (on the thread that
  // logs, while no other line can be written).
  void AddDataLog(QString pSzoveg);
  // A line that says something failed (or that a card's end cannot be
  // told): logged as above and kept as the last failure until taken.
  void AddFailure(const QString& pText, TLineKind pKind = TLineKind::Failure);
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
  // The one subscriber told of every line written, with its weight and
  // card (on the thread that logs, in order); an empty handler clears it.
  void SetOnRecord(TRecordHandler::TFunction pHandler);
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
  TRecordHandler FOnRecord;
  TLineKind FKind = TLineKind::Info;  // of the line being written
  bool FLineFeed = false;
  QStringList FFeed;
};
