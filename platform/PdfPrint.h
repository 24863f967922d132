#pragma once

#include "platform/Printers.h"

#include <QByteArray>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

// A PDF file loaded read-only with an empty password. The file stays open
// while the document is loaded (pages are read as needed); Reset() and the
// destructor close it.
class TPdfDocument {
public:
  TPdfDocument();
  ~TPdfDocument();
  TPdfDocument(const TPdfDocument&) = delete;
  TPdfDocument& operator=(const TPdfDocument&) = delete;

  // Unloads whatever was loaded first. Raises TException with:
  //   File "<path>" not found.
  //   Cannot open file "<path>". <system reason>
  //   The PDF file "<path>" is protected by a password.
  //   Invalid PDF file "<path>". <what is wrong>
  void LoadFromFile(const QString& pFileName);
  // Loaded with at least one page: a document without pages has nothing
  // to print and does not count as loaded.
  bool Loaded() const;
  // Unloads the document and closes the file.
  void Reset();

  const QString& FileName() const { return FFileName; }
  int PageCount() const;
  // Pages are numbered from 1. The visible box in PDF units, unrotated:
  // the crop box, or the media box without one.
  QRectF PageBox(int pPageNo) const;
  // /Rotate as 0, 90, 180 or 270 (clockwise).
  int PageRotation(int pPageNo) const;
  // The visible size as displayed: width and height exchanged at 90 and 270.
  QSizeF PageSize(int pPageNo) const;
  // /Title of the document information, empty when there is none.
  QString Title() const;

private:
  friend class TPdfPrinter;
  struct TImpl;
  std::unique_ptr<TImpl> F;
  QString FFileName;
};

// Where one page lands on one sheet. Pixels are printer pixels at the
// printer's resolution; points and rectangles are measured from the
// sheet's top-left corner.
struct TSheetLayout {
  QSizeF SheetPt;     // the paper, orientation applied (the sheet's MediaBox)
  QSize PagePx;       // W x H: the page at the printer's resolution
  QSize PrintablePx;  // PW x PH
  QPoint OffsetPx;    // mx, my: the printing offset
  QPoint PositionPx;  // left, top: from the printable area's top-left corner
  QRectF PageRectPt;  // the page, unscaled, on the sheet
  QRectF ClipPt;      // the printable area: what lies outside is cut off
};

// The placement of a page of the given displayed size on the printer's
// current paper: the page keeps its size and orientation, its top-left
// corner goes to left = (PW - (W + mx)) / 2, top = (PH - (H + my)) / 2
// (halves to even) from the printable area's corner, and it is clipped to
// that area. Without a paper (pass-through) the sheet is the page itself.
// Raises TException when a size or position does not fit an int of
// printer pixels:
//   The page is too large to print at <dpi> dpi (<w> x <h> points).
//   The paper of printer "<name>" is too large at <dpi> dpi.
TSheetLayout LayoutPage(const QSizeF& pPageSizePt, const TCurrentPrinter& pPrinter);

// Prints a loaded document on a CUPS printer: one sheet per page, in
// order, each page placed by LayoutPage as vector graphics (a form
// XObject; nothing is rasterised).
class TPdfPrinter {
public:
  // The print-ready PDF as it goes to the printer. Raises TException:
  //   No document to print.
  //   Invalid PDF file "<path>". <what is wrong>
  //   Cannot print page <n> of "<path>". <what LayoutPage raised>
  static QByteArray PrintFile(const TPdfDocument& pDocument, const TCurrentPrinter& pPrinter);

  // The job attribute that carries a caller's mark (TSpooler::FindJob
  // looks jobs up by it).
  static constexpr const char* MarkAttribute = "zentavo-card";

  // The job's name as the scheduler keeps it, for a name given to Print.
  static QString JobName(const QString& pName);

  // What a caller learns while the job is made: Creating just before the
  // scheduler is asked for the job (the document is ready), Created with
  // the job id as soon as the scheduler made it, before the document goes.
  // Either may raise to stop the print.
  struct TJobHooks {
    std::function<void()> Creating;
    std::function<void(int)> Created;
  };

  // Sends the document to the printer by its exact name, one copy, no
  // scaling, with the printer's paper, orientation, source and job
  // options, under the job name given (control characters become blanks;
  // cut to IPP's 255 bytes). A non-empty pMark goes with the job as
  // MarkAttribute. Returns the job id once CUPS has accepted the whole
  // job. A job whose Created hook raised is cancelled (nothing of it was
  // sent); a job whose document or answer went astray is left to the
  // scheduler, for the caller to ask. Raises TException:
  //   what PrintFile raises;
  //   Cannot reach the print server. <CUPS's text>
  //   Printer "<name>" not found. <CUPS's text>
  //   Cannot print on printer "<name>". <CUPS's text>
  // and whatever a hook raises.
  static int Print(const TPdfDocument& pDocument, const TCurrentPrinter& pPrinter, const QString& pJobName,
                   const QString& pMark = QString(), const TJobHooks& pHooks = {});
};
