#pragma once

// Helpers for the tests that print: the private cupsd that the CTest
// fixture runs (scripts/cupsd-private), test PDFs written by hand, and a
// look at what reached the printer (pdfinfo, pdftoppm).

#include <QByteArray>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace printtest {

inline const QString CardQueue = QStringLiteral("ZentavoCard");
inline const QString NoMarginQueue = QStringLiteral("ZentavoCardNoMargin");
inline const QString RawQueue = QStringLiteral("ZentavoRaw");

// --- the scheduler ---

// The fixture's folder (ZENTAVO_CUPSD_DIR); throws when the test does not
// run under ctest.
QString CupsdDir();
QString CaptureDir(const QString& pQueue);
// Scheduler up and keeping the jobs it finished, only our three queues,
// every job purged, queues enabled, accepting and on the default policy,
// capture folders empty, no subscription left by an earlier test.
void ResetCupsd();
void StopScheduler();
void StartScheduler();
// Runs a program, returns its standard output; throws when it fails.
QString RunTool(const QString& pProgram, const QStringList& pArgs);
void DisableQueue(const QString& pQueue);  // jobs stay pending
// The scheduler keeps the jobs it finished (PreserveJobHistory Yes, as
// ResetCupsd leaves it) or forgets each one the moment it ends (No).
// Restarts the scheduler; its jobs and subscriptions stay.
void SetJobHistory(bool pKeep);
// The scheduler loses every job it has, as after a reinstall: job ids
// start again at 1 (queues and subscriptions stay). The captures of the
// jobs it had are kept under another name, since their ids will be given
// again: CapturedCount still counts them.
void ForgetJobs();
// Moves a job to another queue (lpmove).
void MoveJob(int pJobId, const QString& pQueue);
// The scheduler's subscriptions, every one cancelled.
void CancelSubscriptions();
// The queue's printer takes pSeconds for each job (0: at once), until the next ResetCupsd.
void SetJobDelay(const QString& pQueue, double pSeconds);
// What the printer does with the next job: "cancel" (it cancels the job,
// nothing comes out), "fail" (the scheduler's error policy decides) or
// "stop" (the printer stops with the job in it).
void SetNextJobOutcome(const QString& pQueue, const QString& pOutcome);
// What the queue's printer reports of its supplies with each job from now
// on: name=value pairs such as "marker-names=Ribbon marker-levels=35". The
// scheduler keeps a report for as long as the queue exists: report them on
// a queue of the test's own (AddCaptureQueue).
void SetMarkers(const QString& pQueue, const QString& pAttributes);
// A card queue like CardQueue that the test adds, with an empty capture
// folder; the next ResetCupsd deletes it, with whatever its printer reported.
void AddCaptureQueue(const QString& pQueue);
// Jobs that came out of the queue's printer so far.
int CapturedCount(const QString& pQueue);
void ReleaseJob(int pJobId);  // lets a held job go on
// Submits a small PDF held indefinitely, as pUser when given; returns the job id.
int SubmitHeldJob(const QString& pQueue, const QString& pTitle, const QString& pUser = QString());
// The queue hides other users' job names, as a stock scheduler does
// (until the next ResetCupsd).
void HideOtherUsersJobNames(const QString& pQueue);
// Waits until the queue's capture folder holds pCount jobs; returns their
// PDFs in job order. Throws after a generous deadline.
QStringList WaitForCaptures(const QString& pQueue, int pCount);
// Waits until the scheduler lists no active job on the queue (lpstat), as
// it does a moment after the backend is done. Throws after a generous
// deadline, saying what is still queued.
void WaitForEmptyQueue(const QString& pQueue);
// What the backend was handed with the job: title, options ("copies=N ..." first).
QString CapturedTitle(const QString& pPdfPath);
QString CapturedOptions(const QString& pPdfPath);

// --- this process ---

int OpenFdCount();
bool IsFileOpen(const QString& pPath);

// --- test PDFs ---

// A page painted so its placement can be read off a rendering: mid-grey
// over the whole media box (only the visible box shows), a red 20 pt
// square 10 pt in from the visible box's top-left corner, a blue 20 pt
// square at its centre, and "PAGE n" in white for pdftotext. With Stamp,
// a printable annotation shows a green 20 pt square 10 pt in from the
// bottom-left corner.
struct TTestPage {
  QRectF MediaBox;  // PDF coordinates (x, y of the lower-left corner)
  std::optional<QRectF> CropBox;
  std::optional<QRectF> TrimBox;
  int Rotate = 0;
  bool Stamp = false;
};
inline TTestPage Page(double pWidth, double pHeight, int pRotate = 0) {
  return TTestPage{QRectF(0, 0, pWidth, pHeight), std::nullopt, std::nullopt, pRotate, false};
}
// Writes the PDF; a title with non-ASCII characters goes in as UTF-16.
void WriteTestPdf(const QString& pPath, const std::vector<TTestPage>& pPages,
                  const std::optional<QString>& pTitle = std::nullopt);

// --- what reached the printer ---

int PdfPageCount(const QString& pPdfPath);
// Each page's MediaBox as pdfinfo reports it (x, y, width, height in points).
std::vector<QRectF> PdfMediaBoxes(const QString& pPdfPath);
QString PdfPageText(const QString& pPdfPath, int pPageNo);
// Image XObjects in the file (pdfimages -list): zero for pure vector output.
int PdfImageCount(const QString& pPdfPath);

// Ink of one page rendered at pDpi without anti-aliasing, as pixel
// rectangles from the page's top-left corner (null when absent).
struct TInk {
  QSize Size;
  QRect Any;  // every non-white pixel
  QRect Red;
  QRect Blue;
  QRect Green;
};
TInk RenderInk(const QString& pPdfPath, int pPageNo, int pDpi);

}  // namespace printtest
