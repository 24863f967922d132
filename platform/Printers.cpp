/*
 * Holds the program's choice of printer and the paper, margins and resolution that its pages are
 * laid out for. TCurrentPrinter reads a destination's defaults from CUPS, keeps lengths in
 * hundredths of a millimetre as CUPS gives them, and converts to points and then to pixels on
 * request. TPrinters keeps one shared state: the cached list of names, the chosen index into it,
 * and the current printer, built when first asked for. List and index belong together, so whatever
 * replaces the list has to find the index again.
 */
#include "platform/Printers.h"

#include "platform/CupsHandles.h"
#include "platform/Exceptions.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {

// An inch is 2540 hundredths of a millimetre and 72 points, so an A4 width of 21000 comes to about
// 595.28 points.
constexpr double PointsPerHmm = 72.0 / 2540.0;
// Stands in where CUPS names no usable resolution, and for a queue without paper sizes.
constexpr int PassThroughDpi = 300;

using cups::OpenDest;
using cups::TDestDetails;

TPrinterPaper PaperFrom(const cups_size_t& pSize) {
  TPrinterPaper wPaper;
  wPaper.Media = QString::fromUtf8(pSize.media);
  wPaper.Width = pSize.width;
  wPaper.Length = pSize.length;
  wPaper.Left = pSize.left;
  wPaper.Top = pSize.top;
  wPaper.Right = pSize.right;
  wPaper.Bottom = pSize.bottom;
  return wPaper;
}

// printer-resolution as x/y dots per inch; false when CUPS names none.
bool ResolutionOf(ipp_attribute_t* pAttr, int& pX, int& pY) {
  if (!pAttr || ippGetValueTag(pAttr) != IPP_TAG_RESOLUTION || ippGetCount(pAttr) < 1)
    return false;
  ipp_res_t wUnits;
  int wY = 0;
  const int wX = ippGetResolution(pAttr, 0, &wY, &wUnits);
  // A value per centimetre is turned into one per inch: 118 gives 299.72, rounded to 300.
  const double wPerInch = wUnits == IPP_RES_PER_CM ? 2.54 : 1.0;
  const std::optional<int> wDpiX = RoundToInt(std::round(wX * wPerInch));
  const std::optional<int> wDpiY = RoundToInt(std::round(wY * wPerInch));
  if (!wDpiX || !wDpiY || *wDpiX <= 0 || *wDpiY <= 0)
    return false;
  // Written only on success, so a caller can set its fallback beforehand and ignore the result, as
  // FromDefaults does.
  pX = *wDpiX;
  pY = *wDpiY;
  return true;
}

// Pixels of the printer's own lengths; a resolution that makes them
// overflow is the printer's fault, told as such.
int ToPixels(double pPoints, int pDpi, const QString& pPrinter) {
  const std::optional<int> wPixels = PointsToPixels(pPoints, pDpi);
  if (!wPixels)
    throw TException(QStringLiteral("The paper of printer \"%1\" is too large at %2 dpi.").arg(pPrinter).arg(pDpi));
  return *wPixels;
}

}  // namespace

TCurrentPrinter::TCurrentPrinter(QString pName, TPrinterPaper pPaper, int pResolutionX, int pResolutionY)
    : FName(std::move(pName)), FPaper(std::move(pPaper)) {
  // Goes through the setter so that a resolution of zero or less throws here too.
  SetResolution(pResolutionX, pResolutionY);
}

// Leaves the paper unset, which the size and margin methods test for.
TCurrentPrinter TCurrentPrinter::PassThrough(QString pName) {
  TCurrentPrinter wPrinter;
  wPrinter.FName = std::move(pName);
  wPrinter.SetResolution(PassThroughDpi);
  return wPrinter;
}

TCurrentPrinter TCurrentPrinter::FromDefaults(const QString& pName) {
  const TDestDetails wDest = OpenDest(pName);
  http_t* wHttp = wDest.Http.get();
  // The destination's own spelling, so later look-ups and jobs use it.
  const QString wName = QString::fromUtf8(wDest.Dest->name);

  cups_size_t wSize{};
  if (!cupsGetDestMediaDefault(wHttp, wDest.Dest.get(), wDest.Info.get(), CUPS_MEDIA_FLAGS_DEFAULT, &wSize))
    return PassThrough(wName);

  int wX = PassThroughDpi;
  int wY = PassThroughDpi;
  // Tried in order: the destination's default, the first resolution it supports, then the 300 dpi
  // already in wX and wY.
  if (!ResolutionOf(cupsFindDestDefault(wHttp, wDest.Dest.get(), wDest.Info.get(), "printer-resolution"), wX, wY))
    ResolutionOf(cupsFindDestSupported(wHttp, wDest.Dest.get(), wDest.Info.get(), "printer-resolution"), wX, wY);
  TCurrentPrinter wPrinter(wName, PaperFrom(wSize), wX, wY);

  ipp_attribute_t* wSource = cupsFindDestDefault(wHttp, wDest.Dest.get(), wDest.Info.get(), "media-source");
  if (wSource && ippGetCount(wSource) > 0) {
    const ipp_tag_t wTag = ippGetValueTag(wSource);
    // Only the string syntaxes are taken; with a value of another kind the paper source stays as
    // it was constructed.
    if (wTag == IPP_TAG_KEYWORD || wTag == IPP_TAG_NAME || wTag == IPP_TAG_NAMELANG)
      wPrinter.FPaperSource = QString::fromUtf8(ippGetString(wSource, 0, nullptr));
  }
  return wPrinter;
}

// The stored paper stays in its portrait form; orientation is applied only on the way out, here
// and in MarginsPt, so the two must agree.
QSizeF TCurrentPrinter::PaperSizePt() const {
  if (!FPaper)
    return {};
  const QSizeF wSize(FPaper->Width * PointsPerHmm, FPaper->Length * PointsPerHmm);
  return FOrientation == TPrinterOrientation::Landscape ? wSize.transposed() : wSize;
}

QMarginsF TCurrentPrinter::MarginsPt() const {
  if (!FPaper)
    return {};
  const TPrinterPaper& wP = *FPaper;
  // Landscape is the sheet turned a quarter clockwise: its left edge becomes the top, the top the
  // right, the right the bottom and the bottom the left. QMarginsF takes left, top, right, bottom,
  // hence this order.
  if (FOrientation == TPrinterOrientation::Landscape)
    return QMarginsF(wP.Bottom * PointsPerHmm, wP.Left * PointsPerHmm, wP.Top * PointsPerHmm, wP.Right * PointsPerHmm);
  return QMarginsF(wP.Left * PointsPerHmm, wP.Top * PointsPerHmm, wP.Right * PointsPerHmm, wP.Bottom * PointsPerHmm);
}

QRectF TCurrentPrinter::PrintableAreaPt() const {
  return QRectF(QPointF(0, 0), PaperSizePt()).marginsRemoved(MarginsPt());
}

QSize TCurrentPrinter::PrintableAreaPx() const {
  const QRectF wArea = PrintableAreaPt();
  // Each axis uses its own resolution: at 300x600 dpi an area of 240 by 150 points is 1000 by 1250
  // pixels.
  return QSize(ToPixels(wArea.width(), FResolutionX, FName), ToPixels(wArea.height(), FResolutionY, FName));
}

QPoint TCurrentPrinter::PrintingOffsetPx() const {
  const QMarginsF wMargins = MarginsPt();
  return QPoint(ToPixels(wMargins.left(), FResolutionX, FName), ToPixels(wMargins.top(), FResolutionY, FName));
}

// Returns false and keeps the present paper when the queue does not know the name. The destination
// is opened anew on each call, so this needs the scheduler.
bool TCurrentPrinter::SetPaper(const QString& pMedia) {
  const TDestDetails wDest = OpenDest(FName);
  cups_size_t wSize{};
  const QByteArray wMedia = pMedia.toUtf8();
  auto wFind = [&](const char* pName) {
    return cupsGetDestMediaByName(wDest.Http.get(), wDest.Dest.get(), wDest.Info.get(), pName, CUPS_MEDIA_FLAGS_DEFAULT,
                                  &wSize) != 0;
  };
  // CUPS looks up PWG names only; PPD ("A4") and legacy ("a4") names are mapped first.
  bool wFound = wFind(wMedia.constData());
  if (!wFound) {
    // The PPD table is asked first and the legacy one only if that fails; the PWG name found must
    // still be one the queue offers.
    pwg_media_t* wPwg = pwgMediaForPPD(wMedia.constData());
    if (!wPwg)
      wPwg = pwgMediaForLegacy(wMedia.constData());
    wFound = wPwg && wFind(wPwg->pwg);
  }
  if (!wFound)
    return false;
  FPaper = PaperFrom(wSize);
  return true;
}

// Takes the portrait size in points. What is stored is the size CUPS matched, with its margins,
// not the numbers passed in.
bool TCurrentPrinter::SetPaperSize(const QSizeF& pSizePt) {
  const TDestDetails wDest = OpenDest(FName);
  cups_size_t wSize{};
  // std::round already yields a whole number, so RoundToInt only checks the range here; a size
  // that is NaN or too big for an int makes the call return false.
  const std::optional<int> wWidth = RoundToInt(std::round(pSizePt.width() / PointsPerHmm));
  const std::optional<int> wLength = RoundToInt(std::round(pSizePt.height() / PointsPerHmm));
  if (!wWidth || !wLength ||
      !cupsGetDestMediaBySize(wDest.Http.get(), wDest.Dest.get(), wDest.Info.get(), *wWidth, *wLength,
                              CUPS_MEDIA_FLAGS_DEFAULT, &wSize))
    return false;
  FPaper = PaperFrom(wSize);
  return true;
}

void TCurrentPrinter::SetResolution(int pDpiX, int pDpiY) {
  // Checked before either field is written, so a refused pair leaves the old resolution whole.
  if (pDpiX <= 0 || pDpiY <= 0)
    throw TException(QStringLiteral("Invalid printer resolution %1x%2").arg(pDpiX).arg(pDpiY));
  FResolutionX = pDpiX;
  FResolutionY = pDpiY;
}

// Rounds to nearest and halves to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
// Empty when the result does not fit an int.
std::optional<int> RoundToInt(double pValue) {
  const double wFloor = std::floor(pValue);
  const double wFraction = pValue - wFloor;
  const double wRounded = wFraction > 0.5 || (wFraction == 0.5 && std::fmod(wFloor, 2.0) != 0) ? wFloor + 1 : wFloor;
  // NaN fails both comparisons
  if (!(wRounded >= std::numeric_limits<int>::min() && wRounded <= std::numeric_limits<int>::max()))
    return std::nullopt;
  return static_cast<int>(wRounded);
}

std::optional<int> PointsToPixels(double pPoints, int pDpi) {
  // 72 points make an inch, so 3 points at 300 dpi are 12.5 pixels, which round to 12.
  return RoundToInt(pPoints * pDpi / 72.0);
}

// --- TPrinters ---

namespace {

struct TPrinterState {
  // No value means that no scheduler has answered yet; an empty list means that one did and has no
  // printers.
  std::optional<QStringList> List;
  int Index = -1;  // -1: the system's default printer stands in
  // Built by Current() and dropped when another printer is chosen, together with any settings made
  // on it.
  std::optional<TCurrentPrinter> Current;
};

TPrinterState& State() {
  static TPrinterState wState;
  return wState;
}

// The system's default destination (lpoptions, environment or server), empty when none.
QString DefaultPrinterName() {
  cups::THttp wHttp = cups::Connect();
  if (!wHttp)
    return {};
  cups::TDest wDest(cupsGetNamedDest(wHttp.get(), nullptr, nullptr));
  return wDest ? QString::fromUtf8(wDest->name) : QString();
}

}  // namespace

const QStringList& TPrinters::Printers() {
  TPrinterState& wState = State();
  if (wState.List)
    return *wState.List;
  // The function returns a reference, so the empty answer needs an object that outlives the call.
  static const QStringList wNone;
  // Without a scheduler there is nothing to keep: ask again next time
  // rather than go through the run without printers.
  cups::THttp wHttp = cups::Connect();
  if (!wHttp)
    return wNone;
  QStringList wNames;
  cups_dest_t* wDests = nullptr;
  const int wCount = cupsGetDests2(wHttp.get(), &wDests);
  for (int i = 0; i < wCount; ++i)
    if (!wDests[i].instance)
      wNames << QString::fromUtf8(wDests[i].name);
  cupsFreeDests(wCount, wDests);
  wState.List = wNames;
  return *wState.List;
}

int TPrinters::IndexOf(const QString& pName, Qt::CaseSensitivity pCase) {
  // An empty name is answered without asking the scheduler.
  if (pName.isEmpty())
    return -1;
  const QStringList& wList = Printers();
  for (int i = 0; i < wList.size(); ++i)
    if (wList[i].compare(pName, pCase) == 0)
      return i;
  return -1;
}

void TPrinters::Refresh() {
  TPrinterState& wState = State();
  // The name is saved before the list goes, because the index means nothing in the new one: with B
  // chosen from A, B, C, a new list of B, C moves the index from 1 to 0.
  const QString wCurrent = wState.Index >= 0 && wState.List ? (*wState.List)[wState.Index] : QString();
  wState.List.reset();
  if (wState.Index >= 0) {
    wState.Index = IndexOf(wCurrent, Qt::CaseSensitive);
    // The chosen printer is gone, or the scheduler did not answer; its settings go too and the
    // system's default stands in.
    if (wState.Index < 0)
      wState.Current.reset();
  }
}

bool TPrinters::SchedulerReached() {
  // Called for its effect on the cache. Once a list is cached the answer stays true until Refresh,
  // even if the scheduler stops meanwhile.
  Printers();
  return State().List.has_value();
}

int TPrinters::PrinterIndex() {
  TPrinterState& wState = State();
  if (wState.Index >= 0)
    return wState.Index;
  // The default is looked up again on each call and not stored, so the result can change between
  // calls; it is -1 when there is no default or the list lacks it.
  return IndexOf(DefaultPrinterName(), Qt::CaseSensitive);
}

void TPrinters::SetPrinterIndex(int pIndex) {
  TPrinterState& wState = State();
  if (pIndex < -1 || pIndex >= Printers().size())
    throw TException(QStringLiteral("Printer selection not valid"));
  // Choosing the same printer keeps its settings, whereas -1 always drops them so that the default
  // is looked up afresh.
  if (pIndex >= 0 && pIndex == wState.Index)
    return;
  wState.Index = pIndex;
  wState.Current.reset();
}

// The reference holds until SetPrinterIndex picks another printer or Refresh drops this one.
TCurrentPrinter& TPrinters::Current() {
  TPrinterState& wState = State();
  if (!wState.Current) {
    QString wName;
    int wIndex = wState.Index;
    if (wIndex >= 0) {
      wName = Printers()[wIndex];
    } else {
      wName = DefaultPrinterName();
      if (wName.isEmpty())
        throw TException(QStringLiteral("There is no default printer currently selected"));
      wIndex = IndexOf(wName, Qt::CaseSensitive);
    }
    // Index and Current change only after this succeeds, so an exception leaves the selection as
    // it was.
    wState.Current = TCurrentPrinter::FromDefaults(wName);
    // The default now is the current entry: choosing it again keeps its settings.
    wState.Index = wIndex;
  }
  return *wState.Current;
}
