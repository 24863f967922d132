/*
 * Builds the surroundings the fuzz harnesses run in and puts them back to a known state between
 * inputs. TScratch redirects process-wide settings (program path, clock, regional formats, CUPS
 * server) to a temporary folder, and TService adds a running simulator and a data module logged in
 * to it. A harness then calls ResetLog and Script before each operation.
 */
#include "fuzz/FuzzSupport.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/RegionalFormats.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Fail(const char* pWhat) {
  std::fprintf(stderr, "fuzz property violated: %s\n", pWhat);
  std::abort();
}

TScratch::TScratch() {
  Check(FDir.isValid(), "no scratch folder");
  TAppPaths::SetExePath(Folder() + QStringLiteral("Zentavo"));
  TClock::SetSource([] { return QDateTime(QDate(2024, 3, 15), QTime(10, 0)); });
  TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
  qputenv("CUPS_SERVER", (Folder() + QStringLiteral("no-cupsd.sock")).toLocal8Bit());
}

QString TScratch::Folder() const {
  return FDir.path() + u'/';
}

int TScratch::CleanTemp() const {
  QDir wTemp(TempFolder());
  int wCount = 0;
  // The names are listed before the first removal, so deleting inside the loop skips none; a
  // missing folder gives 0.
  for (const QString& wName : wTemp.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    wTemp.remove(wName);
    ++wCount;
  }
  return wCount;
}

TService::TService() {
  Sim.AddOperator({QStringLiteral("operator"), QString::fromLatin1(Password), QStringLiteral("Operátor"),
                   QStringLiteral("Pénztár")});
  Sim.Start();
  QFile wIni(Scratch.IniFile());
  Check(wIni.open(QIODevice::WriteOnly), "cannot write the settings file");
  wIni.write(("[SERVER]\nURL=" + Sim.BaseUrl() + "\n").toUtf8());
  wIni.close();
  // Created only now, when the settings file holding the simulator's URL is closed and on disk.
  Data = std::make_unique<TdtmData>();
  Check(Data->DoLogin(QStringLiteral("operator"), QString::fromLatin1(Password)), "login to the simulator failed");
  ResetLog();
}

void TService::Script(const QByteArray& pPath, const QByteArray& pBody, int pStatus, const QByteArray& pContentType) {
  TSimReply wReply;
  wReply.Status = pStatus;
  wReply.StatusText = pStatus == 200 ? "OK" : "Error";
  wReply.Headers.push_back({"Content-Type", pContentType});
  wReply.Body = pBody;
  // Drops replies left from an earlier input, so only this one is scripted.
  Sim.ClearScripts();
  Sim.Script(pPath, wReply);
}

void TService::ResetLog() {
  if (!Data->LogFileName().isEmpty())
    QFile::remove(Data->LogFileName());
  Data->Log().ForgetDay();  // the next line starts the day's file afresh
  Sim.ClearRecording();
}

QByteArray TService::LogBytes() const {
  QFile wFile(Scratch.LogFile());
  // A log that cannot be opened reads as empty.
  return wFile.open(QIODevice::ReadOnly) ? wFile.readAll() : QByteArray();
}

TReplyInput SplitReply(const uint8_t* pData, size_t pSize) {
  static const QByteArray cTypes[] = {"application/json; charset=utf-8", "application/json",
                                      "application/json; charset=UTF-16", "text/plain; charset=windows-1250"};
  // Without a first byte there is nothing to pick by.
  if (pSize == 0)
    return {cTypes[0], QByteArray()};
  // A first byte of 6 gives 6 % 4 = 2, the UTF-16 type; a one-byte input has an empty body.
  return {cTypes[pData[0] % 4], Bytes(pData + 1, pSize - 1)};
}

}  // namespace fuzz
