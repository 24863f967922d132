#include "tests/support/TestSupport.h"

#include <chrono>

#include "platform/AppPaths.h"
#include "platform/Clock.h"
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

QStringList LogMessages(const TdtmData& pData) {
  QStringList wMessages;
  if (pData.LogFileName().isEmpty())
    return wMessages;
  TTextLines wLines;
  wLines.LoadFromFile(pData.LogFileName());
  for (const QString& wLine : wLines.Lines()) {
    const qsizetype wDash = wLine.indexOf(QStringLiteral(" - "));
    wMessages << (wDash < 0 ? wLine : wLine.mid(wDash + 3));
  }
  return wMessages;
}

TAfter::TAfter(int pMs, std::function<void()> pAction)
    : FThread([pMs, wAction = std::move(pAction)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(pMs));
        wAction();
      }) {}

TAfter::~TAfter() {
  FThread.join();
}
