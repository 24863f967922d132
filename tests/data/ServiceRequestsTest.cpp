/*
 * Runs the data object's service calls (user directory, attachment download, printed report, poll)
 * against a scripted HTTP simulator and checks the bytes sent, the log lines, the tables and the
 * files left in a scratch folder. A test scripts a reply for a path, makes the call on FData, then
 * reads FSim for the request and the log, table or folder for the effect. These objects keep their
 * state through a whole test, so the table-driven tests reset a table or the temp folder, or note
 * the log length, before each case.
 */
#include "data/dmData.h"
#include "platform/RegionalFormats.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/LoggedInFixture.h"
#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// First log line the tests expect from GetUsers, whatever the reply turns out to be.
const QString cGetUsersStart =
    QStringLiteral("A bejelentkezett felhasználó intézményéhez tartozó felhasználók lekérése");
// Log line for a fetch that yields no users. It may stand alone or follow a more exact line; some
// replies log another line in its place, or nothing.
const QString cGetUsersFailed = QStringLiteral("A felhasználók lekérése sikertelen");

// Both arguments are pasted in as raw JSON. The file name gets its quotes here, so a backslash in
// it must arrive already escaped; the data gets nothing added, so a case can pass a string where
// the array belongs.
QByteArray DownloadBody(const QByteArray& pFileName, const QByteArray& pData) {
  return "{\"result\":{\"fileName\":\"" + pFileName + "\",\"file\":{\"type\":\"Buffer\",\"data\":" + pData + "}}}";
}

using ServiceRequestsTest = TLoggedInFixture;

}  // namespace

// --- on the wire ---

TEST_F(ServiceRequestsTest, PollDownloadAndPrintedReportGoOutWholeWithTheSessionCookie) {
  // A login whose session cookie the test knows; every later request carries it.
  TSimReply wLogin = SimReply("{\"result\":{\"username\":\"operator\",\"fullname\":\"Op\",\"organization\":\"P\"}}");
  // Only the name and value may come back in the Cookie header. The attributes Path and HttpOnly
  // are instructions to the client and must not be sent.
  wLogin.Headers.push_back({"Set-Cookie", "sid=c0ffee42; Path=/; HttpOnly"});
  FSim.Script("/auth/login", wLogin);
  ASSERT_TRUE(FData->DoLogin("operator", "titok"));
  AddTableUser(FData->mdaMonitoredUsers, "anna", "Kiss Anna");
  // The quotes and the accent make the poll body prove both JSON escaping and UTF-8 encoding.
  AddTableUser(FData->mdaMonitoredUsers, "bela", QStringLiteral("Nagy \"Béla\""));
  FSim.Script("/api/print-controller/get-ehic", SimReply("{\"result\":[]}"));
  FSim.Script("/api/attachments/download/4711", SimReply(DownloadBody("x.pdf", "[37]")));
  FSim.Script("/api/print-controller/4711/printed", SimReply(""));
  // Drops what was recorded so far, the login included, so that indexes 0 to 2 below are the poll,
  // the download and the report.
  FSim.ClearRecording();

  FData->DoMonitoring();
  QString wFile;
  ASSERT_TRUE(FData->DownloadAttach("4711", wFile));
  ASSERT_EQ(FData->DoSetEHICPrinted("4711"), TReportOutcome::Accepted);

  // The header block is compared byte for byte, so order and spelling count as much as the values.
  // Content-Length stays out of it because the GET has none; the two POSTs append theirs. The port
  // is known only at run time.
  const QByteArray wHeaders = "Host: 127.0.0.1:" + QByteArray::number(FSim.Port()) +
                              "\r\n"
                              "Cookie: sid=c0ffee42\r\n"
                              "Connection: Keep-Alive\r\n"
                              "Content-Type: application/json; charset=utf-8\r\n"
                              "Accept: application/json\r\n"
                              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                              "Cache-Control: no-cache\r\n";
  // The monitored users in table order, without blanks between the tokens. The é is two bytes
  // here, and Content-Length below must count bytes, not characters.
  const QByteArray wPollBody =
      "{\"monitoredUsers\":[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"},"
      "{\"username\":\"bela\",\"full_name\":\"Nagy \\\"B\xC3\xA9la\\\"\"}]}";
  const QList<TSimRequest> wRequests = FSim.Requests();
  ASSERT_EQ(wRequests.size(), 3);
  // The POSTs go out as HTTP/1.0 and the GET as HTTP/1.1, with the same header block otherwise.
  EXPECT_EQ(wRequests[0].Raw, "POST /api/print-controller/get-ehic HTTP/1.0\r\n" + wHeaders +
                                  "Content-Length: " + QByteArray::number(wPollBody.size()) + "\r\n\r\n" + wPollBody);
  EXPECT_EQ(wRequests[1].Raw, "GET /api/attachments/download/4711 HTTP/1.1\r\n" + wHeaders + "\r\n");
  EXPECT_EQ(wRequests[2].Raw,
            "POST /api/print-controller/4711/printed HTTP/1.0\r\n" + wHeaders + "Content-Length: 0\r\n\r\n");
}

// --- the user directory ---

TEST_F(ServiceRequestsTest, UsersThatAreMonitoredAlreadyAreLeftOut) {
  // The literal is split after \xA1 because the following c is a hex digit and would otherwise be
  // read as part of the escape.
  FSim.Script("/api/print-controller/get-users",
              SimReply("{\"result\":[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"},"
                       "{\"username\":\"bela\",\"full_name\":\"Nagy B\xC3\xA9la\"},"
                       "{\"username\":\"cecil\",\"full_name\":\"Kov\xC3\xA1"
                       "cs Cecil\"}]}"));
  AddTableUser(FData->mdaMonitoredUsers, "bela", QStringLiteral("Nagy Béla"));
  EXPECT_TRUE(FData->GetUsers());
  // The count is that of the reply's elements, taken before monitored users are left out: 3 are
  // reported although only anna and cecil reach the table.
  EXPECT_EQ(NewLines(), (QStringList{cGetUsersStart, QStringLiteral("A felhasználók lekérése sikeres. (3 db)")}));
  EXPECT_EQ(TableRows(FData->mdaUsers), (QStringList{"anna|Kiss Anna", QStringLiteral("cecil|Kovács Cecil")}));
  EXPECT_EQ(FSim.LastRequest()->Method, "GET");
  EXPECT_EQ(FSim.LastRequest()->Target, "/api/print-controller/get-users");
}

// Every case here succeeds. They pin down how a login name is compared with the monitored ones
// (exactly, with case and blanks) and what becomes of the texts on their way into the table.
TEST_F(ServiceRequestsTest, DirectoryEdgeCases) {
  struct TCase {
    const char* Name;
    QStringList Monitored;
    QByteArray Reply;
    bool Result;
    // Expected rows as login name and full name joined by a bar, in reply order. "cecil|" is a row
    // whose full name is empty.
    QStringList Rows;
  };
  // The cut to 20 counts characters, not bytes: "Kovácsné Szőke " takes 15 and "Erzsé" the other
  // 5, although these 20 characters are 24 bytes in UTF-8. Login names are not cut, so the
  // 25-letter monitored name removes its equal but not the 26-letter name that starts with it.
  // Repeated names are kept as often as they are listed, unless monitored, and then every
  // occurrence goes.
  const TCase wCases[] = {
      {"everybody monitored",
       {"anna", "bela"},
       "{\"result\":[{\"username\":\"anna\"},{\"username\":\"bela\"}]}",
       true,
       {}},
      {"element without username is skipped, missing full name is empty",
       {},
       "{\"result\":[{\"username\":\"anna\",\"full_name\":\"A\"},{\"full_name\":\"X\"},7,{\"username\":\"cecil\"}]}",
       true,
       {"anna|A", "cecil|"}},
      {"letter case counts", {"Anna"}, "{\"result\":[{\"username\":\"anna\",\"full_name\":\"A\"}]}", true, {"anna|A"}},
      {"listed twice", {}, "{\"result\":[{\"username\":\"anna\"},{\"username\":\"anna\"}]}", true, {"anna|", "anna|"}},
      {"listed twice and monitored",
       {"anna"},
       "{\"result\":[{\"username\":\"anna\"},{\"username\":\"bela\"},{\"username\":\"anna\"}]}",
       true,
       {"bela|"}},
      {"blanks are not trimmed", {"anna "}, "{\"result\":[{\"username\":\"anna\"}]}", true, {"anna|"}},
      {"the login name whole, the full name cut to 20 characters",
       {},
       "{\"result\":[{\"username\":\"abcdefghijklmnopqrstuvwxyz\",\"full_name\":\"Kov\xC3\xA1"
       "csn\xC3\xA9 Sz\xC5\x91ke "
       "Erzs\xC3\xA9"
       "bet Margit\"}]}",
       true,
       {QStringLiteral("abcdefghijklmnopqrstuvwxyz|Kovácsné Szőke Erzsé")}},
      {"a long monitored login name is recognised",
       {"abcdefghijklmnopqrstuvwxy"},
       "{\"result\":[{\"username\":\"abcdefghijklmnopqrstuvwxy\"},{\"username\":\"abcdefghijklmnopqrstuvwxyz\"}]}",
       true,
       {"abcdefghijklmnopqrstuvwxyz|"}},
      {"\\u escapes stay the characters they name",
       {},
       "{\"result\":[{\"username\":\"g\\u00e1bor\",\"full_name\":\"Kov\\u00e1cs \\u0150rs\"}]}",
       true,
       {QStringLiteral("gábor|Kovács Őrs")}},
      {"a login name keeps characters the code page lacks",
       {},
       "{\"result\":[{\"username\":\"n\\u00f1\",\"full_name\":\"N\"},{\"username\":\"\xC3\xB1o\"}]}",
       true,
       {QStringLiteral("nñ|N"), QStringLiteral("ño|")}},
      {"a non-ASCII login name comes back as it was sent",
       {},
       "{\"result\":[{\"username\":\"g\xC3\xA1"
       "bor\",\"full_name\":\"G\"}]}",
       true,
       {QStringLiteral("gábor|G")}},
      {"a reply with a byte-order mark keeps its accents",
       {},
       "\xEF\xBB\xBF{\"result\":[{\"username\":\"c\",\"full_name\":\"Kov\xC3\xA1"
       "cs\"}]}",
       true,
       {QStringLiteral("c|Kovács")}},
  };
  for (const TCase& wCase : wCases) {
    // Closing and reopening empties the table. Without it anna from the first case would still be
    // monitored in the second, which expects her as a row.
    FData->mdaMonitoredUsers.Close();
    FData->mdaMonitoredUsers.Open();
    for (const QString& wUser : wCase.Monitored)
      AddTableUser(FData->mdaMonitoredUsers, wUser, "M");
    FSim.Script("/api/print-controller/get-users", SimReply(wCase.Reply));
    EXPECT_EQ(FData->GetUsers(), wCase.Result) << wCase.Name;
    // The table stays open even when everybody is monitored and no row is left; such an empty
    // result is a success, unlike the empty array in DirectoryFailures.
    EXPECT_TRUE(FData->mdaUsers.Active()) << wCase.Name;
    EXPECT_EQ(TableRows(FData->mdaUsers), wCase.Rows) << wCase.Name;
  }
}

// GetUsers returns false in all of these, but at two stages: most replies are turned down before
// the users table is touched, while an array without a usable element has already cost the old
// content.
TEST_F(ServiceRequestsTest, DirectoryFailures) {
  struct TCase {
    const char* Name;
    TSimReply Reply;
    QStringList Lines;
    // True when the old table is gone and left closed; false when it is still open with its one
    // old row.
    bool TableTouched;
  };
  // The log line depends on how far the reply could be read. An error object with both code and
  // text is reported with them, one without its text falls back to the general line, and a result
  // that is a string or null adds no line at all. An array first logs its element count, so two
  // elements without a login name give "(2 db)" and then the failure.
  const TCase wCases[] = {
      {"refused",
       SimReply("{\"result\":{\"errorCode\":403,\"error\":\"no\"}}", 403, "Forbidden"),
       {"Hibás lekérés! Hiba: {\"result\":{\"errorCode\":403,\"error\":\"no\"}}", cGetUsersFailed},
       false},
      {"not JSON", SimReply("<html/>"), {cGetUsersFailed}, false},
      {"empty", SimReply(""), {cGetUsersFailed}, false},
      {"no result", SimReply("{\"users\":[]}"), {cGetUsersFailed}, false},
      {"an array reply", SimReply("[]"), {cGetUsersFailed}, false},
      {"error object",
       SimReply("{\"result\":{\"errorCode\":\"E7\",\"error\":\"Session expired\"}}"),
       {QStringLiteral("Hibás adat! Hiba: E7 - Session expired")},
       false},
      {"error object without its text", SimReply("{\"result\":{\"errorCode\":\"E7\"}}"), {cGetUsersFailed}, false},
      {"object without errorCode",
       SimReply("{\"result\":{\"x\":1}}"),
       {QStringLiteral("Hibás formátumú válasz a felhasználók lekérésekor!")},
       false},
      {"a string", SimReply("{\"result\":\"x\"}"), {}, false},
      {"null", SimReply("{\"result\":null}"), {}, false},
      {"empty array",
       SimReply("{\"result\":[]}"),
       {QStringLiteral("A felhasználók lekérése sikeres. (0 db)"), cGetUsersFailed},
       true},
      {"no usable element",
       SimReply("{\"result\":[{\"username\":\"\"},{}]}"),
       {QStringLiteral("A felhasználók lekérése sikeres. (2 db)"), cGetUsersFailed},
       true},
  };
  for (const TCase& wCase : wCases) {
    // a table left from an earlier fetch shows whether the failure touched it
    FData->mdaUsers.Close();
    FData->mdaUsers.Open();
    FData->mdaUsers.Append();
    FData->mdaUsers.SetField("USERNAME", "old");
    FData->mdaUsers.Post();
    // The log grows from case to case, so the lines of this case are those from this index on.
    const qsizetype wBefore = LogMessages(*FData).size();
    FSim.Script("/api/print-controller/get-users", wCase.Reply);
    EXPECT_FALSE(FData->GetUsers()) << wCase.Name;
    QStringList wLines = LogMessages(*FData).mid(wBefore);
    // value(0) gives an empty string when nothing was logged, so that case fails the comparison
    // instead of reading past the end of the list.
    EXPECT_EQ(wLines.value(0), cGetUsersStart) << wCase.Name;
    EXPECT_EQ(wLines.mid(1), wCase.Lines) << wCase.Name;
    EXPECT_EQ(FData->mdaUsers.Active(), !wCase.TableTouched) << wCase.Name;
    if (!wCase.TableTouched) {
      EXPECT_EQ(FData->mdaUsers.RecordCount(), 1) << wCase.Name;
    }
  }
}

// --- the download ---

TEST_F(ServiceRequestsTest, DownloadWritesTheBytesIntoTheTempFolder) {
  // The data array holds one number per byte: 37, 80, 68 and 70 are the characters %PDF. The file
  // is named after the identifier and takes only the extension from the service's name, so x.pdf
  // for 12 becomes temp_12.pdf.
  FSim.Script("/api/attachments/download/12", SimReply(DownloadBody("x.pdf", "[37,80,68,70]")));
  // A leftover value shows that the call replaces the caller's string rather than appending to it.
  QString wFile = "stale";
  EXPECT_TRUE(FData->DownloadAttach("12", wFile));
  EXPECT_EQ(wFile, FScratch.Path("temp/temp_12.pdf"));
  EXPECT_EQ(ReadBytes(wFile), QByteArray("%PDF"));
  EXPECT_EQ(NewLines(),
            (QStringList{QStringLiteral("Nyomtatandó fájl letöltése (12)"), QStringLiteral("Fájl mentve")}));
  EXPECT_EQ(FSim.LastRequest()->Version, "HTTP/1.1");
  // The GET carries no Content-Length, yet it does carry a Content-Type.
  EXPECT_FALSE(FSim.LastRequest()->Header("Content-Length"));
  EXPECT_EQ(*FSim.LastRequest()->Header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(ServiceRequestsTest, DownloadByteAndExtensionRules) {
  struct TCase {
    QByteArray FileName;
    QByteArray Data;
    QString File;
    // Expected content. Where it begins with a zero byte the length is given explicitly, because
    // QByteArray would otherwise stop at that zero and be empty.
    QByteArray Bytes;
  };
  // Each element is cut to its low 8 bits: 256 gives 00, -1 gives FF and -2147483648 gives 00. The
  // extension runs from the last dot, backslash or colon, and counts only if that character is a
  // dot: a.b.PDF gives .PDF, while in ver1.0\card the backslash is found first from the end and
  // there is none.
  const TCase wCases[] = {
      {"x.pdf", "[256,-1,65]", "temp_7.pdf", QByteArray("\x00\xFF\x41", 3)},
      {"x.pdf", "[37.0,3.7e1,370e-1,-256,2147483647,-2147483648]", "temp_7.pdf", QByteArray("%%%\x00\xFF\x00", 6)},
      {"x.pdf", "[\"37\",\"-1\"]", "temp_7.pdf", QByteArray("%\xFF")},
      {"card", "[49]", "temp_7", "1"},
      {"a.b.PDF", "[49]", "temp_7.PDF", "1"},
      {"ver1.0\\\\card", "[49]", "temp_7", "1"},
      {"C:card", "[49]", "temp_7", "1"},
      {"dir.v2/card", "[49]", "temp_7.v2/card", ""},  // only a dot, backslash or colon ends the search
      {"x.pdf", "[]", "temp_7.pdf", ""},
  };
  for (const TCase& wCase : wCases) {
    // Removing the folder keeps an earlier case's file, often of the same name, from being taken
    // for this one's. It also makes the download create the folder itself.
    QDir(FScratch.Path("temp")).removeRecursively();
    FSim.Script("/api/attachments/download/7", SimReply(DownloadBody(wCase.FileName, wCase.Data)));
    QString wFile;
    const bool wResult = FData->DownloadAttach("7", wFile);
    // The path is handed back even when the file then cannot be created, as in the slash case. A
    // reply that cannot be read leaves it empty instead, see DownloadFailures.
    EXPECT_EQ(wFile, FScratch.Path("temp/") + wCase.File) << wCase.FileName.toStdString();
    if (wCase.File.contains(u'/')) {
      // an extension holding a slash cannot make a file in the temp folder
      EXPECT_FALSE(wResult);
      EXPECT_EQ(QDir(FScratch.Path("temp")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
      continue;
    }
    ASSERT_TRUE(wResult) << wCase.FileName.toStdString() << " " << wCase.Data.toStdString();
    EXPECT_EQ(ReadBytes(wFile), wCase.Bytes) << wCase.Data.toStdString();
  }
}

// A failed download returns false, leaves the caller's path empty and puts no file into the temp
// folder, even if some elements before the bad one were fine.
TEST_F(ServiceRequestsTest, DownloadFailures) {
  struct TCase {
    const char* Name;
    TSimReply Reply;
    QString Line;  // after the start line; empty: none
    // Tells the two stages apart: a refused request ends before the temp folder is made, whereas a
    // reply with unusable content is noticed after that.
    bool FolderMade;
  };
  // Data that is a string fails without a log line of its own. A fraction is quoted with a decimal
  // comma, so 1.5 appears as '1,5'; true has an empty text and is quoted as ''.
  const TCase wCases[] = {
      {"refused", SimReply("nincs ilyen", 404, "Not Found"), "Hibás lekérés! Hiba: nincs ilyen", false},
      {"not JSON", SimReply("<html/>"), "Hibás adat! Hiba: The reply is not valid JSON", true},
      {"error object", SimReply("{\"result\":{\"errorCode\":404,\"error\":\"x\"}}"),
       "Hibás adat! Hiba: Value 'fileName' not found", true},
      {"no file", SimReply("{\"result\":{\"fileName\":\"a.pdf\"}}"), "Hibás adat! Hiba: Value 'file' not found", true},
      {"file not an object", SimReply("{\"result\":{\"fileName\":\"a.pdf\",\"file\":[1]}}"),
       "Hibás adat! Hiba: Invalid class typecast", true},
      {"no data", SimReply("{\"result\":{\"fileName\":\"a.pdf\",\"file\":{}}}"),
       "Hibás adat! Hiba: Value 'data' not found", true},
      {"data as a string", SimReply(DownloadBody("a.pdf", "\"JVBERi0=\"")), "", true},
      {"a fraction", SimReply(DownloadBody("a.pdf", "[37,1.5,70]")),
       "Hibás adat! Hiba: '1,5' is not a valid integer value", true},
      {"true", SimReply(DownloadBody("a.pdf", "[37,true]")), "Hibás adat! Hiba: '' is not a valid integer value", true},
      {"beyond 32 bits", SimReply(DownloadBody("a.pdf", "[2147483648]")),
       "Hibás adat! Hiba: '2147483648' is not a valid integer value", true},
  };
  for (const TCase& wCase : wCases) {
    QDir(FScratch.Path("temp")).removeRecursively();
    const qsizetype wBefore = LogMessages(*FData).size();
    FSim.Script("/api/attachments/download/9", wCase.Reply);
    QString wFile;
    EXPECT_FALSE(FData->DownloadAttach("9", wFile)) << wCase.Name;
    EXPECT_TRUE(wFile.isEmpty()) << wCase.Name;
    QStringList wExpected{QStringLiteral("Nyomtatandó fájl letöltése (9)")};
    if (!wCase.Line.isEmpty())
      wExpected << wCase.Line;
    EXPECT_EQ(LogMessages(*FData).mid(wBefore), wExpected) << wCase.Name;
    EXPECT_EQ(QDir(FScratch.Path("temp")).exists(), wCase.FolderMade) << wCase.Name;
    if (wCase.FolderMade) {
      // isEmpty is also false for a folder that does not exist, so this check makes sense only
      // where the folder was made.
      EXPECT_TRUE(QDir(FScratch.Path("temp")).isEmpty()) << wCase.Name << ": no file, not even a short one";
    }
  }
}

// The identifier ends up in two places, the request path and the file name, and each has its own
// rule. In the path special characters are escaped; in the file name they are kept, and
// identifiers that could name another folder are refused.
TEST_F(ServiceRequestsTest, AnIdentifierCannotLeaveTheTempFolderOrChangeTheRequest) {
  struct TCase {
    QString Id;
    QByteArray Target;
    QString File;  // empty: no file may be written
  };
  // A slash, backslash or zero character is escaped in the path and bars the file, and so do the
  // identifiers "." and "..", whose dots are escaped only when they are the whole text. A percent
  // sign is escaped too: "%2F" goes out as "%252F" and so arrives as the three characters it was.
  // Other characters go as UTF-8 bytes, ő as %C5%91.
  const TCase wCases[] = {
      {"../x", "/api/attachments/download/..%2Fx", ""},
      {"a/b", "/api/attachments/download/a%2Fb", ""},
      {"..", "/api/attachments/download/%2E%2E", ""},
      {".", "/api/attachments/download/%2E", ""},
      {"a\\b", "/api/attachments/download/a%5Cb", ""},
      {QString("n") + QChar(0) + "ul", "/api/attachments/download/n%00ul", ""},
      {"q?x=1#f", "/api/attachments/download/q%3Fx=1%23f", "temp_q?x=1#f.pdf"},
      {"a b%2F", "/api/attachments/download/a%20b%252F", "temp_a b%2F.pdf"},
      {QStringLiteral("ő"), "/api/attachments/download/%C5%91", QStringLiteral("temp_ő.pdf")},
  };
  for (const TCase& wCase : wCases) {
    QDir(FScratch.Path("temp")).removeRecursively();
    FSim.Script(wCase.Target, SimReply(DownloadBody("x.pdf", "[49]")));
    QString wFile;
    EXPECT_EQ(FData->DownloadAttach(wCase.Id, wFile), !wCase.File.isEmpty()) << wCase.Target.toStdString();
    EXPECT_EQ(FSim.LastRequest()->Target, wCase.Target);
    const QStringList wWritten = QDir(FScratch.Path("temp")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    if (wCase.File.isEmpty()) {
      // The request has gone out and been answered by now; it is creating the file that fails, so
      // the log ends with that error.
      EXPECT_TRUE(LogMessages(*FData).last().startsWith(QStringLiteral("Hibás adat! Hiba: Cannot create file")))
          << LogMessages(*FData).last().toStdString();
      EXPECT_TRUE(wWritten.isEmpty());
    } else {
      EXPECT_EQ(wWritten, QStringList{wCase.File});
    }
  }
  // Looks one level above the temp folder, where "../x" would have landed. Sorting without regard
  // to case puts the INI file last; by plain character order its capital letter would come first.
  EXPECT_EQ(QDir(FScratch.Folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name | QDir::IgnoreCase),
            (QStringList{"log", "temp", "Zentavo.INI"}));

  // ordinary identifiers go out unchanged
  FSim.Script("/api/attachments/download/AZ-09_.:x", SimReply(DownloadBody("x.pdf", "[49]")));
  QString wFile;
  EXPECT_TRUE(FData->DownloadAttach("AZ-09_.:x", wFile));
  EXPECT_TRUE(QFileInfo::exists(FScratch.Path("temp/temp_AZ-09_.:x.pdf")));
}

// --- the printed report ---

TEST_F(ServiceRequestsTest, PrintedReportIsABarePost) {
  // The identifier stands in the middle of the path here, not at its end as in the download.
  FSim.Script("/api/print-controller/4711/printed", SimReply(""));
  EXPECT_EQ(FData->DoSetEHICPrinted("4711"), TReportOutcome::Accepted);
  const auto wRequest = FSim.LastRequest();
  EXPECT_EQ(wRequest->Method, "POST");
  EXPECT_EQ(wRequest->Version, "HTTP/1.0");
  EXPECT_EQ(wRequest->Target, "/api/print-controller/4711/printed");
  // The empty body is announced with an explicit zero, and the request ends right after the blank
  // line that closes the headers.
  EXPECT_EQ(*wRequest->Header("Content-Length"), "0");
  EXPECT_EQ(*wRequest->Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(wRequest->Body.isEmpty());
  EXPECT_TRUE(wRequest->Raw.endsWith("\r\n\r\n"));
  EXPECT_EQ(NewLines(), QStringList{QStringLiteral("Nyomtatottként megjelölés indítása")});
}

// Separates an answer about the card from no answer about it. Accepted and Refused mean that the
// service has decided; Failed means that the card's state is still unknown, as after a server
// error, a lost session or a broken connection.
TEST_F(ServiceRequestsTest, PrintedReportOutcomes) {
  struct TCase {
    const char* Name;
    TSimReply Reply;
    TReportOutcome Result;
    QString Line;
    // How much the session's refusal counter must rise during the call: 1 for status 401 or 403,
    // otherwise 0, also for refusals that concern the card, such as 404 or 409.
    int SessionRefusals;  // counted for the session's refusal only
  };
  TSimReply wCut = SimReply("{}");
  // The simulator drops the connection before it sends anything, so there is no status to judge
  // by.
  wCut.Cut = TSimCut::BeforeReply;
  // A success status is enough even if the body is empty or no JSON; only an error object in the
  // body turns it into a refusal. The logged line ends with the body as received, so an empty body
  // leaves nothing after "Hiba: ".
  const TCase wCases[] = {
      {"204", SimReply("", 204, "No Content"), TReportOutcome::Accepted, "", 0},
      {"200 with some other JSON", SimReply("{\"result\":true}"), TReportOutcome::Accepted, "", 0},
      {"200 with a body that is no JSON", SimReply("OK"), TReportOutcome::Accepted, "", 0},
      // A yes in the status line and a no in the body is a no.
      {"201 with the error object", SimReply("{\"result\":{\"errorCode\":1,\"error\":\"x\"}}", 201, "Created"),
       TReportOutcome::Refused, QStringLiteral("Hibás lekérés! Hiba: {\"result\":{\"errorCode\":1,\"error\":\"x\"}}"),
       0},
      {"refused", SimReply("{\"result\":{\"errorCode\":409,\"error\":\"m\xC3\xA1r\"}}", 409, "Conflict"),
       TReportOutcome::Refused,
       QStringLiteral("Hibás lekérés! Hiba: {\"result\":{\"errorCode\":409,\"error\":\"már\"}}"), 0},
      {"a server error says nothing of the card", SimReply("", 500, "Internal Server Error"), TReportOutcome::Failed,
       "Hibás lekérés! Hiba: ", 0},
      {"nor does a lost session", SimReply("", 401, "Unauthorized"), TReportOutcome::Failed,
       "Hibás lekérés! Hiba: ", 1},
      {"nor a forbidden one", SimReply("", 403, "Forbidden"), TReportOutcome::Failed, "Hibás lekérés! Hiba: ", 1},
      {"gone", SimReply("", 404, "Not Found"), TReportOutcome::Refused, "Hibás lekérés! Hiba: ", 0},
      {"no reply", wCut, TReportOutcome::Failed, "Hibás lekérés! Hiba: Empty reply from server", 0},
  };
  for (const TCase& wCase : wCases) {
    const qsizetype wBefore = LogMessages(*FData).size();
    // The counter is never reset between cases, so the rise is measured against its value before
    // the call.
    const int wRefusalsBefore = FData->Session().SessionRefusals();
    FSim.Script("/api/print-controller/5/printed", wCase.Reply);
    EXPECT_EQ(FData->DoSetEHICPrinted("5"), wCase.Result) << wCase.Name;
    QStringList wExpected{QStringLiteral("Nyomtatottként megjelölés indítása")};
    if (!wCase.Line.isEmpty())
      wExpected << wCase.Line;
    EXPECT_EQ(LogMessages(*FData).mid(wBefore), wExpected) << wCase.Name;
    EXPECT_EQ(FData->Session().SessionRefusals() - wRefusalsBefore, wCase.SessionRefusals) << wCase.Name;
  }
}

TEST_F(ServiceRequestsTest, PrintedReportPathTakesTheIdentifierOnce) {
  // An identifier that looks like a path parameter must come out once and unchanged, its colon not
  // escaped. No reply is scripted for these calls and the outcome is ignored; only the target
  // matters.
  FData->DoSetEHICPrinted(":attachmentId");
  EXPECT_EQ(FSim.LastRequest()->Target, "/api/print-controller/:attachmentId/printed");
  // With / and ? escaped, the path keeps its number of segments and gains no query.
  FData->DoSetEHICPrinted("a/b?c");
  EXPECT_EQ(FSim.LastRequest()->Target, "/api/print-controller/a%2Fb%3Fc/printed");
}
