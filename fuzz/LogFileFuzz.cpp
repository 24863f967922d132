// The log file reader: the input is the day's log file as an earlier run
// left it. A fresh data module's first line reads it (TdtmData::AddDataLog,
// the real operation on a real file); the file must then hold exactly the
// lines read plus the new one, in the same encoding.
#include "fuzz/FuzzSupport.h"

#include "platform/TextLines.h"

#include <QDir>
#include <QFile>

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  static TScratch* wScratch = [] {
    auto* wNew = new TScratch();
    QDir().mkpath(wNew->Folder() + QStringLiteral("log"));
    return wNew;
  }();
  const QString wPath = wScratch->LogFile();
  {
    QFile wFile(wPath);
    Check(wFile.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the log file");
    wFile.write(reinterpret_cast<const char*>(pData), qint64(pSize));
  }
  TTextLines wBefore;
  wBefore.LoadFromFile(wPath);

  TdtmData wData;
  wData.AddDataLog(QStringLiteral("Zentavo program indítása"));

  TTextLines wAfter;
  wAfter.LoadFromFile(wPath);
  Check(wAfter.Encoding() == wBefore.Encoding(), "the log file changed its encoding");
  Check(wAfter.Count() == wBefore.Count() + 1, "lines lost or added");
  Check(wAfter.Lines().mid(0, wBefore.Count()) == wBefore.Lines(), "earlier lines changed");
  Check(wAfter.Lines().back() == wData.DataLogSzoveg(), "the new line is not the last one");
  return 0;
}
