// bench-cards DIR [--tiny]
// Writes the card documents the benchmarks use: plain.pdf (a card with a
// small logo, about 60 KB), photo.pdf (a card with a photo, about 1 MB) and
// stress.pdf (five pages of 2 MB each). Images are uncompressed RGB noise,
// as incompressible as a real photo. --tiny makes each a few KB.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <random>
#include <string>

namespace {

void WriteCard(const std::string& pPath, int pPages, int pImageSide, std::mt19937& pRandom) {
  QPDF wPdf;
  wPdf.emptyPDF();
  QPDFPageDocumentHelper wPages(wPdf);
  const QPDFObjectHandle wFont =
      wPdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  for (int wPage = 0; wPage < pPages; ++wPage) {
    std::string wPixels(size_t(pImageSide) * pImageSide * 3, '\0');
    for (char& wByte : wPixels)
      wByte = static_cast<char>(pRandom() & 0xFF);
    QPDFObjectHandle wImage = QPDFObjectHandle::newStream(&wPdf, wPixels);
    wImage.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width " +
                                               std::to_string(pImageSide) + " /Height " +
                                               std::to_string(pImageSide) +
                                               " /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
    const std::string wContent = "q 60 0 0 60 12 80 cm /Im1 Do Q BT /F1 9 Tf 80 120 Td (EHIC card, page " +
                                 std::to_string(wPage + 1) + ") Tj ET";
    QPDFObjectHandle wResources = QPDFObjectHandle::parse("<< >>");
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
  std::mt19937 wRandom(42);
  WriteCard(wDir + "/plain.pdf", 1, wTiny ? 8 : 135, wRandom);
  WriteCard(wDir + "/photo.pdf", 1, wTiny ? 16 : 578, wRandom);
  WriteCard(wDir + "/stress.pdf", 5, wTiny ? 8 : 818, wRandom);
  return 0;
}
