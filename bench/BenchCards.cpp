// bench-cards DIR [--tiny]
// Writes the card documents the benchmarks use: plain.pdf (a card with a
// small logo, about 60 KB), photo.pdf (a card with a photo, about 1 MB) and
// stress.pdf (five pages with a 2 MB photo each). The pictures are JPEG
// (DCTDecode, as a scanned photo comes) of noise, which does not compress
// further. --tiny makes each a few KB.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cmath>
#include <cstdio>
#include <random>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// A JPEG of noise of about pBytes.
std::string NoiseJpeg(size_t pBytes, std::mt19937& pRandom, int& pSide) {
  // The first guess assumes about 1.2 bytes a pixel: for 57000 bytes that is 47500 pixels, a side
  // of 217.
  pSide = std::max(8, int(std::sqrt(double(pBytes) / 1.2)));
  std::string wJpeg;
  // The size of the JPEG is only known once it is written, so each try measures the result and
  // corrects the side for the next, four tries at most.
  for (int wTry = 0; wTry < 4; ++wTry) {
    QImage wImage(pSide, pSide, QImage::Format_RGB888);
    for (int y = 0; y < pSide; ++y) {
      // Rows are fetched one by one because QImage pads each to a multiple of four bytes; the loop
      // fills just the three bytes of every pixel.
      uchar* wLine = wImage.scanLine(y);
      for (int x = 0; x < pSide * 3; ++x)
        wLine[x] = uchar(pRandom() & 0xFF);
    }
    QBuffer wBuffer;
    wBuffer.open(QIODevice::WriteOnly);
    QImageWriter wWriter(&wBuffer, "jpeg");
    wWriter.setQuality(90);
    if (!wWriter.write(wImage)) {
      std::fprintf(stderr, "bench-cards: no JPEG writer: %s\n", wWriter.errorString().toStdString().c_str());
      std::exit(1);
    }
    wJpeg.assign(wBuffer.data().constData(), size_t(wBuffer.data().size()));
    // Bytes grow with the square of the side, hence the root. If 57000 were wanted and 64000 came,
    // the scale would be 0.944 and the next side 204 instead of 217.
    const double wScale = std::sqrt(double(pBytes) / double(wJpeg.size()));
    if (std::abs(wScale - 1) < 0.02)
      break;
    pSide = std::max(8, int(pSide * wScale));
  }
  return wJpeg;
}

void WriteCard(const std::string& pPath, int pPages, size_t pPhotoBytes, std::mt19937& pRandom) {
  QPDF wPdf;
  wPdf.emptyPDF();
  QPDFPageDocumentHelper wPages(wPdf);
  // An indirect object, so that the pages refer to one font instead of each carrying a copy.
  const QPDFObjectHandle wFont =
      wPdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  for (int wPage = 0; wPage < pPages; ++wPage) {
    int wSide = 0;
    QPDFObjectHandle wImage = QPDFObjectHandle::newStream(&wPdf, NoiseJpeg(pPhotoBytes, pRandom, wSide));
    // The stream holds the JPEG as it is; the DCTDecode filter in its dictionary tells a reader to
    // decode it.
    wImage.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width " + std::to_string(wSide) +
                                               " /Height " + std::to_string(wSide) +
                                               " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode >>"));
    // The picture is scaled to 60 by 60 points with its corner at 12, 80, and the text starts at
    // 80, to the right of it.
    const std::string wContent = "q 60 0 0 60 12 80 cm /Im1 Do Q BT /F1 9 Tf 80 120 Td (EHIC card, page " +
                                 std::to_string(wPage + 1) + ") Tj ET";
    QPDFObjectHandle wResources = QPDFObjectHandle::parse("<< >>");
    // The empty dictionary must be in place first: getKey then returns a handle to that same
    // object, and the key set through it lands in the page's resources.
    wResources.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
    wResources.getKey("/Font").replaceKey("/F1", wFont);
    wResources.replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
    wResources.getKey("/XObject").replaceKey("/Im1", wImage);
    QPDFObjectHandle wPageObject =
        wPdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 242.65 153.07] >>"));
    wPageObject.replaceKey("/Contents", QPDFObjectHandle::newStream(&wPdf, wContent));
    wPageObject.replaceKey("/Resources", wResources);
    wPages.addPage(wPageObject, false);
  }
  QPDFWriter wWriter(wPdf, pPath.c_str());
  // Together with the fixed seed in main, the static ID keeps the file the same from run to run.
  wWriter.setCompressStreams(false);
  wWriter.setStaticID(true);
  wWriter.write();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bench-cards DIR [--tiny]\n", stderr);
    return 2;
  }
  const std::string wDir = argv[1];
  const bool wTiny = argc > 2 && std::string(argv[2]) == "--tiny";
  // One generator runs through all three files, so changing the size or order of one changes the
  // noise in those after it.
  std::mt19937 wRandom(42);
  WriteCard(wDir + "/plain.pdf", 1, wTiny ? 500 : 57000, wRandom);
  WriteCard(wDir + "/photo.pdf", 1, wTiny ? 1000 : 1000000, wRandom);
  WriteCard(wDir + "/stress.pdf", 5, wTiny ? 500 : 2000000, wRandom);
  return 0;
}
