// The unattended station with what an operator set up: a long monitored
// list, a wrong service address that answers with a web page, and an
// English desktop locale.

#include "data/dmData.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "platform/TextLines.h"
#include "station/Station.h"
#include "station/StationPassword.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>

using namespace printtest;

namespace {

// Checks how the station starts from an ini file. Two tests build a TStation in this process on
// the fixture's data module and simulated service; the third runs a copy of the built program as a
// child process, because the locale has to come from its environment. The simulator must be
// started before an ini is written, since its address goes into the file, and the ini must be
// there before the station starts.
const char* const cPassword = "S3cret-Setup";

TPasswordSources Password() {
  TPasswordSources wSources;
  wSources.Environment = QString::fromLatin1(cPassword);
  return wSources;
}

class StationSetupTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Regional formats and the printer list are shared by the whole process, so each test sets
    // them afresh instead of inheriting what an earlier one left, the selected printer included.
    TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
    ResetCupsd();
    TPrinters::Refresh();
    TPrinters::SetPrinterIndex(-1);
    FSim.AddOperator({"operator", cPassword, QStringLiteral("Tóth Ildikó"), QStringLiteral("Pénztár")});
    FSim.Start();
    FData.SetUi(&FUi);
  }

  // pMore follows directly on the LOGIN line, so it has to open with a section header; a bare key
  // would land in [STATION].
  void WriteSettings(const QString& pMore) {
    WriteBytes(FScratch.IniPath(),
               ("[SERVER]\nURL=" + FSim.BaseUrl() + "\n[STATION]\nLOGIN=operator\n" + pMore).toUtf8());
  }

  TScratchExe FScratch;
  TPrintServiceSim FSim;
  std::ostringstream FOut;
  std::ostringstream FErr;
  // Built on FErr and handed to FData by address, so it stays between the two.
  TConsoleDataUi FUi{FErr};
  TdtmData FData;
};

}  // namespace

TEST_F(StationSetupTest, AListLongerThanAProfileStringStartsTheStationAndIsPolledWhole) {
  const QString wList = FortyUsersList();
  // Guards the premise: with a short list the test would pass without trying the long case.
  ASSERT_GT(wList.size(), 2500);
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\nUSERLIST=" + wList + "\n");

  TStation wStation(FData, FOut);
  ASSERT_TRUE(wStation.Start(Password())) << FOut.str();
  EXPECT_EQ(FData.mdaMonitoredUsers.RecordCount(), 40);
  // Called directly, this makes one poll without running the station's loop.
  FData.DoMonitoring();
  EXPECT_EQ(FSim.LastRequest()->Path(), "/api/print-controller/get-ehic");
  // Compared byte for byte, so the list has to go out exactly as the ini holds it:
  // [{"username":"anna"}] would be sent as {"monitoredUsers":[{"username":"anna"}]}. Changed
  // spacing or key order fails.
  EXPECT_EQ(FSim.LastRequest()->Body, "{\"monitoredUsers\":" + wList.toUtf8() + "}");
}

TEST_F(StationSetupTest, AWebPageForALoginIsARefusal) {
  // Printer and users are both set, which leaves the login as the reason for the refusal.
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\"}]\n");
  TSimReply wPage = SimReply("<!DOCTYPE html>\n<html><body>It works!</body></html>\n");
  wPage.Headers.push_back({"Content-Type", "text/html"});
  // Scripted before Start, because Start is what logs in.
  FSim.Script("/auth/login", wPage);

  TStation wStation(FData, FOut);
  EXPECT_FALSE(wStation.Start(Password()));
  EXPECT_EQ(wStation.ExitCode(), TStation::ExitFailure);
  EXPECT_EQ(LogMessages(FData), (QStringList{QStringLiteral("Bejelentkezés indítása. Felhasználó:operator"),
                                             QStringLiteral("Hibás bejelentkezés. Felhasználó:operator"),
                                             QStringLiteral("Az állomás nem indul: a bejelentkezés sikertelen")}));
}

// build/ZentavoStation run from a scratch folder, under the locale given.
TEST_F(StationSetupTest, TheStationLogsUnderAnEnglishLocale) {
  QTemporaryDir wFolder;
  const QString wBuilt = QCoreApplication::applicationDirPath() + "/../ZentavoStation";
  ASSERT_TRUE(QFile::copy(wBuilt, wFolder.filePath("ZentavoStation"))) << wBuilt.toStdString();
  QFile::setPermissions(wFolder.filePath("ZentavoStation"), QFile::ExeOwner | QFile::ReadOwner);
  // no printer set: the station refuses after the login, with no scheduler involved
  WriteBytes(wFolder.filePath("Zentavo.INI"),
             ("[SERVER]\nURL=" + FSim.BaseUrl() + "\n[STATION]\nLOGIN=operator\n").toUtf8());

  QProcessEnvironment wEnv = QProcessEnvironment::systemEnvironment();
  // LC_ALL and the single LC_ variables override LANG, and LANGUAGE overrides it for messages, so
  // a value inherited from the developer's shell would defeat the locale set below.
  // CREDENTIALS_DIRECTORY goes so that the password comes from ZENTAVO_PASSWORD.
  for (const char* wName : {"LC_ALL", "LC_TIME", "LC_MESSAGES", "LANGUAGE", "CREDENTIALS_DIRECTORY"})
    wEnv.remove(wName);
  wEnv.insert("LANG", "en_US.UTF-8");
  wEnv.insert("ZENTAVO_PASSWORD", cPassword);
  QProcess wProcess;
  wProcess.setProgram(wFolder.filePath("ZentavoStation"));
  wProcess.setWorkingDirectory(wFolder.path());
  wProcess.setProcessEnvironment(wEnv);
  wProcess.start();
  ASSERT_TRUE(wProcess.waitForFinished(30000));
  const QString wOut = QString::fromUtf8(wProcess.readAllStandardOutput());
  const QString wErr = QString::fromUtf8(wProcess.readAllStandardError());
  EXPECT_EQ(wProcess.exitCode(), TStation::ExitNotConfigured) << wOut.toStdString() << wErr.toStdString();

  // one file, in log/ itself, named by the English short date without its slashes
  const QStringList wFiles = QDir(wFolder.filePath("log")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  // Folders are counted as well: with its slashes left in, a date such as 3/14/25 would make a
  // folder Zentavo_3 here instead of a file.
  ASSERT_EQ(wFiles.size(), 1) << wFiles.join(' ').toStdString() << wErr.toStdString();
  ASSERT_TRUE(QFileInfo(wFolder.filePath("log/" + wFiles[0])).isFile());
  const QDate wToday = QDate::currentDate();
  // The locale is spelled out because the test's own default may differ. 3/14/25 gives
  // Zentavo_31425.log.
  QString wDay = QLocale(QLocale::English, QLocale::UnitedStates).toString(wToday, QLocale::ShortFormat);
  EXPECT_EQ(wFiles[0], "Zentavo_" + wDay.remove(u'/') + ".log");

  TTextLines wLog;
  wLog.LoadFromFile(wFolder.filePath("log/" + wFiles[0]));
  EXPECT_EQ(MessagesOf(wLog.Lines()),
            (QStringList{"Bejelentkezés indítása. Felhasználó:operator", "Sikeres bejelentkezés. Felhasználó:operator",
                         "Az állomás nem indul: a Zentavo.INI fájlban nincs megadva a PRINTER PRINTERNAME",
                         "Zentavo program leállítása", QString(61, u'-')}));
  // The output ends in a line break, which would add an empty last item if empty parts were kept.
  EXPECT_EQ(wOut.split(u'\n', Qt::SkipEmptyParts), wLog.Lines()) << "the same lines on the output";
}
