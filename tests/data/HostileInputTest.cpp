// Hostile input from the network and from the station's own files: the
// data module against the in-process simulator over real HTTP, on real
// files in a scratch folder.

#include "data/dmData.h"
#include "platform/AnsiCodePage.h"
#include "platform/AppPaths.h"
#include "platform/Json.h"
#include "platform/RegionalFormats.h"
#include "platform/TextLines.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/LoggedInFixture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <new>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

TSimReply Reply(const QByteArray& pBody, int pStatus = 200) {
  TSimReply wReply;
  wReply.Status = pStatus;
  wReply.StatusText = pStatus == 200 ? "OK" : "Error";
  wReply.Body = pBody;
  return wReply;
}

QByteArray Nested(int pDepth, const QByteArray& pInner = QByteArray()) {
  return QByteArray(pDepth, '[') + pInner + QByteArray(pDepth, ']');
}

// Every file below the folder, as paths relative to it.
QStringList FilesBelow(const QString& pFolder) {
  QStringList wFiles;
  for (QDirIterator wIt(pFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
       wIt.hasNext();)
    wFiles << QDir(pFolder).relativeFilePath(wIt.next());
  wFiles.sort();
  return wFiles;
}

using HostileInputTest = TLoggedInFixture;

}  // namespace

// --- identifiers ---

// An identifier from the poll reply goes into the download and printed-
// report paths as one path segment, and into the temp file name only as a
// plain name inside the temp folder; nothing lands anywhere else.
TEST_F(HostileInputTest, IdentifiersStayInTheirPathSegmentAndTheTempFolder) {
  struct TCase {
    const char* Name;
    QString Id;
    QByteArray Segment;  // as it goes on the wire
  };
  const TCase wCases[] = {
      {"dot-dot slash", "../", "..%2F"},
      {"dot-dot", "..", "%2E%2E"},
      {"slash", "a/b", "a%2Fb"},
      {"question mark", "a?x=1", "a%3Fx=1"},
      {"hash", "a#b", "a%23b"},
      {"encoded slash", "%2F", "%252F"},
      {"NUL", QString::fromUtf16(u"a\0b", 3), "a%00b"},
      {"backslash", "..\\..\\x", "..%5C..%5Cx"},
      {"10,000 characters", QString(10000, u'x'), QByteArray(10000, 'x')},
  };
  // Beside the scratch folder nothing may appear either.
  const QDir wParent(FScratch.Folder() + "..");
  const QStringList wAround = wParent.entryList({"temp_*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    // The poll reads the identifier as it came; with no printer to take the
    // card, nothing is fetched for it.
    FSim.Script("/api/print-controller/get-ehic",
                Reply("{\"result\":[{\"document_attachment_id\":" + TJsonWriter::Quote(wCase.Id).toUtf8() + "}]}"));
    FData->DoMonitoring();
    ASSERT_EQ(FSim.Requests().size(), 1);
    QStringList wLines = NewLines();
    ASSERT_FALSE(wLines.isEmpty());
    // The log names the identifier as it came.
    EXPECT_TRUE(wLines.back().startsWith("A " + wCase.Id + QStringLiteral(" azonosítójú csatolmány ")))
        << wLines.back().left(200).toStdString();
    FSim.ClearRecording();

    const QByteArray wTarget = "/api/attachments/download/" + wCase.Segment;
    FSim.Script(wTarget, Reply("{\"result\":{\"fileName\":\"c.pdf\",\"file\":{\"data\":[37,80,68,70]}}}"));
    QString wFile;
    const bool wSaved = FData->DownloadAttach(wCase.Id, wFile);
    const QList<TSimRequest> wRequests = FSim.Requests();
    ASSERT_EQ(wRequests.size(), 1);
    EXPECT_EQ(wRequests[0].Target, wTarget);
    // A file, if any, is the plain name inside the temp folder.
    const QStringList wWritten = FilesBelow(FScratch.Folder()).filter(QRegularExpression("temp_"));
    if (wSaved) {
      EXPECT_EQ(wWritten, QStringList{"temp/temp_" + wCase.Id + ".pdf"});
      EXPECT_EQ(wFile, FScratch.Path("temp/temp_" + wCase.Id + ".pdf"));
      QFile::remove(wFile);
    } else {
      EXPECT_EQ(wWritten, QStringList());
    }
    EXPECT_EQ(wParent.entryList({"temp_*"}, QDir::AllEntries | QDir::Hidden | QDir::System), wAround);
    NewLines();

    FSim.ClearRecording();
    FSim.Script("/api/print-controller/" + wCase.Segment + "/printed", Reply("{}"));
    EXPECT_EQ(FData->DoSetEHICPrinted(wCase.Id), TReportOutcome::Accepted);
    EXPECT_EQ(FSim.LastRequest()->Target, "/api/print-controller/" + wCase.Segment + "/printed");
    NewLines();
    FSim.ClearRecording();
  }
}

// Line breaks in what the service sends (an identifier, an error page)
// stay inside the one log line they belong to: the file holds exactly the
// lines the view got, and none reads like a line the program wrote.
TEST_F(HostileInputTest, LineBreaksFromOutsideStayInsideTheirLogLine) {
  QStringList wShown;
  FData->SetOnDataLog([&wShown](TdtmData* pSender) { wShown << pSender->DataLogSzoveg(); });
  const QByteArray wForged =
      "5\\r\\n2024. 03. 15. 10:00:00 - A 6 azonos\u00edt\u00f3j\u00fa csatolm\u00e1ny ki lett nyomtatva";
  FSim.Script("/api/print-controller/get-ehic",
              Reply("{\"result\":[{\"document_attachment_id\":\"" + wForged + "\"}]}"));
  FData->DoMonitoring();
  // The poll, the queue that cannot be read (no printer), the card's line.
  ASSERT_EQ(wShown.size(), 3);
  EXPECT_TRUE(
      wShown[2].contains(QStringLiteral(" - A 5 2024. 03. 15. 10:00:00 - A 6 azonosítójú csatolmány ki lett "
                                        "nyomtatva azonosítójú csatolmány nyomtatása nem sikerült")))
      << wShown[2].toStdString();

  FSim.Script("/api/attachments/download/x", Reply("<html>\r\n<body>502 Bad Gateway</body>\n</html>\r", 502));
  QString wFile;
  EXPECT_FALSE(FData->DownloadAttach("x", wFile));
  ASSERT_EQ(wShown.size(), 5);
  EXPECT_TRUE(
      wShown[4].endsWith(QStringLiteral(" - Hibás lekérés! Hiba: <html> <body>502 Bad Gateway</body> </html> ")))
      << wShown[4].toStdString();
  const QStringList wFile2 = LogMessages(*FData).mid(FLogStart);
  ASSERT_EQ(wFile2.size(), wShown.size());
  EXPECT_FALSE(wFile2.contains(QStringLiteral("A 6 azonosítójú csatolmány ki lett nyomtatva")));
}

// --- credentials ---

// Login names and passwords of any shape go out as exact JSON strings; the
// password reaches no log line, no settings file and no output stream,
// whether the login is accepted, refused or answered with the password
// echoed back.
TEST_F(HostileInputTest, CredentialsAreSentExactlyAndThePasswordIsNeverWrittenAnywhere) {
  struct TCase {
    const char* Name;
    QString User;
    QString Password;
  };
  const TCase wCases[] = {
      {"quotes", "o\"perator'", "p\"a'ss\"\""},
      {"backslashes", "op\\\\erator\\", "\\p\\a\\s\\s\\u0041"},
      {"control characters", QStringLiteral("op\terator\r\n\x01"), QStringLiteral("pa\x01\x1f\x7fss\r\n\b\f")},
      {"300 characters", QString(300, u'u'), QString(150, u'P') + QString(150, u'\u0151')},
      {"JSON breaking out", "x\",\"unic\":\"0", "\",\"username\":\"operator"},
  };
  // The streams: what the data module could print goes to a file here.
  const QString wOutput = FScratch.Path("output.txt");
  std::fflush(stdout);
  std::fflush(stderr);
  const int wSavedOut = ::dup(1), wSavedErr = ::dup(2);
  const int wFile = ::open(QFile::encodeName(wOutput).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(wFile, 0);
  ::dup2(wFile, 1);
  ::dup2(wFile, 2);

  const QByteArray wIniBefore = ReadBytes(FScratch.IniPath());
  for (const TCase& wCase : wCases) {
    FSim.AddOperator({wCase.User, wCase.Password, "F", "O"});
    // accepted; refused by the service; a refusal that echoes the body
    EXPECT_TRUE(FData->DoLogin(wCase.User, wCase.Password)) << wCase.Name;
    EXPECT_FALSE(FData->DoLogin(wCase.User, wCase.Password + "x")) << wCase.Name;
    FSim.Script("/auth/login", Reply("{\"password\":" + TJsonWriter::Quote(wCase.Password).toUtf8() + "}", 500));
    EXPECT_FALSE(FData->DoLogin(wCase.User, wCase.Password)) << wCase.Name;

    for (const TSimRequest& wRequest : FSim.Requests()) {
      const auto wBody = TJsonDocument::ParseUtf8(std::string_view(wRequest.Body.constData(), wRequest.Body.size()));
      ASSERT_TRUE(wBody && wBody->Root().IsObject()) << wCase.Name;
      EXPECT_EQ(wBody->Root().Member("username").Text(), wCase.User) << wCase.Name;
      EXPECT_TRUE(wBody->Root().Member("password").Text().startsWith(wCase.Password)) << wCase.Name;
      EXPECT_EQ(wBody->Root().Member("unic").Text(), TdtmData::DefaultUnic) << wCase.Name;
    }
    FSim.ClearRecording();
    const QStringList wLines = NewLines();
    EXPECT_EQ(wLines.size(), 6) << wCase.Name;  // start and outcome of each attempt
    for (const QString& wLine : wLines)
      EXPECT_FALSE(wLine.contains(wCase.Password)) << wCase.Name;
    EXPECT_FALSE(ReadBytes(FData->LogFileName()).contains(TAnsiCodePage::Encode(wCase.Password))) << wCase.Name;
  }

  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(wSavedOut, 1);
  ::dup2(wSavedErr, 2);
  ::close(wSavedOut);
  ::close(wSavedErr);
  ::close(wFile);
  const QByteArray wPrinted = ReadBytes(wOutput);
  // What failed above went to the captured streams too.
  if (HasFailure())
    std::fputs(wPrinted.constData(), stderr);
  const QByteArray wLog = ReadBytes(FData->LogFileName());
  EXPECT_EQ(ReadBytes(FScratch.IniPath()), wIniBefore);
  for (const TCase& wCase : wCases) {
    for (const QByteArray& wForm : {wCase.Password.toUtf8(), wCase.Password.toLatin1()}) {
      EXPECT_FALSE(wPrinted.contains(wForm)) << wCase.Name;
      EXPECT_FALSE(wLog.contains(wForm)) << wCase.Name;
    }
  }
}

// --- replies that nest deeply ---

// 100,000 nested arrays where each operation expects something else: read
// without recursion, refused like any other unusable reply.
TEST_F(HostileInputTest, DeeplyNestedRepliesAreRefusedWithoutStackOverflow) {
  const QByteArray wDeep = Nested(100000);
  FSim.Script("/api/print-controller/get-ehic", Reply("{\"result\":" + wDeep + "}"));
  FData->DoMonitoring();
  EXPECT_EQ(NewLines(), QStringList{QStringLiteral("Sikeres lekérés. Nyomtatandó adat 1 db.")});

  FSim.Script("/api/print-controller/get-users", Reply("{\"result\":" + wDeep + "}"));
  EXPECT_FALSE(FData->GetUsers());
  EXPECT_EQ(NewLines().mid(1), (QStringList{QStringLiteral("A felhasználók lekérése sikeres. (1 db)"),
                                            QStringLiteral("A felhasználók lekérése sikertelen")}));

  FSim.Script("/api/attachments/download/9",
              Reply("{\"result\":{\"fileName\":\"x.pdf\",\"file\":{\"data\":" + wDeep + "}}}"));
  QString wFile;
  EXPECT_FALSE(FData->DownloadAttach("9", wFile));
  const QStringList wLines = NewLines();
  ASSERT_EQ(wLines.size(), 2);
  EXPECT_TRUE(wLines[1].startsWith(QStringLiteral("Hibás adat! Hiba: "))) << wLines[1].toStdString();
  EXPECT_FALSE(QFile::exists(FScratch.Path("temp/temp_9.pdf")));

  FSim.Script("/auth/login", Reply("{\"result\":" + wDeep + "}"));
  EXPECT_FALSE(FData->DoLogin("operator", "titok"));
  EXPECT_EQ(NewLines().back(), QStringLiteral("Hibás adatok a bejelentkezéskor. Felhasználó:operator"));

  // A nested array in place of an identifier skips that element only.
  FSim.Script("/api/print-controller/get-ehic", Reply("{\"result\":[{\"document_attachment_id\":" + Nested(1000, "1") +
                                                      "},{\"document_attachment_id\":\"7\"}]}"));
  FData->DoMonitoring();
  const QStringList wPoll = NewLines();
  ASSERT_EQ(wPoll.size(), 3);
  EXPECT_EQ(wPoll[0], QStringLiteral("Sikeres lekérés. Nyomtatandó adat 2 db."));
  EXPECT_EQ(wPoll[2], QStringLiteral("A 7 azonosítójú csatolmány nyomtatása nem sikerült"));
}

// --- the station's own files ---

// A 100 KB line in the settings file, before the server address or as the
// address itself: read within the profile-string limit, no harm done.
TEST_F(HostileInputTest, SettingsFileWithA100KbLine) {
  const QByteArray wLong(100 * 1024, 'a');
  WriteBytes(FScratch.IniPath(),
             "[JUNK]\nX=" + wLong + "\n" + wLong + "\n[SERVER]\nURL=" + FSim.BaseUrl().toUtf8() + "\n");
  EXPECT_TRUE(FData->DoLogin("operator", "titok"));
  EXPECT_EQ(FData->ServerURL(), FSim.BaseUrl());

  WriteBytes(FScratch.IniPath(), "[SERVER]\nURL=" + FSim.BaseUrl().toUtf8() + "/" + wLong + "\n");
  EXPECT_FALSE(FData->DoLogin("operator", "titok"));
  EXPECT_EQ(FData->ServerURL().size(), 2047);
  EXPECT_EQ(NewLines().mid(2), (QStringList{QStringLiteral("Bejelentkezés indítása. Felhasználó:operator"),
                                            QStringLiteral("Hibás bejelentkezés. Felhasználó:operator")}));
}

// A day's log file with bytes that are no valid text in its encoding, NULs
// and stray breaks: a fresh run reads it, keeps its lines and appends.
TEST_F(HostileInputTest, LogFileWithInvalidBytes) {
  struct TCase {
    const char* Name;
    QByteArray Bytes;
  };
  const TCase wCases[] = {
      {"UTF-8 mark, invalid sequences", QByteArray("\xEF\xBB\xBF"
                                                   "a\xC3\x28\xFF\xFE\r\n\xED\xA0\x80 b\r\n",
                                                   17)},
      {"code page with NUL and lone breaks", QByteArray("x\0y\rz\n\x81\x83\x88\x90\x98\r\n", 13)},
      {"UTF-16 with a lone surrogate and an odd byte", QByteArray("\xFF\xFE"
                                                                  "a\0\x00\xD8\r\0\n\0\x41",
                                                                  11)},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    TdtmData wData;
    const QString wFile = FData->LogFileName();
    WriteBytes(wFile, wCase.Bytes);
    TTextLines wBefore;
    wBefore.LoadFromFile(wFile);
    wData.AddDataLog("Zentavo program indítása");
    TTextLines wAfter;
    wAfter.LoadFromFile(wFile);
    EXPECT_EQ(wAfter.Encoding(), wBefore.Encoding());
    EXPECT_EQ(wAfter.Lines(), wBefore.Lines() + QStringList{wData.DataLogSzoveg()});
  }
}

// --- a data array of 50 million elements ---

namespace {

constexpr qsizetype cHugeElements = 50'000'000;

long ResidentKb() {
  QFile wFile("/proc/self/statm");
  if (!wFile.open(QIODevice::ReadOnly))
    return 0;
  return wFile.readAll().split(' ').value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace

// The child side of the test below: runs only when that test starts it.
// It downloads the huge reply with a memory limit (outside the sanitizer
// build, whose shadow memory a limit would break) and writes what happened
// and how much its peak resident memory grew.
TEST(HostileInputChild, HugeDataArray) {
  const QByteArray wFolder = qgetenv("ZENTAVO_HOSTILE_CHILD");
  if (wFolder.isEmpty())
    GTEST_SKIP() << "runs as the child of HostileInputTest.DataArrayOf50MillionElements";
  const qint64 wReplyBytes = qgetenv("ZENTAVO_HOSTILE_REPLY_BYTES").toLongLong();
  TAppPaths::SetExePath(QString::fromLocal8Bit(wFolder) + "/Zentavo");
  TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
  TdtmData wData;
  ASSERT_TRUE(wData.DoLogin("operator", "titok"));

  const long wBefore = ResidentKb();
  QByteArray wLimit = "none";
  if (!UnderAddressSanitizer()) {
    QFile wStatm("/proc/self/statm");
    wStatm.open(QIODevice::ReadOnly);
    const rlim_t wNow = rlim_t(wStatm.readAll().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE));
    const rlim_t wMax = wNow + rlim_t(2 * wReplyBytes) + (256u << 20);
    const rlimit wRlimit{wMax, wMax};
    setrlimit(RLIMIT_AS, &wRlimit);
    wLimit = QByteArray::number(qint64(wMax >> 20)) + " MB";
  }
  QByteArray wOutcome;
  QString wFile;
  try {
    wOutcome = wData.DownloadAttach("huge", wFile) ? "saved" : "refused";
  } catch (const std::bad_alloc&) {
    wOutcome = "raised std::bad_alloc";
  } catch (const std::exception& wError) {
    wOutcome = QByteArray("raised ") + wError.what();
  }
  rusage wUsage{};
  getrusage(RUSAGE_SELF, &wUsage);
  const qint64 wSize = wOutcome == "saved" ? QFileInfo(wFile).size() : -1;
  WriteBytes(QString::fromLocal8Bit(wFolder) + "/child-result",
             wOutcome + "\n" + QByteArray::number(qint64(wUsage.ru_maxrss - wBefore)) + "\n" +
                 QByteArray::number(wSize) + "\n" + wLimit + "\n");
}

// 50 million bytes as a JSON array (100 MB of reply): refused or turned
// into the file, within about twice the reply's size of memory, and never
// an out-of-memory kill. The download runs in a child process so that its
// peak memory can be measured and limited.
TEST_F(HostileInputTest, DataArrayOf50MillionElements) {
  QByteArray wBody;
  wBody.reserve(2 * cHugeElements + 100);
  wBody += "{\"result\":{\"fileName\":\"huge.pdf\",\"file\":{\"type\":\"Buffer\",\"data\":[";
  const qsizetype wStart = wBody.size();
  wBody.resize(wStart + 2 * cHugeElements - 1);
  for (qsizetype i = 0; i < cHugeElements; ++i) {
    wBody[wStart + 2 * i] = '7';
    if (i + 1 < cHugeElements)
      wBody[wStart + 2 * i + 1] = ',';
  }
  wBody += "]}}}";
  FSim.Script("/api/attachments/download/huge", Reply(wBody));
  const qint64 wReplyBytes = wBody.size();
  wBody.clear();
  wBody.squeeze();

  const QByteArray wExe = QFile::encodeName(QFileInfo("/proc/self/exe").symLinkTarget());
  const QByteArray wFilter = "--gtest_filter=HostileInputChild.HugeDataArray";
  char* wArgs[] = {const_cast<char*>(wExe.constData()), const_cast<char*>(wFilter.constData()), nullptr};
  std::vector<QByteArray> wEnvText;
  for (char** wVar = environ; *wVar; ++wVar)
    wEnvText.emplace_back(*wVar);
  wEnvText.push_back("ZENTAVO_HOSTILE_CHILD=" + QFile::encodeName(FScratch.Folder()));
  wEnvText.push_back("ZENTAVO_HOSTILE_REPLY_BYTES=" + QByteArray::number(wReplyBytes));
  std::vector<char*> wEnv;
  for (QByteArray& wVar : wEnvText)
    wEnv.push_back(wVar.data());
  wEnv.push_back(nullptr);
  pid_t wPid = 0;
  ASSERT_EQ(posix_spawn(&wPid, wExe.constData(), nullptr, nullptr, wArgs, wEnv.data()), 0);
  int wStatus = 0;
  ASSERT_EQ(waitpid(wPid, &wStatus, 0), wPid);
  ASSERT_TRUE(WIFEXITED(wStatus)) << "the child was killed by signal " << WTERMSIG(wStatus);
  ASSERT_EQ(WEXITSTATUS(wStatus), 0);

  const QList<QByteArray> wResult = ReadBytes(FScratch.Path("child-result")).split('\n');
  ASSERT_GE(wResult.size(), 4);
  const QByteArray wOutcome = wResult[0];
  const qint64 wGrowthKb = wResult[1].toLongLong();
  // DownloadAttach reads the reply whole into a document tree today: a
  // node per element, far beyond this bound (std::bad_alloc under the
  // limit, over a gigabyte without one). A streaming reader of the data
  // array keeps within it.
  EXPECT_TRUE(wOutcome == "saved" || wOutcome == "refused")
      << "DownloadAttach " << wOutcome.toStdString() << " (memory limit " << wResult[3].toStdString() << ")";
  EXPECT_LE(wGrowthKb, 2 * wReplyBytes / 1024 + 65536) << "peak resident memory grew by " << wGrowthKb / 1024
                                                       << " MB for a reply of " << wReplyBytes / (1 << 20) << " MB";
  if (wOutcome == "saved") {
    EXPECT_EQ(wResult[2].toLongLong(), cHugeElements);
  }
}
