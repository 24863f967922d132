/*
 * Redirects the program's executable path and clock for a test, and offers polling, delayed
 * actions and readers of files, logs and tables. The path and clock overrides go through static
 * setters: the constructors install them and the destructors reset them to empty rather than to
 * the previous value, so two overrides of one kind must not overlap. File helpers throw when they
 * fail, while WaitUntil reports a timeout through its result.
 */
#include "tests/support/TestSupport.h"

#include <chrono>

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/MemTable.h"
#include "platform/TextLines.h"
#include "data/dmData.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <stdexcept>

TScratchExe::TScratchExe() {
  if (!FDir.isValid())
    throw std::runtime_error("no scratch folder");
  TAppPaths::SetExePath(ExePath());
}

TScratchExe::~TScratchExe() {
  TAppPaths::SetExePath(QString());
}

QString TScratchExe::Folder() const {
  return FDir.path() + u'/';
}

QString TScratchExe::Path(const QString& pName) const {
  return Folder() + pName;
}

TTestClock::TTestClock(const QDateTime& pNow) {
  Set(pNow);
  // Set has already filled FMoments, because the source reads front() without checking. For the
  // same reason Queue needs at least one moment.
  TClock::SetSource([this] {
    QDateTime wNow = FMoments.front();
    if (FMoments.size() > 1)
      FMoments.pop_front();
    return wNow;
  });
}

TTestClock::~TTestClock() {
  TClock::SetSource({});
}

void TTestClock::Set(const QDateTime& pNow) {
  FMoments = {pNow};
}

void TTestClock::Queue(std::initializer_list<QDateTime> pMoments) {
  FMoments.assign(pMoments.begin(), pMoments.end());
}

bool WaitUntil(const std::function<bool()>& pCondition, int pLimitMs, int pStepMs) {
  const QDeadlineTimer wDeadline(pLimitMs);
  // The condition is tested before the deadline, so it runs at least once even with a limit of 0,
  // and once more after the last sleep.
  while (!pCondition()) {
    if (wDeadline.hasExpired())
      return false;
    QThread::msleep(static_cast<unsigned long>(pStepMs));
  }
  return true;
}

QByteArray ReadBytes(const QString& pPath) {
  QFile wFile(pPath);
  if (!wFile.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + pPath.toStdString());
  return wFile.readAll();
}

void WriteBytes(const QString& pPath, const QByteArray& pBytes) {
  QFile wFile(pPath);
  if (!wFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || wFile.write(pBytes) != pBytes.size())
    throw std::runtime_error("cannot write " + pPath.toStdString());
}

QString MessageOf(const QString& pLine) {
  const qsizetype wDash = pLine.indexOf(QStringLiteral(" - "));
  // Only the first separator, three characters long, is cut: "08:00 - a - b" gives "a - b".
  return wDash < 0 ? pLine : pLine.mid(wDash + 3);
}

QStringList MessagesOf(const QStringList& pLines) {
  QStringList wMessages;
  for (const QString& wLine : pLines)
    wMessages << MessageOf(wLine);
  return wMessages;
}

QStringList LogMessages(const TdtmData& pData) {
  if (pData.LogFileName().isEmpty())
    return {};
  TTextLines wLines;
  wLines.LoadFromFile(pData.LogFileName());
  return MessagesOf(wLines.Lines());
}

QStringList TableRows(const TMemTable& pTable) {
  QStringList wRows;
  if (pTable.Active())
    for (int i = 0; i < pTable.RecordCount(); ++i)
      wRows << pTable.FieldAt(i, 0) + u'|' + pTable.FieldAt(i, 1);
  return wRows;
}

QString FortyUsersList() {
  QString wList = QStringLiteral("[");
  // Each entry but the first brings its own leading comma; the number is padded to two digits, so
  // 1 becomes "01".
  for (int i = 1; i <= 40; ++i)
    wList += QStringLiteral(R"(%1{"username":"felhasznalo.%2","full_name":"Kovácsné Szőke Erzsébet %2"})")
                 .arg(i > 1 ? QStringLiteral(",") : QString())
                 .arg(i, 2, 10, QChar(u'0'));
  return wList + u']';
}

TAfter::TAfter(int pMs, std::function<void()> pAction)
    : FThread([pMs, wAction = std::move(pAction)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(pMs));
        wAction();
      }) {}

TAfter::~TAfter() {
  // Blocks until the delay and action are over, so whatever the action refers to must outlive this
  // object.
  FThread.join();
}
