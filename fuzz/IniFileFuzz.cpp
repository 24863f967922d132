// The settings file reader and writer (TIniFile) on a real file in a
// scratch folder: the input is the file. Writing one key must leave every
// other key reading as before and the written key reading back.
#include "fuzz/FuzzSupport.h"

#include "platform/IniFile.h"
#include "platform/Json.h"

#include <QFile>

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  static TScratch* wScratch = new TScratch();
  const QString wPath = wScratch->IniFile();
  {
    QFile wFile(wPath);
    Check(wFile.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the settings file");
    wFile.write(reinterpret_cast<const char*>(pData), qint64(pSize));
  }
  TIniFile wIni(wPath);
  const QString wUrl = wIni.ReadString(QStringLiteral("SERVER"), QStringLiteral("URL"), QStringLiteral("-"));
  const QString wUsers = wIni.ReadString(QStringLiteral("MONITORED_USERS"), QStringLiteral("USERLIST"), QString());
  Check(wUrl.size() <= TIniFile::MaxValueLength, "value longer than the profile-string limit");
  // The monitored-user list is JSON text (read as the main window does).
  if (const auto wJson = TJsonDocument::Parse(wUsers); wJson && wJson->Root().IsArray())
    for (qsizetype i = 0; i < wJson->Root().Count(); ++i)
      if (const auto wName = wJson->Root().Item(i).Find("username"))
        wName->Text();

  wIni.WriteString(QStringLiteral("PRINTER"), QStringLiteral("PRINTERNAME"), QStringLiteral("ZentavoCard"));
  Check(wIni.ReadString(QStringLiteral("PRINTER"), QStringLiteral("PRINTERNAME"), QString()) ==
            QStringLiteral("ZentavoCard"),
        "the written key does not read back");
  Check(wIni.ReadString(QStringLiteral("SERVER"), QStringLiteral("URL"), QStringLiteral("-")) == wUrl,
        "writing one key changed another");
  return 0;
}
