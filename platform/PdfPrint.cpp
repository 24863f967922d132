/*
 * Loads a PDF with qpdf, works out where its pages land on the printer's paper, builds a new PDF
 * of those sheets in memory and sends it to CUPS. LoadFromFile fills a TImpl that the page queries
 * and PrintFile then read. Print first calls PrintFile, which asks LayoutPage for a placement per
 * page; then it creates the job, calls the hooks, streams the bytes and finishes the document, in
 * that order. What qpdf raises while loading or printing leaves as a TException that names the
 * file.
 */
#include "platform/PdfPrint.h"

#include "platform/CupsHandles.h"
#include "platform/Exceptions.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The page helpers are handles into Pdf. Declared after it, they are destroyed before it.
struct TPdfDocument::TImpl {
  QPDF Pdf;
  std::vector<QPDFPageObjectHelper> Pages;
};

namespace {

QString SystemErrorText(int pErrno) {
  return QString::fromLocal8Bit(strerror(pErrno));
}

// Closes a FILE* until qpdf has taken it over.
struct TFileClose {
  void operator()(FILE* pFile) const { std::fclose(pFile); }
};
using TFile = std::unique_ptr<FILE, TFileClose>;

// A PDF rectangle may name its two corners in either order: [612 792 0 0] comes out as left 0,
// bottom 0, 612 wide and 792 high.
QRectF ToRect(const QPDFObjectHandle::Rectangle& pBox) {
  const double wLeft = std::min(pBox.llx, pBox.urx);
  const double wBottom = std::min(pBox.lly, pBox.ury);
  return QRectF(wLeft, wBottom, std::abs(pBox.urx - pBox.llx), std::abs(pBox.ury - pBox.lly));
}

// The crop box, else the media box (both may be inherited), normalised.
// In PDF coordinates: y grows upwards, so top() is the lower edge.
QRectF VisibleBox(QPDFPageObjectHelper& pPage) {
  // The box is only read, so qpdf is told not to copy an inherited one into the page. qpdf takes
  // the media box itself when there is no crop box; the test below also covers a crop box that is
  // not a rectangle.
  QPDFObjectHandle wBox = pPage.getCropBox(false, false);
  if (!wBox.isRectangle())
    wBox = pPage.getMediaBox(false);
  if (!wBox.isRectangle())
    throw std::runtime_error("A page has no valid media box.");
  const QRectF wRect = ToRect(wBox.getArrayAsRectangle());
  // a coordinate beyond a double (a number of 400 digits) comes as infinity
  if (!std::isfinite(wRect.width()) || !std::isfinite(wRect.height()))
    throw std::runtime_error("A page has no valid media box.");
  if (wRect.isEmpty())
    throw std::runtime_error("A page has an empty media box.");
  return wRect;
}

int RotationOf(QPDFPageObjectHelper& pPage) {
  QPDFObjectHandle wRotate = pPage.getAttribute("/Rotate", false);
  if (!wRotate.isInteger())
    return 0;
  // C++ keeps the sign in a remainder, hence the second step: -90 gives -90, then 270, and 450
  // gives 90. An angle that is no multiple of 90, such as 45, counts as no rotation.
  const long long wAngle = ((wRotate.getIntValue() % 360) + 360) % 360;
  return wAngle % 90 == 0 ? static_cast<int>(wAngle) : 0;
}

// The page's size is the document's: one that cannot be placed in int
// printer pixels is refused like any other card that cannot be printed.
[[noreturn]] void RaiseTooLarge(const QSizeF& pPageSizePt, int pDpi) {
  throw TException(QStringLiteral("The page is too large to print at %1 dpi (%2 x %3 points).")
                       .arg(pDpi)
                       .arg(pPageSizePt.width())
                       .arg(pPageSizePt.height()));
}

// The page size serves only the error text; the conversion needs just the one length.
int ToPixels(double pPoints, int pDpi, const QSizeF& pPageSizePt) {
  const std::optional<int> wPixels = PointsToPixels(pPoints, pDpi);
  if (!wPixels)
    RaiseTooLarge(pPageSizePt, pDpi);
  return *wPixels;
}

// Writes a number for a content stream, where PDF allows no exponent: 12.5 becomes 12.5000 and
// then 12.5, while 100 becomes 100.0000, then "100." and then 100. The zeros stop at the point, so
// those of the whole part stay.
std::string Number(double pValue) {
  QString wText = QString::number(pValue, 'f', 4);
  while (wText.endsWith(u'0'))
    wText.chop(1);
  if (wText.endsWith(u'.'))
    wText.chop(1);
  if (wText == QStringLiteral("-0"))
    wText = QStringLiteral("0");
  return wText.toStdString();
}

// The trim takes off the blank left at the end when there is no detail.
[[noreturn]] void RaiseInvalid(const QString& pFileName, const std::string& pDetail) {
  throw TException(
      QStringLiteral("Invalid PDF file \"%1\". %2").arg(pFileName, QString::fromStdString(pDetail)).trimmed());
}

}  // namespace

// --- TPdfDocument ---

TPdfDocument::TPdfDocument() = default;
TPdfDocument::~TPdfDocument() = default;

// The document is built in a local TImpl and moved into F as the last step. A failure on the way
// therefore leaves the object unloaded, with neither the old document nor half of the new one.
void TPdfDocument::LoadFromFile(const QString& pFileName) {
  Reset();
  const QByteArray wName = pFileName.toLocal8Bit();
  auto wRaise = [&](int pErrno) {
    if (pErrno == ENOENT)
      throw TException(QStringLiteral("File \"%1\" not found.").arg(pFileName));
    throw TException(QStringLiteral("Cannot open file \"%1\". %2").arg(pFileName, SystemErrorText(pErrno)));
  };
  // Non-blocking open: a FIFO in place of the file must not hang us.
  const int wFd = ::open(wName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (wFd < 0)
    wRaise(errno);
  TFile wFile(::fdopen(wFd, "rb"));
  if (!wFile) {
    // close() may overwrite errno, so the reason is saved first. The descriptor is still ours
    // here, because fdopen failed and took nothing over.
    const int wErr = errno;
    ::close(wFd);
    wRaise(wErr);
  }
  // The check goes through the open descriptor and not the path, so it is about the very file that
  // is read afterwards, even if the name is pointed elsewhere meanwhile.
  struct stat wStat {};
  if (::fstat(wFd, &wStat) != 0)
    wRaise(errno);
  if (S_ISDIR(wStat.st_mode))
    wRaise(EISDIR);
  if (!S_ISREG(wStat.st_mode))
    throw TException(QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(pFileName));
  ::fcntl(wFd, F_SETFL, ::fcntl(wFd, F_GETFL) & ~O_NONBLOCK);

  auto wImpl = std::make_unique<TImpl>();
  // QPDFExc is itself a std::exception, so its handler has to come first; otherwise password and
  // read errors would be reported as an invalid file.
  try {
    wImpl->Pdf.setSuppressWarnings(true);
    // qpdf owns the FILE from here on and closes it with the document.
    wImpl->Pdf.processFile(wName.constData(), wFile.release(), true, "");
    for (const QPDFPageObjectHelper& wPage : QPDFPageDocumentHelper(wImpl->Pdf).getAllPages())
      wImpl->Pages.push_back(wPage);
    // Called for its exceptions alone: a page without a usable box makes the load fail here, with
    // the file's name, instead of surprising a later PageBox or PrintFile.
    for (QPDFPageObjectHelper& wPage : wImpl->Pages)
      VisibleBox(wPage);
  } catch (const QPDFExc& wError) {
    if (wError.getErrorCode() == qpdf_e_password)
      throw TException(QStringLiteral("The PDF file \"%1\" is protected by a password.").arg(pFileName));
    if (wError.getErrorCode() == qpdf_e_system)
      throw TException(QStringLiteral("Cannot read file \"%1\". %2")
                           .arg(pFileName, QString::fromStdString(wError.getMessageDetail())));
    RaiseInvalid(pFileName, wError.getMessageDetail());
  } catch (const std::exception& wError) {
    RaiseInvalid(pFileName, wError.what());
  }
  F = std::move(wImpl);
  FFileName = pFileName;
}

bool TPdfDocument::Loaded() const {
  return F && !F->Pages.empty();
}

void TPdfDocument::Reset() {
  F.reset();
  FFileName.clear();
}

int TPdfDocument::PageCount() const {
  return F ? static_cast<int>(F->Pages.size()) : 0;
}

// Without a document PageCount is 0, so any number is out of range and F is not touched.
QRectF TPdfDocument::PageBox(int pPageNo) const {
  if (pPageNo < 1 || pPageNo > PageCount())
    throw TException(QStringLiteral("Page %1 out of range").arg(pPageNo));
  return VisibleBox(F->Pages[pPageNo - 1]);
}

int TPdfDocument::PageRotation(int pPageNo) const {
  if (pPageNo < 1 || pPageNo > PageCount())
    throw TException(QStringLiteral("Page %1 out of range").arg(pPageNo));
  return RotationOf(F->Pages[pPageNo - 1]);
}

QSizeF TPdfDocument::PageSize(int pPageNo) const {
  const QSizeF wSize = PageBox(pPageNo).size();
  return PageRotation(pPageNo) % 180 == 0 ? wSize : wSize.transposed();
}

QString TPdfDocument::Title() const {
  if (!F)
    return {};
  // qpdf answers a missing key with a null object, which fails the type test below, so a file
  // without /Info or /Title needs no check of its own.
  QPDFObjectHandle wInfo = F->Pdf.getTrailer().getKey("/Info");
  if (!wInfo.isDictionary())
    return {};
  QPDFObjectHandle wTitle = wInfo.getKey("/Title");
  return wTitle.isString() ? QString::fromStdString(wTitle.getUTF8Value()) : QString();
}

// --- layout ---

TSheetLayout LayoutPage(const QSizeF& pPageSizePt, const TCurrentPrinter& pPrinter) {
  TSheetLayout wLayout;
  const int wDpiX = pPrinter.ResolutionX();
  const int wDpiY = pPrinter.ResolutionY();
  wLayout.PagePx =
      QSize(ToPixels(pPageSizePt.width(), wDpiX, pPageSizePt), ToPixels(pPageSizePt.height(), wDpiY, pPageSizePt));
  // Without a paper the offset and position keep QPoint's zero, which puts the page at the sheet's
  // corner with nothing cut off.
  if (!pPrinter.HasPaper()) {
    wLayout.SheetPt = pPageSizePt;
    wLayout.PrintablePx = wLayout.PagePx;
    wLayout.PageRectPt = QRectF(QPointF(0, 0), pPageSizePt);
    wLayout.ClipPt = wLayout.PageRectPt;
    return wLayout;
  }
  wLayout.SheetPt = pPrinter.PaperSizePt();
  wLayout.PrintablePx = pPrinter.PrintableAreaPx();
  wLayout.OffsetPx = pPrinter.PrintingOffsetPx();
  // In doubles: W + mx may overflow an int, and doubles hold these sums exactly.
  const double wW = wLayout.PagePx.width();
  const double wH = wLayout.PagePx.height();
  const double wPW = wLayout.PrintablePx.width();
  const double wPH = wLayout.PrintablePx.height();
  const double wMx = wLayout.OffsetPx.x();
  const double wMy = wLayout.OffsetPx.y();
  // With PW 1000, W 600 and mx 20, left is (1000 - 620) / 2 = 190. A page wider than the area gets
  // a negative left, for example W 1100 gives (1000 - 1120) / 2 = -60; it then hangs over the edge
  // and the clip cuts it.
  const std::optional<int> wLeft = RoundToInt((wPW - (wW + wMx)) / 2.0);
  const std::optional<int> wTop = RoundToInt((wPH - (wH + wMy)) / 2.0);
  // The resolution named is that of the axis that failed; when both did, the horizontal one.
  if (!wLeft || !wTop)
    RaiseTooLarge(pPageSizePt, wLeft ? wDpiY : wDpiX);
  wLayout.PositionPx = QPoint(*wLeft, *wTop);
  // The two axes may have different resolutions, so each has its own points per pixel. At 300 dpi
  // a left of 190 with an offset of 20 puts the page 210 * 72 / 300 = 50.4 points from the sheet's
  // edge.
  const double wPtX = 72.0 / wDpiX;
  const double wPtY = 72.0 / wDpiY;
  // The printable area's corner sits at the printing offset on the paper.
  wLayout.PageRectPt = QRectF((wMx + *wLeft) * wPtX, (wMy + *wTop) * wPtY, pPageSizePt.width(), pPageSizePt.height());
  wLayout.ClipPt = QRectF(wMx * wPtX, wMy * wPtY, wPW * wPtX, wPH * wPtY);
  return wLayout;
}

// --- TPdfPrinter ---

QByteArray TPdfPrinter::PrintFile(const TPdfDocument& pDocument, const TCurrentPrinter& pPrinter) {
  if (!pDocument.Loaded())
    throw TException(QStringLiteral("No document to print."));
  // The document is const, but its QPDF is reached through a pointer and is changed in memory
  // below: from then on the loaded pages carry their flattened annotations.
  QPDF& wSource = pDocument.F->Pdf;
  try {
    // Annotations meant for print (filled-in form fields, stamps) become
    // page content, as a viewer prints them; the source is never saved.
    QPDFAcroFormDocumentHelper(wSource).generateAppearancesIfNeeded();
    // This draws the appearance streams, so the step that generates missing ones has to run before
    // it.
    QPDFPageDocumentHelper(wSource).flattenAnnotations(an_print);

    QPDF wOut;
    wOut.emptyPDF();
    wOut.setSuppressWarnings(true);
    QPDFPageDocumentHelper wOutPages(wOut);
    int wPageNo = 0;
    for (QPDFPageObjectHelper& wPage : QPDFPageDocumentHelper(wSource).getAllPages()) {
      const QRectF wBox = VisibleBox(wPage);
      const QSizeF wSize = RotationOf(wPage) % 180 == 0 ? wBox.size() : wBox.size().transposed();
      ++wPageNo;
      TSheetLayout wLayout;
      // LayoutPage knows neither the page number nor the file, so both are put in front of its
      // message here.
      try {
        wLayout = LayoutPage(wSize, pPrinter);
      } catch (const TException& wError) {
        throw TException(QStringLiteral("Cannot print page %1 of \"%2\". %3")
                             .arg(wPageNo)
                             .arg(pDocument.FileName(), wError.Message()));
      }

      // The page as a form: /Matrix carries /Rotate; its box is the
      // visible one (qpdf would take a trim box first).
      QPDFObjectHandle wForm = wPage.getFormXObjectForPage(true);
      wForm.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                              wBox.left(), wBox.top(), wBox.right(), wBox.bottom())));
      // An object belongs to the QPDF it came from, so the form has to be copied before the new
      // document can refer to it. Its stream data may still be fetched from the source at writing
      // time, so the source must stay loaded until write() is done.
      QPDFObjectHandle wFormCopy = wOut.copyForeignObject(wForm);

      const double wSheetH = wLayout.SheetPt.height();
      // The dictionary has no /Parent yet; addPage sets it when it links the sheet into the page
      // tree.
      QPDFObjectHandle wSheet = QPDFObjectHandle::newDictionary();
      wSheet.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
      wSheet.replaceKey(
          "/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, wLayout.SheetPt.width(), wSheetH)));
      QPDFObjectHandle wXObjects = QPDFObjectHandle::newDictionary();
      wXObjects.replaceKey("/Pg", wFormCopy);
      QPDFObjectHandle wResources = QPDFObjectHandle::newDictionary();
      wResources.replaceKey("/XObject", wXObjects);
      wSheet.replaceKey("/Resources", wResources);
      QPDFPageObjectHelper wSheetPage(wOut.makeIndirectObject(wSheet));

      // Our rectangles run from the top-left corner, PDF's from the bottom-left.
      const QRectF wRect = wLayout.PageRectPt;
      const QRectF wClip = wLayout.ClipPt;
      // On a sheet 842 points high, a page whose top is at 100 and bottom at 300 runs from 542 to
      // 742 in PDF coordinates.
      const QPDFObjectHandle::Rectangle wTarget(wRect.left(), wSheetH - wRect.bottom(), wRect.right(),
                                                wSheetH - wRect.top());
      // Exactly the page's size at the spot: centring moves nothing, no scaling.
      const std::string wPlace = wSheetPage.placeFormXObject(wFormCopy, "/Pg", wTarget, true, false, false);
      // The clip must be set before the form is drawn, as it affects only what follows; q and Q
      // keep it from outlasting the page's content.
      const std::string wContent = "q\n" + Number(wClip.left()) + " " + Number(wSheetH - wClip.bottom()) + " " +
                                   Number(wClip.width()) + " " + Number(wClip.height()) + " re W n\n" + wPlace + "Q\n";
      wSheetPage.getObjectHandle().replaceKey("/Contents", QPDFObjectHandle::newStream(&wOut, wContent));
      // The false appends the sheet at the end, which keeps the source's page order.
      wOutPages.addPage(wSheetPage, false);
    }

    QPDFWriter wWriter(wOut);
    // The memory target has to be chosen before write(), and the buffer can be fetched only after
    // it.
    wWriter.setOutputMemory();
    wWriter.write();
    std::shared_ptr<Buffer> wBuffer = wWriter.getBufferSharedPointer();
    // This constructor copies the bytes, so the result outlives the writer's buffer.
    return QByteArray(reinterpret_cast<const char*>(wBuffer->getBuffer()), static_cast<qsizetype>(wBuffer->getSize()));
  } catch (const TException&) {
    // Already worded for the caller, so it passes ahead of the handlers that would call the file
    // invalid.
    throw;
  } catch (const QPDFExc& wError) {
    RaiseInvalid(pDocument.FileName(), wError.getMessageDetail());
  } catch (const std::exception& wError) {
    RaiseInvalid(pDocument.FileName(), wError.what());
  }
}

namespace {

// IPP names: no control characters, at most 255 bytes of UTF-8.
QByteArray JobTitle(const QString& pName) {
  QString wName = pName;
  for (QChar& wChar : wName)
    if (wChar.unicode() < 0x20 || wChar.unicode() == 0x7f)
      wChar = u' ';
  QByteArray wTitle = wName.toUtf8();
  // The cut must not split a UTF-8 character. With 254 ASCII letters followed by a two-byte one,
  // byte 255 is a continuation byte (10xxxxxx), so the cut steps back to 254 and the last
  // character goes as a whole.
  if (wTitle.size() > 255) {
    qsizetype wCut = 255;
    while (wCut > 0 && (static_cast<unsigned char>(wTitle[wCut]) & 0xC0) == 0x80)
      --wCut;
    wTitle.truncate(wCut);
  }
  return wTitle;
}

// Reports nothing back: Print calls it while a hook's exception is pending and then passes that
// exception on.
void CancelJob(const QString& pPrinter, int pJobId) {
  // A fresh connection: the one the failure happened on may be unusable.
  if (cups::THttp wHttp = cups::Connect())
    cupsCancelJob2(wHttp.get(), pPrinter.toUtf8().constData(), pJobId, 0);
}

}  // namespace

QString TPdfPrinter::JobName(const QString& pName) {
  return QString::fromUtf8(JobTitle(pName));
}

int TPdfPrinter::Print(const TPdfDocument& pDocument, const TCurrentPrinter& pPrinter, const QString& pJobName,
                       const QString& pMark, const TJobHooks& pHooks) {
  // The PDF is made before the server is contacted, so a page that cannot be printed leaves no job
  // behind.
  const QByteArray wData = PrintFile(pDocument, pPrinter);
  const QString& wName = pPrinter.Name();

  cups::THttp wHttp = cups::Connect();
  if (!wHttp)
    throw TException(QStringLiteral("Cannot reach the print server. %1").arg(cups::LastErrorText()));
  const cups::TDest wDest(cupsGetNamedDest(wHttp.get(), wName.toUtf8().constData(), nullptr));
  if (!wDest)
    throw TException(QStringLiteral("Printer \"%1\" not found. %2").arg(wName, cups::LastErrorText()));
  const cups::TDestInfo wInfo(cupsCopyDestInfo(wHttp.get(), wDest.get()));
  if (!wInfo)
    throw TException(QStringLiteral("Cannot print on printer \"%1\". %2").arg(wName, cups::LastErrorText()));

  cups::TOptions wOptions;
  // The dialog's options first: the layout's own below replace any of the same name.
  for (const auto& [wName, wValue] : pPrinter.JobOptions())
    wOptions.Add(wName.toUtf8().constData(), wValue);
  // Set after the dialog's options, so a number of copies or a scaling chosen there does not reach
  // the job.
  wOptions.Add("copies", QStringLiteral("1"));
  wOptions.Add("print-scaling", QStringLiteral("none"));
  // Without a paper neither size nor orientation is sent. The values are IPP's orientation enums,
  // 3 for portrait and 4 for landscape.
  if (const auto& wPaper = pPrinter.Paper()) {
    wOptions.Add("media", wPaper->Media);
    wOptions.Add("orientation-requested",
                 pPrinter.Orientation() == TPrinterOrientation::Landscape ? QStringLiteral("4") : QStringLiteral("3"));
  }
  if (!pPrinter.PaperSource().isEmpty())
    wOptions.Add("media-source", pPrinter.PaperSource());
  if (!pMark.isEmpty())
    wOptions.Add(MarkAttribute, pMark);

  const QByteArray wTitle = JobTitle(pJobName);
  if (pHooks.Creating)
    pHooks.Creating();
  int wJobId = 0;
  // Statuses up to this one are IPP's successes. The id is tested as well, since the hook and the
  // document calls below need a real job.
  if (cupsCreateDestJob(wHttp.get(), wDest.get(), wInfo.get(), &wJobId, wTitle.constData(), wOptions.Count(),
                        wOptions.Data()) > IPP_STATUS_OK_EVENTS_COMPLETE ||
      wJobId <= 0)
    throw TException(QStringLiteral("Cannot print on printer \"%1\". %2").arg(wName, cups::LastErrorText()));
  if (pHooks.Created) {
    try {
      pHooks.Created(wJobId);
    } catch (...) {
      // The old connection is closed first; CancelJob then opens its own.
      wHttp.reset();
      CancelJob(wName, wJobId);
      throw;
    }
  }

  // The final 1 marks this as the job's last document, which lets the scheduler go on with the job
  // once it has it. HTTP's "continue" means that the server is ready for the data.
  bool wSent = cupsStartDestDocument(wHttp.get(), wDest.get(), wInfo.get(), wJobId, wTitle.constData(), CUPS_FORMAT_PDF,
                                     0, nullptr, 1) == HTTP_STATUS_CONTINUE;
  // 150000 bytes go out as 65536, 65536 and 18928. The first write that fails ends the loop, and
  // wSent carries the failure to the check after the finish.
  constexpr qsizetype wChunk = 65536;
  for (qsizetype wAt = 0; wSent && wAt < wData.size(); wAt += wChunk)
    wSent = cupsWriteRequestData(wHttp.get(), wData.constData() + wAt,
                                 static_cast<size_t>(std::min(wChunk, wData.size() - wAt))) == HTTP_STATUS_CONTINUE;
  // Finish in any case: it reads the scheduler's answer (and its error text).
  const ipp_status_t wStatus = cupsFinishDestDocument(wHttp.get(), wDest.get(), wInfo.get());
  // The job stays as it is: the document may have reached the scheduler
  // whole although its answer did not come back, and only the scheduler
  // can tell. The caller knows the job (the Created hook) and asks it.
  if (!wSent || wStatus > IPP_STATUS_OK_EVENTS_COMPLETE)
    throw TException(QStringLiteral("Cannot print on printer \"%1\". %2").arg(wName, cups::LastErrorText()));
  return wJobId;
}
