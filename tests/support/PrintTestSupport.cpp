/*
 * Drives the private CUPS scheduler for the printing tests, and writes and measures PDFs. A
 * printed job is found as job-<id>.pdf in its queue's capture folder, with .title and .options
 * files beside it; hidden files in the same folder hold settings written by a test. ResetCupsd
 * brings scheduler, queues and folders back to a known start, and the wait functions poll until
 * jobs have come through. WriteTestPdf draws marks in fixed colours that RenderInk can find again
 * on a rendered page. Failures are thrown as std::runtime_error, and the scheduler functions need
 * the environment that CupsdDir checks.
 */
#include "tests/support/PrintTestSupport.h"

#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <cups/cups.h>

#include <algorithm>
#include <stdexcept>

namespace printtest {

namespace {

// The queues that a reset keeps and cleans. ResetCupsd takes any other queue for a test's own and
// deletes it.
const QStringList AllQueues = {CardQueue, NoMarginQueue, RawQueue};

std::runtime_error Error(const QString& pText) {
  return std::runtime_error(pText.toStdString());
}

// An unset variable throws here, as the path would otherwise silently become
// /scripts/cupsd-private.
QString Script() {
  const QString wSource = qEnvironmentVariable("ZENTAVO_SOURCE_DIR");
  if (wSource.isEmpty())
    throw Error(QStringLiteral("ZENTAVO_SOURCE_DIR is not set: run the test through ctest"));
  return wSource + QStringLiteral("/scripts/cupsd-private");
}

// Goes by the text lpstat prints, not by its exit code. An lpstat that cannot start, or says
// nothing within 30 seconds, counts as a scheduler that is not running.
bool SchedulerRunning() {
  QProcess wProcess;
  wProcess.start(QStringLiteral("lpstat"), {QStringLiteral("-r")});
  wProcess.waitForFinished(30000);
  return QString::fromUtf8(wProcess.readAllStandardOutput()).contains(QStringLiteral("scheduler is running"));
}

int JobIdOf(const QString& pPdfPath) {
  static const QRegularExpression wPattern(QStringLiteral("^job-(\\d+)\\.pdf$"));
  const QRegularExpressionMatch wMatch = wPattern.match(QFileInfo(pPdfPath).fileName());
  return wMatch.hasMatch() ? wMatch.captured(1).toInt() : -1;
}

// Cuts the four characters of ".pdf" and appends pExt: job-12.pdf with ".title" becomes
// job-12.title. The path must therefore end in an extension of that length.
QString SideFile(const QString& pPdfPath, const QString& pExt) {
  QString wPath = pPdfPath;
  wPath.chop(4);
  return wPath + pExt;
}

// Fixed notation, because PDF numbers have no exponent form, which the default format would use
// for very small or large values.
QByteArray Num(double pValue) {
  return QByteArray::number(pValue, 'f', 4);
}

// A PDF box lists its lower left and upper right corners. With the lower edge kept in top(),
// QRectF(10, 20, 100, 60) gives [10.0000 20.0000 110.0000 80.0000].
QByteArray RectArray(const QRectF& pRect) {
  return "[" + Num(pRect.left()) + " " + Num(pRect.top()) + " " + Num(pRect.right()) + " " + Num(pRect.bottom()) + "]";
}

// Printable ASCII becomes a literal string with parentheses and backslashes escaped. Anything else
// becomes a hex string of UTF-16BE after the byte order mark, so "ő" (U+0151) gives <FEFF0151>. An
// empty text counts as ASCII and gives ().
QByteArray PdfString(const QString& pText) {
  bool wAscii = std::all_of(pText.begin(), pText.end(), [](QChar c) { return c.unicode() >= 32 && c.unicode() < 127; });
  if (wAscii) {
    QByteArray wOut = "(";
    for (QChar c : pText) {
      if (c == u'(' || c == u')' || c == u'\\')
        wOut += '\\';
      wOut += static_cast<char>(c.unicode());
    }
    return wOut + ")";
  }
  QByteArray wOut = "<FEFF";
  for (QChar c : pText)
    wOut += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
  return wOut + ">";
}

}  // namespace

// CUPS_SERVER is checked along with the folder because it points libcups and the command-line
// tools at the private scheduler. Without it they would act on the machine's default one.
QString CupsdDir() {
  const QString wDir = qEnvironmentVariable("ZENTAVO_CUPSD_DIR");
  if (wDir.isEmpty() || qEnvironmentVariable("CUPS_SERVER").isEmpty())
    throw Error(
        QStringLiteral("ZENTAVO_CUPSD_DIR / CUPS_SERVER not set: run the test through ctest, "
                       "which starts the private cupsd"));
  return wDir;
}

QString CaptureDir(const QString& pQueue) {
  return CupsdDir() + QStringLiteral("/capture/") + pQueue;
}

// Returns stdout alone, so that warnings on stderr do not get into the text the callers parse. On
// failure the exception carries stderr and errorString(), the latter for a program that did not
// start at all. The limit is 120 seconds.
QString RunTool(const QString& pProgram, const QStringList& pArgs) {
  QProcess wProcess;
  wProcess.start(pProgram, pArgs);
  if (!wProcess.waitForFinished(120000) || wProcess.exitStatus() != QProcess::NormalExit || wProcess.exitCode() != 0)
    throw Error(QStringLiteral("%1 %2 failed: %3")
                    .arg(pProgram, pArgs.join(u' '),
                         QString::fromUtf8(wProcess.readAllStandardError()) + wProcess.errorString()));
  return QString::fromUtf8(wProcess.readAllStandardOutput());
}

void StopScheduler() {
  RunTool(Script(), {QStringLiteral("stop"), CupsdDir()});
}

void StartScheduler() {
  RunTool(Script(), {QStringLiteral("restart"), CupsdDir()});
}

// The scheduler has to run before anything else here, since the steps after it send it requests.
void ResetCupsd() {
  if (!SchedulerRunning())
    StartScheduler();
  // A test that had the finished jobs forgotten: kept again.
  if (ReadBytes(CupsdDir() + QStringLiteral("/etc/cupsd.conf")).contains("\nPreserveJobHistory No"))
    SetJobHistory(true);
  // Every journal of a test subscribes anew, and a scheduler keeps at most
  // 100 subscriptions (each lives a day): the tests would run out.
  CancelSubscriptions();
  // Queues a test added go again.
  for (const QString& wQueue :
       RunTool(QStringLiteral("lpstat"), {QStringLiteral("-e")}).split(u'\n', Qt::SkipEmptyParts))
    if (!AllQueues.contains(wQueue))
      RunTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), wQueue});
  // Enabling, accepting and the default policy undo what DisableQueue and HideOtherUsersJobNames
  // did. Jobs are cancelled, with their data files, before the queue is enabled again, so that
  // waiting ones do not start to print.
  for (const QString& wQueue : AllQueues) {
    RunTool(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("-x"), wQueue});
    RunTool(QStringLiteral("cupsenable"), {wQueue});
    RunTool(QStringLiteral("cupsaccept"), {wQueue});
    RunTool(QStringLiteral("lpadmin"),
            {QStringLiteral("-p"), wQueue, QStringLiteral("-o"), QStringLiteral("printer-op-policy=default")});
    QDir wCapture(CaptureDir(wQueue));
    // Hidden files must be listed explicitly: .delay, .outcome and .markers would otherwise stay
    // and affect the next test.
    for (const QString& wFile : wCapture.entryList(QDir::Files | QDir::Hidden))
      wCapture.remove(wFile);
  }
}

void SetJobHistory(bool pKeep) {
  RunTool(Script(), {QStringLiteral("history"), CupsdDir(), pKeep ? QStringLiteral("yes") : QStringLiteral("no")});
}

// The renamed PDFs still match job-*.pdf, so CapturedCount and WaitForCaptures go on counting
// them. CapturedTitle and CapturedOptions also still work for them, because the side files are
// renamed in the same way.
void ForgetJobs() {
  // job-<id>.pdf and the files beside it become job-<id>.gone<n>.*, with n
  // the first number no earlier forgetting took.
  for (const QString& wQueue : AllQueues) {
    QDir wCapture(CaptureDir(wQueue));
    // Counted for each queue on its own: if job-3.gone1.pdf is there and nothing with gone2, this
    // round uses gone2.
    int wGeneration = 1;
    while (!wCapture.entryList({QStringLiteral("job-*.gone%1.*").arg(wGeneration)}, QDir::Files).isEmpty())
      ++wGeneration;
    static const QRegularExpression wPattern(QStringLiteral("^job-(\\d+)\\.(pdf|title|options)$"));
    // The list is taken before the first rename, so the loop does not meet its own results. Files
    // of earlier rounds do not match the anchored pattern and keep their names.
    for (const QString& wName : wCapture.entryList(QDir::Files)) {
      const QRegularExpressionMatch wMatch = wPattern.match(wName);
      if (!wMatch.hasMatch())
        continue;
      const QString wNew =
          QStringLiteral("job-%1.gone%2.%3").arg(wMatch.captured(1)).arg(wGeneration).arg(wMatch.captured(2));
      if (!wCapture.rename(wName, wNew))
        throw Error(QStringLiteral("cannot rename %1 in %2").arg(wName, wCapture.path()));
    }
  }
  RunTool(Script(), {QStringLiteral("forget"), CupsdDir()});
}

void MoveJob(int pJobId, const QString& pQueue) {
  RunTool(QStringLiteral("lpmove"), {QString::number(pJobId), pQueue});
}

// Fetches the ids of all users' subscriptions and then cancels them one by one over the same
// connection.
void CancelSubscriptions() {
  CupsdDir();  // only the private scheduler's
  http_t* wHttp =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  if (!wHttp)
    throw Error(QStringLiteral("no scheduler to cancel the subscriptions of: ") +
                QString::fromUtf8(cupsLastErrorString()));
  // Closes the connection when one of the checks below throws, too.
  const auto wClose = qScopeGuard([wHttp] { httpClose(wHttp); });
  // Both operations need a target and a user name. The URI names the scheduler as a whole, so
  // subscriptions are not limited to one queue.
  auto wRequest = [](ipp_op_t pOperation) {
    ipp_t* wIpp = ippNewRequest(pOperation);
    ippAddString(wIpp, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(wIpp, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return wIpp;
  };
  ipp_t* wList = wRequest(IPP_OP_GET_SUBSCRIPTIONS);
  // False asks for everybody's subscriptions, not only those of cupsUser().
  ippAddBoolean(wList, IPP_TAG_OPERATION, "my-subscriptions", 0);
  ippAddString(wList, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "notify-subscription-id");
  // cupsDoRequest frees the request it is given, so only the response is left to delete.
  ipp_t* wResponse = cupsDoRequest(wHttp, wList, "/");
  std::vector<int> wIds;
  // Each subscription comes as a group of its own with one id, so the attribute repeats and index
  // 0 is its only value. A null response yields no ids, and the status check below then reports
  // the failure.
  for (ipp_attribute_t* wAttr = ippFindAttribute(wResponse, "notify-subscription-id", IPP_TAG_INTEGER); wAttr;
       wAttr = ippFindNextAttribute(wResponse, "notify-subscription-id", IPP_TAG_INTEGER))
    wIds.push_back(ippGetInteger(wAttr, 0));
  ippDelete(wResponse);
  // None at all is an error status of its own.
  if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
    throw Error(QStringLiteral("Get-Subscriptions failed: ") + QString::fromUtf8(cupsLastErrorString()));
  for (int wId : wIds) {
    ipp_t* wCancel = wRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddInteger(wCancel, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", wId);
    ippDelete(cupsDoRequest(wHttp, wCancel, "/"));
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
      throw Error(
          QStringLiteral("Cancel-Subscription %1 failed: %2").arg(wId).arg(QString::fromUtf8(cupsLastErrorString())));
  }
}

// Writes the seconds with two decimals, 1.5 as "1.50"; zero or less removes the file instead. The
// folder is made first, so the call also works before it exists.
void SetJobDelay(const QString& pQueue, double pSeconds) {
  QDir().mkpath(CaptureDir(pQueue));
  QFile wFile(CaptureDir(pQueue) + QStringLiteral("/.delay"));
  if (pSeconds <= 0) {
    wFile.remove();
    return;
  }
  if (!wFile.open(QIODevice::WriteOnly) || wFile.write(QByteArray::number(pSeconds, 'f', 2)) < 0)
    throw Error(QStringLiteral("cannot write ") + wFile.fileName());
}

// The text is written as given. Opening for writing empties the file, so a second call replaces
// the first, and ResetCupsd deletes it.
void SetNextJobOutcome(const QString& pQueue, const QString& pOutcome) {
  QDir().mkpath(CaptureDir(pQueue));
  QFile wFile(CaptureDir(pQueue) + QStringLiteral("/.outcome"));
  if (!wFile.open(QIODevice::WriteOnly) || wFile.write(pOutcome.toUtf8()) < 0)
    throw Error(QStringLiteral("cannot write ") + wFile.fileName());
}

// Works as SetNextJobOutcome does, with a file of its own: the last call counts until ResetCupsd
// clears the folder.
void SetMarkers(const QString& pQueue, const QString& pAttributes) {
  QDir().mkpath(CaptureDir(pQueue));
  QFile wFile(CaptureDir(pQueue) + QStringLiteral("/.markers"));
  if (!wFile.open(QIODevice::WriteOnly) || wFile.write(pAttributes.toUtf8()) < 0)
    throw Error(QStringLiteral("cannot write ") + wFile.fileName());
}

// The queue gets a capture: device that names its own folder, and the PPD that lies beside the
// script. The -E after -p enables the queue and makes it accept jobs. As it is not among
// AllQueues, the next ResetCupsd deletes it.
void AddCaptureQueue(const QString& pQueue) {
  const QString wPpd = QFileInfo(Script()).path() + QStringLiteral("/cups/ZentavoCard.ppd");
  // What an earlier test's queue of that name left behind goes too.
  QDir wCapture(CaptureDir(pQueue));
  // Removes the folder as a whole, hidden settings included.
  wCapture.removeRecursively();
  QDir().mkpath(CaptureDir(pQueue));
  RunTool(QStringLiteral("lpadmin"), {QStringLiteral("-p"), pQueue, QStringLiteral("-E"), QStringLiteral("-v"),
                                      QStringLiteral("capture:") + CaptureDir(pQueue), QStringLiteral("-P"), wPpd});
}

// Counts the PDFs alone, so a job with its title and options files counts once.
int CapturedCount(const QString& pQueue) {
  return static_cast<int>(QDir(CaptureDir(pQueue)).entryList({QStringLiteral("job-*.pdf")}, QDir::Files).size());
}

// Stops the printing but not the accepting: new jobs wait in the queue until it is enabled again.
void DisableQueue(const QString& pQueue) {
  RunTool(QStringLiteral("cupsdisable"), {pQueue});
}

// Lets a job go that SubmitHeldJob left on hold.
void ReleaseJob(int pJobId) {
  RunTool(QStringLiteral("lp"),
          {QStringLiteral("-i"), QString::number(pJobId), QStringLiteral("-H"), QStringLiteral("resume")});
}

void HideOtherUsersJobNames(const QString& pQueue) {
  RunTool(QStringLiteral("lpadmin"),
          {QStringLiteral("-p"), pQueue, QStringLiteral("-o"), QStringLiteral("printer-op-policy=private")});
}

// The job stays in the queue unprinted until ReleaseJob. The small PDF it sends is written once
// and then reused from the scheduler's folder. An empty pUser leaves the user to lp.
int SubmitHeldJob(const QString& pQueue, const QString& pTitle, const QString& pUser) {
  const QString wFile = CupsdDir() + QStringLiteral("/held.pdf");
  if (!QFileInfo::exists(wFile))
    WriteTestPdf(wFile, {Page(100, 60)});
  QStringList wArgs = {
      QStringLiteral("-d"), pQueue, QStringLiteral("-H"), QStringLiteral("hold"), QStringLiteral("-t"), pTitle, wFile};
  if (!pUser.isEmpty())
    wArgs << QStringLiteral("-U") << pUser;
  const QString wOut = RunTool(QStringLiteral("lp"), wArgs);
  // The id is what follows the last hyphen of the word, so queue names may hold hyphens: "request
  // id is My-Card-17 (1 file(s))" gives 17.
  static const QRegularExpression wPattern(QStringLiteral("request id is \\S+-(\\d+) "));
  const QRegularExpressionMatch wMatch = wPattern.match(wOut);
  if (!wMatch.hasMatch())
    throw Error(QStringLiteral("lp said: ") + wOut);
  return wMatch.captured(1).toInt();
}

// Looks every 20 ms for up to 60 seconds and returns all PDFs found, which can be more than
// pCount. On a timeout the exception lists the jobs still queued.
QStringList WaitForCaptures(const QString& pQueue, int pCount) {
  const QDir wDir(CaptureDir(pQueue));
  QDeadlineTimer wDeadline(60000);
  for (;;) {
    QStringList wFiles;
    for (const QString& wName : wDir.entryList({QStringLiteral("job-*.pdf")}, QDir::Files))
      wFiles << wDir.filePath(wName);
    if (wFiles.size() >= pCount) {
      // Sorted by number, because by name job-10.pdf would come before job-9.pdf. Forgotten jobs
      // have the id -1 and come first.
      std::sort(wFiles.begin(), wFiles.end(),
                [](const QString& a, const QString& b) { return JobIdOf(a) < JobIdOf(b); });
      return wFiles;
    }
    if (wDeadline.hasExpired())
      throw Error(QStringLiteral("%1 of %2 jobs reached %3; queue: %4")
                      .arg(wFiles.size())
                      .arg(pCount)
                      .arg(pQueue, RunTool(QStringLiteral("lpstat"), {QStringLiteral("-o")})));
    QThread::msleep(20);
  }
}

// lpstat -o lists jobs that are not finished, so blank output means that each one was printed,
// cancelled or aborted. A held job keeps this waiting until it throws.
void WaitForEmptyQueue(const QString& pQueue) {
  QDeadlineTimer wDeadline(60000);
  for (;;) {
    const QString wJobs = RunTool(QStringLiteral("lpstat"), {QStringLiteral("-o"), pQueue});
    if (wJobs.trimmed().isEmpty())
      return;
    if (wDeadline.hasExpired())
      throw Error(QStringLiteral("the queue %1 still holds jobs after 60 s: %2").arg(pQueue, wJobs));
    QThread::msleep(20);
  }
}

QString CapturedTitle(const QString& pPdfPath) {
  QFile wFile(SideFile(pPdfPath, QStringLiteral(".title")));
  if (!wFile.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("no title beside ") + pPdfPath);
  return QString::fromUtf8(wFile.readAll());
}

QString CapturedOptions(const QString& pPdfPath) {
  QFile wFile(SideFile(pPdfPath, QStringLiteral(".options")));
  if (!wFile.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("no options beside ") + pPdfPath);
  return QString::fromUtf8(wFile.readAll());
}

// QDir::System adds descriptors that are no regular files, such as sockets and pipes. The number
// means most as a difference between two calls.
int OpenFdCount() {
  return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Compares the link targets of this process's descriptors with the absolute path. The kernel
// reports resolved paths, so a pPath that leads through a symbolic link does not match.
bool IsFileOpen(const QString& pPath) {
  const QString wTarget = QFileInfo(pPath).absoluteFilePath();
  const QDir wFds(QStringLiteral("/proc/self/fd"));
  for (const QString& wFd : wFds.entryList(QDir::Files | QDir::System))
    if (QFileInfo(wFds.filePath(wFd)).symLinkTarget() == wTarget)
      return true;
  return false;
}

// Builds the file by hand so that the place of every mark is known. Grey fills the media box; red,
// blue and the white page number are placed in the visible box, and the optional green stamp is an
// annotation rather than page content.
void WriteTestPdf(const QString& pPath, const std::vector<TTestPage>& pPages, const std::optional<QString>& pTitle) {
  // Objects: 1 catalog, 2 pages, 3 font, 4 info, then per page: page,
  // content and, with a stamp, the annotation and its appearance.
  std::vector<int> wPageObj;
  // Numbers are given out before any body is written, because objects refer to each other by
  // number. A stamped page followed by a plain one get 5 and 9; wNext ends at 11, which makes 10
  // objects.
  int wNext = 5;
  for (const TTestPage& wPage : pPages) {
    wPageObj.push_back(wNext);
    wNext += wPage.Stamp ? 4 : 2;
  }
  std::vector<QByteArray> wObjects(static_cast<size_t>(wNext - 1));
  auto wSet = [&](int pNo, const QByteArray& pBody) { wObjects[static_cast<size_t>(pNo - 1)] = pBody; };
  auto wRef = [](int pNo) { return QByteArray::number(pNo) + " 0 R"; };
  // pData must end in a newline, since endstream follows it directly; /Length counts that newline
  // as well.
  auto wStream = [](const QByteArray& pDict, const QByteArray& pData) {
    return "<< " + pDict + " /Length " + QByteArray::number(pData.size()) + " >>\nstream\n" + pData + "endstream";
  };

  QByteArray wKids;
  for (int wNo : wPageObj)
    wKids += wRef(wNo) + " ";
  wSet(1, "<< /Type /Catalog /Pages 2 0 R >>");
  wSet(2,
       "<< /Type /Pages /Kids [" + wKids + "] /Count " + QByteArray::number(static_cast<int>(pPages.size())) + " >>");
  wSet(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  wSet(4, pTitle ? "<< /Title " + PdfString(*pTitle) + " /Producer (test) >>" : QByteArray("<< /Producer (test) >>"));
  for (size_t i = 0; i < pPages.size(); ++i) {
    const TTestPage& wPage = pPages[i];
    const int wNo = wPageObj[i];
    // Viewers show the crop box, or the media box where there is none. Placing the marks by it
    // keeps them in view on a cropped page.
    const QRectF wVisible = wPage.CropBox.value_or(wPage.MediaBox);
    const QRectF& wM = wPage.MediaBox;
    // QRectF in PDF coordinates: top() is the lower edge, bottom() the upper.
    QByteArray wContent =
        "0.5 g " + Num(wM.left()) + " " + Num(wM.top()) + " " + Num(wM.width()) + " " + Num(wM.height()) + " re f\n";
    // Red sits 10 points in from the upper left corner of the visible box: in a 100 by 60 box at
    // the origin it covers x 10 to 30 and y 30 to 50.
    wContent += "1 0 0 rg " + Num(wVisible.left() + 10) + " " + Num(wVisible.bottom() - 30) + " 20 20 re f\n";
    // Blue sits in the centre: x 40 to 60 and y 20 to 40 in the same box.
    wContent += "0 0 1 rg " + Num(wVisible.center().x() - 10) + " " + Num(wVisible.center().y() - 10) + " 20 20 re f\n";
    wContent += "1 g BT /F1 6 Tf " + Num(wVisible.left() + 2) + " " + Num(wVisible.top() + 2) + " Td (PAGE " +
                QByteArray::number(static_cast<int>(i + 1)) + ") Tj ET\n";
    QByteArray wDict = "<< /Type /Page /Parent 2 0 R /MediaBox " + RectArray(wM);
    if (wPage.CropBox)
      wDict += " /CropBox " + RectArray(*wPage.CropBox);
    if (wPage.TrimBox)
      wDict += " /TrimBox " + RectArray(*wPage.TrimBox);
    if (wPage.Rotate)
      wDict += " /Rotate " + QByteArray::number(wPage.Rotate);
    if (wPage.Stamp) {
      // The stamp sits 10 points in from the lower left corner and is as large as its appearance's
      // /BBox, so it is drawn unscaled. /F 4 is the print flag, without which the annotation would
      // be left out on paper.
      const QRectF wStamp(wVisible.left() + 10, wVisible.top() + 10, 20, 20);
      wDict += " /Annots [" + wRef(wNo + 2) + "]";
      wSet(wNo + 2, "<< /Type /Annot /Subtype /Square /F 4 /Rect " + RectArray(wStamp) + " /AP << /N " + wRef(wNo + 3) +
                        " >> >>");
      wSet(wNo + 3, wStream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 1 0 rg 0 0 20 20 re f\n"));
    }
    wDict += " /Resources << /Font << /F1 3 0 R >> >> /Contents " + wRef(wNo + 1) + " >>";
    wSet(wNo, wDict);
    wSet(wNo + 1, wStream(QByteArray(), wContent));
  }

  // The bytes above 127 in the second line mark the file as binary for tools that would otherwise
  // treat it as text.
  QByteArray wPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<qsizetype> wOffsets;
  for (size_t i = 0; i < wObjects.size(); ++i) {
    // Taken before the object is appended, as the cross-reference table needs the position of its
    // first byte.
    wOffsets.push_back(wPdf.size());
    wPdf += QByteArray::number(static_cast<int>(i + 1)) + " 0 obj\n" + wObjects[i] + "\nendobj\n";
  }
  const qsizetype wXref = wPdf.size();
  // Entry 0 heads the list of free objects and is included in the count. Every entry must be
  // exactly 20 bytes long, hence the ten padded digits and the space before the newline.
  wPdf += "xref\n0 " + QByteArray::number(static_cast<int>(wObjects.size() + 1)) + "\n0000000000 65535 f \n";
  for (qsizetype wOffset : wOffsets)
    wPdf += QByteArray::number(wOffset).rightJustified(10, '0') + " 00000 n \n";
  wPdf += "trailer\n<< /Size " + QByteArray::number(static_cast<int>(wObjects.size() + 1)) +
          " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + QByteArray::number(wXref) + "\n%%EOF\n";

  QFile wFile(pPath);
  if (!wFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || wFile.write(wPdf) != wPdf.size())
    throw Error(QStringLiteral("cannot write ") + pPath);
}

int PdfPageCount(const QString& pPdfPath) {
  static const QRegularExpression wPattern(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
  const QRegularExpressionMatch wMatch = wPattern.match(RunTool(QStringLiteral("pdfinfo"), {pPdfPath}));
  if (!wMatch.hasMatch())
    throw Error(QStringLiteral("pdfinfo gave no page count for ") + pPdfPath);
  return wMatch.captured(1).toInt();
}

// pdfinfo prints boxes page by page only when given a range, so the page count is fetched first.
// It prints two corners: 10 20 110 80 becomes QRectF(10, 20, 100, 60), the same convention
// WriteTestPdf uses.
std::vector<QRectF> PdfMediaBoxes(const QString& pPdfPath) {
  const int wPages = PdfPageCount(pPdfPath);
  const QString wOut =
      RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-box"), QStringLiteral("-f"), QStringLiteral("1"),
                                          QStringLiteral("-l"), QString::number(wPages), pPdfPath});
  static const QRegularExpression wPattern(
      QStringLiteral("^Page\\s+\\d+\\s+MediaBox:\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)"),
      QRegularExpression::MultilineOption);
  std::vector<QRectF> wBoxes;
  for (auto wIt = wPattern.globalMatch(wOut); wIt.hasNext();) {
    const QRegularExpressionMatch wMatch = wIt.next();
    const double x1 = wMatch.captured(1).toDouble(), y1 = wMatch.captured(2).toDouble();
    const double x2 = wMatch.captured(3).toDouble(), y2 = wMatch.captured(4).toDouble();
    wBoxes.emplace_back(x1, y1, x2 - x1, y2 - y1);
  }
  return wBoxes;
}

// simplified() turns line breaks and runs of spaces into single spaces, so a comparison does not
// depend on the layout.
QString PdfPageText(const QString& pPdfPath, int pPageNo) {
  return RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(pPageNo), QStringLiteral("-l"),
                                               QString::number(pPageNo), pPdfPath, QStringLiteral("-")})
      .simplified();
}

int PdfImageCount(const QString& pPdfPath) {
  const QStringList wLines =
      RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pPdfPath}).split(u'\n', Qt::SkipEmptyParts);
  return static_cast<int>(wLines.size()) - 2;  // two header lines
}

// Renders one page and returns, in pixels counted from its upper left corner, the bounding box of
// all ink and of each colour. Antialiasing is off, because blended edge pixels would fall outside
// the colour thresholds. A colour that does not occur leaves its rectangle untouched.
TInk RenderInk(const QString& pPdfPath, int pPageNo, int pDpi) {
  QTemporaryDir wDir;
  const QString wPrefix = wDir.filePath(QStringLiteral("page"));
  RunTool(QStringLiteral("pdftoppm"),
          {QStringLiteral("-r"), QString::number(pDpi), QStringLiteral("-aa"), QStringLiteral("no"),
           QStringLiteral("-aaVector"), QStringLiteral("no"), QStringLiteral("-f"), QString::number(pPageNo),
           QStringLiteral("-l"), QString::number(pPageNo), QStringLiteral("-singlefile"), pPdfPath, wPrefix});
  QFile wFile(wPrefix + QStringLiteral(".ppm"));
  if (!wFile.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("pdftoppm wrote nothing for ") + pPdfPath);
  const QByteArray wData = wFile.readAll();
  // "P6\n<w> <h>\n255\n" then RGB triples.
  const QList<QByteArray> wHead = wData.left(64).split('\n');
  // Pixel bytes may happen to equal a newline, so more than four parts are possible; only the
  // first three are used.
  if (wHead.size() < 4 || wHead[0] != "P6")
    throw Error(QStringLiteral("not a PPM: ") + wFile.fileName());
  const QList<QByteArray> wSize = wHead[1].split(' ');
  const int wWidth = wSize.value(0).toInt();
  const int wHeight = wSize.value(1).toInt();
  // The 3 stands for the newlines that end the header lines. A 100 by 60 point page at 144 dpi has
  // 200 by 120 pixels: the header takes 2 + 7 + 3 + 3 = 15 bytes, and 72000 bytes of pixels must
  // follow.
  const qsizetype wStart = wHead[0].size() + wHead[1].size() + wHead[2].size() + 3;
  if (wData.size() < wStart + qsizetype(wWidth) * wHeight * 3)
    throw Error(QStringLiteral("short PPM: ") + wFile.fileName());

  TInk wInk;
  wInk.Size = QSize(wWidth, wHeight);
  // The first pixel replaces a null rectangle, later ones widen it: (3, 5) and then (9, 5) give a
  // box 7 wide and 1 high.
  auto wGrow = [](QRect& pRect, int x, int y) {
    pRect = pRect.isNull() ? QRect(x, y, 1, 1) : pRect.united(QRect(x, y, 1, 1));
  };
  const auto* wPixels = reinterpret_cast<const unsigned char*>(wData.constData() + wStart);
  for (int y = 0; y < wHeight; ++y) {
    // Row extents first: a full scan row by row keeps this quick enough.
    int wMinAny = -1, wMaxAny = -1, wMinRed = -1, wMaxRed = -1, wMinBlue = -1, wMaxBlue = -1;
    int wMinGreen = -1, wMaxGreen = -1;
    for (int x = 0; x < wWidth; ++x) {
      const unsigned char* p = wPixels + (qsizetype(y) * wWidth + x) * 3;
      const int r = p[0], g = p[1], b = p[2];
      // Nearly white pixels count as paper. The half grey of WriteTestPdf passes this test but
      // none of the colour tests, so it adds to Any alone.
      if (r > 240 && g > 240 && b > 240)
        continue;
      if (wMinAny < 0)
        wMinAny = x;
      wMaxAny = x;
      if (r > 200 && g < 80 && b < 80) {
        if (wMinRed < 0)
          wMinRed = x;
        wMaxRed = x;
      } else if (b > 200 && r < 80 && g < 80) {
        if (wMinBlue < 0)
          wMinBlue = x;
        wMaxBlue = x;
      } else if (g > 200 && r < 80 && b < 80) {
        if (wMinGreen < 0)
          wMinGreen = x;
        wMaxGreen = x;
      }
    }
    // The first and last pixel of a row are enough, since those between them lie inside the box
    // anyway.
    if (wMinAny >= 0) {
      wGrow(wInk.Any, wMinAny, y);
      wGrow(wInk.Any, wMaxAny, y);
    }
    if (wMinRed >= 0) {
      wGrow(wInk.Red, wMinRed, y);
      wGrow(wInk.Red, wMaxRed, y);
    }
    if (wMinBlue >= 0) {
      wGrow(wInk.Blue, wMinBlue, y);
      wGrow(wInk.Blue, wMaxBlue, y);
    }
    if (wMinGreen >= 0) {
      wGrow(wInk.Green, wMinGreen, y);
      wGrow(wInk.Green, wMaxGreen, y);
    }
  }
  return wInk;
}

}  // namespace printtest
