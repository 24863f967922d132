#pragma once

#include <QMarginsF>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

enum class TPrinterOrientation { Portrait, Landscape };

// pValue to the nearest int, halves to even; empty when it is not finite
// or does not fit an int (a hostile document's box, a printer that reports
// an absurd resolution): converting such a double is undefined behaviour.
std::optional<int> RoundToInt(double pValue);
// A length in points at pDpi in whole printer pixels, by RoundToInt.
std::optional<int> PointsToPixels(double pPoints, int pDpi);

// One paper as CUPS reports it, in hundredths of a millimetre, as the
// printer feeds it (before any orientation is applied).
struct TPrinterPaper {
  QString Media;  // the name CUPS is given back in the "media" option
  int Width = 0;
  int Length = 0;
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// The platform's current printer with its current settings: what a print
// job is laid out for. A queue that reports no paper (a raw queue) has no
// paper here: its sheets take each page's own size with no margins at
// 300 dpi, so pages pass through in place.
class TCurrentPrinter {
public:
  TCurrentPrinter() = default;
  // With a paper: a printer that lays pages out on that paper.
  TCurrentPrinter(QString pName, TPrinterPaper pPaper, int pResolutionX, int pResolutionY);
  // Without one: the pass-through printer.
  static TCurrentPrinter PassThrough(QString pName);

  // The printer with the CUPS destination's defaults: default paper with its
  // margins, default resolution (300 dpi when CUPS gives none), portrait, the
  // default paper source. Throws TException with CUPS's text when the
  // printer is unknown or the scheduler cannot be reached.
  static TCurrentPrinter FromDefaults(const QString& pName);

  const QString& Name() const { return FName; }
  bool IsNull() const { return FName.isEmpty(); }
  bool HasPaper() const { return FPaper.has_value(); }
  // The paper as fed, empty without one.
  const std::optional<TPrinterPaper>& Paper() const { return FPaper; }
  TPrinterOrientation Orientation() const { return FOrientation; }
  // The media-source (tray) sent with a job; empty leaves the printer's own.
  const QString& PaperSource() const { return FPaperSource; }
  int ResolutionX() const { return FResolutionX; }
  int ResolutionY() const { return FResolutionY; }
  // The other options of the print-setup dialog (duplex, colour model,
  // the driver's own options such as ribbon or overlay) as CUPS options,
  // sent with every job on this printer.
  using TJobOptions = std::vector<std::pair<QString, QString>>;
  const TJobOptions& JobOptions() const { return FJobOptions; }

  // In points, with the orientation applied. Empty without a paper.
  QSizeF PaperSizePt() const;
  // Unprintable margins in points, with the orientation applied: landscape
  // turns the paper a quarter turn anticlockwise (the portrait left edge
  // becomes the top), as CUPS's landscape does.
  QMarginsF MarginsPt() const;
  // The printable area in points from the paper's top-left corner.
  QRectF PrintableAreaPt() const;

  // In printer pixels at the current resolution, orientation applied.
  // Throw TException when a value does not fit an int.
  QSize PrintableAreaPx() const;
  QPoint PrintingOffsetPx() const;  // left and top unprintable margin

  // Setters for the print-setup dialog. Paper by CUPS media name (PWG,
  // legacy or PPD name) or by size in points; both look the paper up among
  // the printer's own, with its margins, and return false when it has no
  // such paper (nothing changes then; a size that is not finite or beyond
  // an int of hundredths of a millimetre is no paper either). Throw
  // TException when CUPS fails.
  bool SetPaper(const QString& pMedia);
  bool SetPaperSize(const QSizeF& pSizePt);
  void SetPaper(const TPrinterPaper& pPaper) { FPaper = pPaper; }
  void SetOrientation(TPrinterOrientation pOrientation) { FOrientation = pOrientation; }
  void SetPaperSource(const QString& pSource) { FPaperSource = pSource; }
  void SetResolution(int pDpi) { SetResolution(pDpi, pDpi); }
  void SetResolution(int pDpiX, int pDpiY);
  void SetJobOptions(TJobOptions pOptions) { FJobOptions = std::move(pOptions); }

private:
  QString FName;
  std::optional<TPrinterPaper> FPaper;
  TPrinterOrientation FOrientation = TPrinterOrientation::Portrait;
  QString FPaperSource;
  int FResolutionX = 300;
  int FResolutionY = 300;
  TJobOptions FJobOptions;
};

// The installed printers and which one is current, for the whole process.
// The list is read from CUPS when first needed and kept for the run.
class TPrinters {
public:
  // The printers' and classes' names in CUPS's order (by name), without
  // lpoptions instances. Empty while the scheduler cannot be reached (and
  // then read again at the next use).
  static const QStringList& Printers();
  // The first entry equal to pName, or -1 (an empty name is never found).
  static int IndexOf(const QString& pName, Qt::CaseSensitivity pCase);
  // Reads the list again at the next use (a printer installed meanwhile).
  static void Refresh();
  // Whether the list has been read from the scheduler. While it cannot be
  // reached this is false, and each call tries again.
  static bool SchedulerReached();

  // The current printer's list index; -1 when the system's default
  // printer stands in and is not in the list, or there is none.
  static int PrinterIndex();
  // Setting the index that is current keeps its settings; another index
  // gives that printer's defaults; -1 makes the system's default printer
  // current. Out of range throws TException.
  static void SetPrinterIndex(int pIndex);
  // The current printer with its settings, read from CUPS on first use
  // after a change. Throws TException when there is no printer to use (no
  // index set and no system default) or CUPS cannot give its defaults.
  static TCurrentPrinter& Current();
};
