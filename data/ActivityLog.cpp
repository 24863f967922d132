#include "data/ActivityLog.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/RegionalFormats.h"

#include <QMutexLocker>

namespace {

// The card the thread works on: a cycle's thread takes one card at a time.
thread_local QString tCardId;
thread_local int tJobId = 0;

}  // namespace

TActivityLog::TCardScope::TCardScope(const QString& pCardId, int pJobId)
    : FOuterCard(std::exchange(tCardId, pCardId)), FOuterJob(std::exchange(tJobId, pJobId)) {}

TActivityLog::TCardScope::~TCardScope() {
  tCardId = std::move(FOuterCard);
  tJobId = FOuterJob;
}

void TActivityLog::TCardScope::SetJob(int pJobId) {
  tJobId = pJobId;
}

void TActivityLog::AddLog(QString& pSzoveg) {
  const QMutexLocker wLock(&FLock);
  // The weight AddFailure gave is this line's only.
  const TLineKind wKind = std::exchange(FKind, TLineKind::Info);
  const QString wLogDir = TAppPaths::ExeFolder() + QStringLiteral("log");
  if (!TFileSystem::DirectoryExists(wLogDir))
    TFileSystem::CreateDir(wLogDir);  // a failure shows up as a failed write below

  const TRegionalFormats& wFormats = TRegionalFormats::Current();
  const QString wFileName = FileNameOf(TClock::Now().date());

  if (wFileName != FLogFileName) {
    // The old day's file once more as the list has it: nothing to write
    // when it is as its last line left it, whole again when not.
    if (!FLogFileName.isEmpty())
      FLines.AppendToFile(FLogFileName);
    // A day's file holds that day's lines only: a new day without a file
    // starts empty (the encoding of the last file read stays).
    if (TFileSystem::FileExists(wFileName))
      FLines.LoadFromFile(wFileName);
    else
      FLines.Clear();
  }
  FLogFileName = wFileName;

  // One message, one line of the file: a line break from outside (an
  // identifier, an error page, a login name) must not start a line of its
  // own that would read like one the program wrote.
  pSzoveg.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  pSzoveg.replace(u'\r', u' ');
  pSzoveg.replace(u'\n', u' ');
  const QString wText = pSzoveg;
  pSzoveg = wFormats.FormatDateTime(TClock::Now()) + QStringLiteral(" - ") + wText;
  FLines.Add(pSzoveg);
  // The line alone goes to the file while it is the one the list wrote; the
  // first line of a run or of a day, and a file removed, cut or replaced
  // meanwhile, have the whole list written.
  FLines.AppendToFile(FLogFileName);
  if (FLineFeed)
    FFeed << pSzoveg;
  FOnRecord(TLogRecord{wText, wKind, tCardId, tJobId});
}

QString TActivityLog::FileNameOf(const QDate& pDay) {
  QString wDate = TRegionalFormats::Current().FormatShortDate(pDay);
  // Like the dots, whatever cannot stand in a file name goes ("12/13/26"
  // of an English short date would name folders that do not exist).
  wDate.remove(u'.');
  wDate.remove(u'/');
  wDate.remove(QChar(0));
  return TAppPaths::ExeFolder() + QStringLiteral("log/Zentavo_") + wDate + QStringLiteral(".log");
}

void TActivityLog::AddDataLog(QString pSzoveg) {
  const QMutexLocker wLock(&FLock);
  AddLog(pSzoveg);
  FDataLogSzoveg = pSzoveg;
  FOnDataLog(pSzoveg);
}

void TActivityLog::AddFailure(const QString& pText, TLineKind pKind) {
  const QMutexLocker wLock(&FLock);
  FKind = pKind;
  AddDataLog(pText);
  FLastFailure = pText;
}

QString TActivityLog::TakeLastFailure() {
  const QMutexLocker wLock(&FLock);
  return std::exchange(FLastFailure, QString());
}

void TActivityLog::SetLineFeed(bool pOn) {
  const QMutexLocker wLock(&FLock);
  FLineFeed = pOn;
  FFeed.clear();
}

QStringList TActivityLog::TakeLines() {
  const QMutexLocker wLock(&FLock);
  return std::exchange(FFeed, QStringList());
}

QString TActivityLog::DataLogSzoveg() const {
  const QMutexLocker wLock(&FLock);
  return FDataLogSzoveg;
}

void TActivityLog::SetOnDataLog(TLineHandler::TFunction pHandler) {
  const QMutexLocker wLock(&FLock);
  FOnDataLog.Set(std::move(pHandler));
}

void TActivityLog::SetOnRecord(TRecordHandler::TFunction pHandler) {
  const QMutexLocker wLock(&FLock);
  FOnRecord.Set(std::move(pHandler));
}

QString TActivityLog::LogFileName() const {
  const QMutexLocker wLock(&FLock);
  return FLogFileName;
}

void TActivityLog::ForgetDay() {
  const QMutexLocker wLock(&FLock);
  FLogFileName.clear();
}
