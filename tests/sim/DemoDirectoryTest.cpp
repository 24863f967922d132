// The demo's user directory, as the newcomer's simulator (--demo) serves it:
// 800 people of the organisation with Hungarian names, one to find among
// them and two namesakes.
#include "platform/HttpClient.h"
#include "tools/print-service-sim/DemoData.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The JSON is put together without escaping, so the login, password and unic must not contain
// quotes or backslashes.
QByteArray LoginBody() {
  return QByteArray("{\"username\":\"") + TDemoData::OperatorLogin + "\",\"password\":\"" +
         TDemoData::OperatorPassword + "\",\"unic\":\"" + TPrintServiceSim::DefaultUnic + "\"}";
}

// The directory's reply, as the operator's program asks for it.
QByteArray DirectoryReply(const QString& pBaseUrl) {
  // One client makes both requests, login first, so the directory is asked for as the logged-in
  // operator.
  THttpClient wClient;
  wClient.Post(pBaseUrl + "/auth/login", LoginBody());
  return wClient.Get(pBaseUrl + "/api/print-controller/get-users");
}

// The simulator program with --demo, stopped when this goes.
class TDemoSimulator {
public:
  // Port 0 lets the system pick a free port, so simulators can run side by side. The address is
  // only known from the line the program prints once it listens, so the constructor waits for that
  // line and takes BaseUrl from it.
  TDemoSimulator() {
    const QString wProgram = QCoreApplication::applicationDirPath() + "/../print-service-sim";
    EXPECT_TRUE(QFile::exists(wProgram)) << wProgram.toStdString();
    FProcess.start(wProgram, {"--demo", "--port", "0"});
    EXPECT_TRUE(FProcess.waitForReadyRead(60000)) << "the simulator said nothing within 60 s";
    static const QRegularExpression cListening("^listening on (http://127\\.0\\.0\\.1:\\d+)$");
    const auto wMatch = cListening.match(QString::fromUtf8(FProcess.readLine()).trimmed());
    EXPECT_TRUE(wMatch.hasMatch());
    BaseUrl = wMatch.captured(1);
  }
  ~TDemoSimulator() {
    ::kill(pid_t(FProcess.processId()), SIGTERM);
    // Waits for the program to end by itself, as a QProcess destroyed while its program still runs
    // kills it.
    FProcess.waitForFinished(60000);
  }
  // One object stands for one running program, which must be stopped once.
  TDemoSimulator(const TDemoSimulator&) = delete;
  TDemoSimulator& operator=(const TDemoSimulator&) = delete;

  QString BaseUrl;

private:
  QProcess FProcess;
};

}  // namespace

TEST(DemoDirectory, HoldsEightHundredPeopleWithUniqueLoginsKovacsCeciliaAndTwoNamesakes) {
  TDemoSimulator wSimulator;
  const QByteArray wReply = DirectoryReply(wSimulator.BaseUrl);
  rapidjson::Document wDocument;
  wDocument.Parse(wReply.constData(), size_t(wReply.size()));
  ASSERT_FALSE(wDocument.HasParseError());
  // The order matters: rapidjson may be asked for a member only on an object that has it, and &&
  // stops at the first check that fails.
  ASSERT_TRUE(wDocument.IsObject() && wDocument.HasMember("result") && wDocument["result"].IsArray());

  QSet<QString> wLogins;
  // Logins are gathered under each name in the order of the reply, so a list longer than one means
  // namesakes.
  QMap<QString, QStringList> wLoginsByName;
  QSet<QChar> wLetters;
  for (const rapidjson::Value& wUser : wDocument["result"].GetArray()) {
    ASSERT_TRUE(wUser.IsObject() && wUser.HasMember("username") && wUser.HasMember("full_name"));
    const QString wLogin = QString::fromUtf8(wUser["username"].GetString());
    const QString wName = QString::fromUtf8(wUser["full_name"].GetString());
    EXPECT_FALSE(wLogin.isEmpty());
    EXPECT_TRUE(wName.contains(u' ')) << wName.toStdString();
    // The program's table of selectable users keeps 20 characters of each.
    EXPECT_LE(wLogin.size(), 20) << wLogin.toStdString();
    // QString counts characters here, not UTF-8 bytes: Kovács Cecília is 14 long, though it takes
    // 16 bytes in the reply.
    EXPECT_LE(wName.size(), 20) << wName.toStdString();
    EXPECT_FALSE(wLogins.contains(wLogin)) << "twice: " << wLogin.toStdString();
    wLogins.insert(wLogin);
    wLoginsByName[wName] << wLogin;
    for (const QChar wChar : wName)
      wLetters.insert(wChar);
  }
  // A login that came twice would be counted once here, so 800 means 800 different logins.
  EXPECT_EQ(wLogins.size(), 800);
  EXPECT_EQ(wLoginsByName.value(QStringLiteral("Kovács Cecília")), QStringList{QStringLiteral("kovacs.cecilia")});
  QMap<QString, QStringList> wNamesakes;
  for (auto wName = wLoginsByName.cbegin(); wName != wLoginsByName.cend(); ++wName)
    if (wName.value().size() > 1)
      wNamesakes.insert(wName.key(), wName.value());
  // The whole map is compared, so a second pair of namesakes anywhere in the directory fails as
  // well.
  EXPECT_EQ(wNamesakes,
            (QMap<QString, QStringList>{
                {QStringLiteral("Nagy István"), {QStringLiteral("nagy.istvan"), QStringLiteral("nagy.istvan2")}}}));
  // The six users of the demo's cards and monitored list, as they were.
  const std::pair<const char*, QString> cSix[] = {
      {"anna", QStringLiteral("Kiss Anna")},     {"bela", QStringLiteral("Nagy Béla")},
      {"cecil", QStringLiteral("Kovács Cecil")}, {"dora", QStringLiteral("Szőke Dóra")},
      {"erno", QStringLiteral("Fűzi Ernő")},     {"gyorgy", QStringLiteral("Tűzkő György")}};
  // Each of the six names must lead to exactly one login, so no generated person may share a name
  // with them.
  for (const auto& [wLogin, wName] : cSix)
    EXPECT_EQ(wLoginsByName.value(wName), QStringList{QString::fromLatin1(wLogin)});
  // Each of the 18 accented Hungarian letters has to occur in at least one name, so the directory
  // also tries out how they are sent and read.
  for (const QChar wLetter : QStringLiteral("áéíóöőúüűÁÉÍÓÖŐÚÜŰ"))
    EXPECT_TRUE(wLetters.contains(wLetter)) << QString(wLetter).toStdString();
}

// Generated, not drawn at random: another simulator, in this process, has
// the same directory to the byte.
TEST(DemoDirectory, IsTheSameInEveryRun) {
  TDemoSimulator wSimulator;
  TPrintServiceSim wSim;
  // The same two loads, in this order and before Start, have to build what the separate program
  // serves with --demo.
  TDemoData::Load(wSim);
  TDemoData::LoadDirectory(wSim);
  wSim.Start();
  const QByteArray wHere = DirectoryReply(wSim.BaseUrl());
  // Without a least size, two equally empty or failed replies would pass as the same directory;
  // 800 people at 40 bytes each make 32000.
  EXPECT_GT(wHere.size(), 800 * 40);
  EXPECT_EQ(wHere, DirectoryReply(wSimulator.BaseUrl));
}
