// PDF load and print preparation (TPdfDocument::LoadFromFile and
// TPdfPrinter::PrintFile, the qpdf work DoPrint does before CUPS), called
// directly on a file holding the input: a hostile card document must give
// an error, never a crash, a hang or a leak. Printers: the card with
// margins, and the pass-through one.
#include "fuzz/FuzzSupport.h"

#include "platform/Exceptions.h"
#include "platform/PdfPrint.h"

#include <QFile>

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  static TScratch* wScratch = new TScratch();
  static const TCurrentPrinter wCard(QStringLiteral("ZentavoCard"),
                                     TPrinterPaper{QStringLiteral("om_card_85.6x54mm"), 8560, 5400, 100, 100, 100, 100},
                                     300, 300);
  static const TCurrentPrinter wRaw = TCurrentPrinter::PassThrough(QStringLiteral("ZentavoRaw"));
  const QString wPath = wScratch->Folder() + QStringLiteral("card.pdf");
  {
    QFile wFile(wPath);
    Check(wFile.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the PDF");
    wFile.write(reinterpret_cast<const char*>(pData), qint64(pSize));
  }
  TPdfDocument wDocument;
  try {
    wDocument.LoadFromFile(wPath);
    if (!wDocument.Loaded())
      return 0;
    wDocument.Title();
    for (int i = 1; i <= wDocument.PageCount(); ++i)
      wDocument.PageSize(i);
    const QByteArray wSheets = TPdfPrinter::PrintFile(wDocument, pData[0] & 1 ? wCard : wRaw);
    Check(wSheets.startsWith("%PDF-"), "print file is no PDF");
  } catch (const TException&) {
    // a refused document: what DoPrint logs
  }
  return 0;
}
