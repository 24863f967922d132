#include "data/dmData.h"

#include "data/CardJournal.h"
#include "data/CardRoad.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/RegionalFormats.h"
#include "platform/WaitHook.h"

TdtmData* dtmData = nullptr;

TdtmData::TdtmData()
    // The login name is the user's identifier in the poll: kept whole, or
    // the service would be asked for a user that does not exist. The full
    // name is only shown and keeps its cut.
    : mdaMonitoredUsers(QStringLiteral("mdaMonitoredUsers"),
                        {{QStringLiteral("USERNAME"), TFieldDef::Whole, QStringLiteral("Login név")},
                         {QStringLiteral("FULLNAME"), 100, QStringLiteral("Felhasználó név")}}),
      mdaUsers(QStringLiteral("mdaUsers"),
               {{QStringLiteral("USERNAME"), TFieldDef::Whole, {}}, {QStringLiteral("FULLNAME"), 20, {}}}),
      FIdHTTP1(std::make_unique<THttpClient>()) {
  dtmData = this;
  TWaitHook::Set([this] { return KeepWaiting(); });
}

TdtmData::~TdtmData() {
  if (dtmData == this) {
    TWaitHook::Set({});
    dtmData = nullptr;
  }
}

bool TdtmData::Login() {
  return FUi && FUi->RunLoginDialog() == 1;
}

void TdtmData::AddLog(QString& pSzoveg) {
  const QMutexLocker wLock(&FLogLock);
  const QString wLogDir = TAppPaths::ExeFolder() + QStringLiteral("log");
  if (!TFileSystem::DirectoryExists(wLogDir))
    TFileSystem::CreateDir(wLogDir);  // a failure shows up as a failed write below

  const TRegionalFormats& wFormats = TRegionalFormats::Current();
  QString wDate = wFormats.FormatShortDate(TClock::Now().date());
  // Like the dots, whatever cannot stand in a file name goes ("12/13/26"
  // of an English short date would name folders that do not exist).
  wDate.remove(u'.');
  wDate.remove(u'/');
  wDate.remove(QChar(0));
  const QString wFileName = wLogDir + QStringLiteral("/Zentavo_") + wDate + QStringLiteral(".log");

  if (wFileName != FLogFileName) {
    // The old day's file once more as the list has it: nothing to write
    // when it is as its last line left it, whole again when not.
    if (!FLogFileName.isEmpty())
      FLog.AppendToFile(FLogFileName);
    // A day's file holds that day's lines only: a new day without a file
    // starts empty (the encoding of the last file read stays).
    if (TFileSystem::FileExists(wFileName))
      FLog.LoadFromFile(wFileName);
    else
      FLog.Clear();
  }
  FLogFileName = wFileName;

  // One message, one line of the file: a line break from outside (an
  // identifier, an error page, a login name) must not start a line of its
  // own that would read like one the program wrote.
  pSzoveg.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  pSzoveg.replace(u'\r', u' ');
  pSzoveg.replace(u'\n', u' ');
  pSzoveg = wFormats.FormatDateTime(TClock::Now()) + QStringLiteral(" - ") + pSzoveg;
  FLog.Add(pSzoveg);
  // The line alone goes to the file while it is the one the list wrote; the
  // first line of a run or of a day, and a file removed, cut or replaced
  // meanwhile, have the whole list written.
  FLog.AppendToFile(FLogFileName);
  if (FLineFeed)
    FFeed << pSzoveg;
}

void TdtmData::AddDataLog(QString pSzoveg) {
  const QMutexLocker wLock(&FLogLock);
  AddLog(pSzoveg);
  DoDataLog(pSzoveg);
}

void TdtmData::SetLineFeed(bool pOn) {
  const QMutexLocker wLock(&FLogLock);
  FLineFeed = pOn;
  FFeed.clear();
}

QStringList TdtmData::TakeLines() {
  const QMutexLocker wLock(&FLogLock);
  return std::exchange(FFeed, QStringList());
}

void TdtmData::DoDataLog(const QString& pLine) {
  FDataLogSzoveg = pLine;
  if (FOnDataLog)
    FOnDataLog(this);
}
