/*
 * Draws a demo card as a complete PDF, assembled as bytes without a PDF library. MakeCardPdf
 * builds the page's drawing commands first, passing every string through Text, PdfString and
 * EncodeChar. It then lists the PDF objects, writes them out in order while noting where each
 * begins, and closes with the cross-reference table and trailer made from those offsets. Objects
 * refer to one another by number, so their order in the list matters. Nothing is kept between
 * calls.
 */
#include "tools/print-service-sim/CardPdf.h"

#include <vector>

namespace {

// WinAnsi with the Latin-2 slots of the double-acute letters redefined
// through /Differences; the base fonts carry those glyphs.
char EncodeChar(QChar pChar) {
  // These byte values must agree with the /Differences array in MakeCardPdf: 0xD5, 0xDB, 0xF5 and
  // 0xFB are its 213, 219, 245 and 251. Changing one side alone would print the wrong letter.
  switch (pChar.unicode()) {
    case 0x0150: return char(0xD5);  // Ő
    case 0x0170: return char(0xDB);  // Ű
    case 0x0151: return char(0xF5);  // ő
    case 0x0171: return char(0xFB);  // ű
    case 0x00D5:
    case 0x00DB:
    case 0x00F5:
    case 0x00FB: return '?';  // their slots are taken
    default: break;
  }
  const char16_t wCode = pChar.unicode();
  if (wCode >= 0x20 && wCode < 0x7F)
    return char(wCode);
  // In this range the Unicode code equals the WinAnsi byte, so é (U+00E9) passes as 0xE9. The euro
  // sign (U+20AC) lies outside it and becomes '?', although WinAnsi has a slot for it.
  if (wCode >= 0xA0 && wCode <= 0xFF)
    return char(wCode);
  return '?';
}

// A PDF literal string, kept 7-bit: bytes above 126 as octal escapes.
QByteArray PdfString(const QString& pText) {
  QByteArray wOut = "(";
  for (QChar wChar : pText) {
    const auto wByte = static_cast<unsigned char>(EncodeChar(wChar));
    // An unescaped parenthesis or backslash in a name could end the literal early or change what
    // follows it.
    if (wByte == '(' || wByte == ')' || wByte == '\\') {
      wOut += '\\';
      wOut += char(wByte);
    } else if (wByte > 126) {
      // Ő arrives as byte 0xD5 and leaves as \325. With three octal digits, a digit that follows
      // in the text is not read as part of the escape.
      wOut += '\\' + QByteArray::number(wByte, 8).rightJustified(3, '0');
    } else {
      wOut += char(wByte);
    }
  }
  return wOut + ')';
}

// Text strings of the document information: UTF-16BE with its mark.
QByteArray PdfTextString(const QString& pText) {
  QByteArray wOut = "<FEFF";
  // Works on UTF-16 units, so K becomes 004B and a surrogate pair comes out as its two halves in
  // the right order.
  for (QChar wChar : pText)
    wOut += QByteArray::number(wChar.unicode(), 16).toUpper().rightJustified(4, '0');
  return wOut + '>';
}

// The font must be F1 or F2, the names in the page's /Resources. Each call opens its own text
// object, so the position counts from the page's lower left corner, not from the previous text.
QByteArray Text(const char* pFont, double pSize, double pX, double pY, const QString& pText) {
  return "BT /" + QByteArray(pFont) + ' ' + QByteArray::number(pSize) + " Tf " + QByteArray::number(pX) + ' ' +
         QByteArray::number(pY) + " Td " + PdfString(pText) + " Tj ET\n";
}

}  // namespace

QByteArray MakeCardPdf(const TCardFace& pFace) {
  QByteArray wContent;
  wContent += "q 0.94 0.96 1 rg 0 0 242.65 153.07 re f Q\n";
  wContent += "q 0 0.2 0.6 rg 0 121 242.65 32.07 re f Q\n";
  // White fill for the two headings on the blue band; the Q after them brings back the default
  // black for the rest.
  wContent += "q 1 1 1 rg\n";
  wContent += Text("F2", 7.5, 10, 139, QStringLiteral("EURÓPAI EGÉSZSÉGBIZTOSÍTÁSI KÁRTYA"));
  wContent += Text("F1", 6, 10, 128, QStringLiteral("European Health Insurance Card"));
  wContent += "Q\n";
  wContent += Text("F1", 6, 10, 104, QStringLiteral("3. Név / Name"));
  wContent += Text("F2", 12, 10, 90, pFace.HolderName);
  wContent += Text("F1", 6, 10, 70, QStringLiteral("Felhasználó / User"));
  wContent += Text("F1", 8, 10, 60, pFace.UserName);
  wContent += Text("F1", 6, 10, 40, QStringLiteral("Kártya azonosító / Card ID"));
  wContent += Text("F1", 8, 10, 30, pFace.CardId);
  wContent += Text("F1", 5.5, 10, 10, pFace.Organization);
  wContent += "q 0 0.2 0.6 RG 0.8 w 2 2 238.65 149.07 re S Q\n";

  const QString wTitle = QStringLiteral("EHIC ") + pFace.CardId + QStringLiteral(" - ") + pFace.HolderName;
  // An object's number is its index here plus one: the content stream is 7 and the document
  // information 8. Inserting an entry shifts every later number, including those in the references
  // and the trailer.
  const std::vector<QByteArray> wObjects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 242.65 153.07] "
      "/Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents 7 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 6 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding 6 0 R >>",
      "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding "
      "/Differences [213 /Ohungarumlaut 219 /Uhungarumlaut 245 /ohungarumlaut 251 /uhungarumlaut] >>",
      "<< /Length " + QByteArray::number(wContent.size()) + " >>\nstream\n" + wContent + "endstream",
      "<< /Title " + PdfTextString(wTitle) + " /Producer (print-service-sim) >>",
  };

  QByteArray wPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<qsizetype> wOffsets;
  for (size_t i = 0; i < wObjects.size(); ++i) {
    // Taken before the object is appended, so it points at the first digit of its "n 0 obj" line,
    // as the cross-reference table requires.
    wOffsets.push_back(wPdf.size());
    wPdf += QByteArray::number(qulonglong(i + 1)) + " 0 obj\n" + wObjects[i] + "\nendobj\n";
  }
  const qsizetype wXref = wPdf.size();
  wPdf += "xref\n0 " + QByteArray::number(qulonglong(wObjects.size() + 1)) + "\n";
  // Entry 0 is the head of the free list, which is why the counts are one above the number of
  // objects. Each entry must be exactly 20 bytes, so the space before the line end has to stay.
  wPdf += "0000000000 65535 f \n";
  for (qsizetype wOffset : wOffsets)
    wPdf += QByteArray::number(wOffset).rightJustified(10, '0') + " 00000 n \n";
  wPdf += "trailer\n<< /Size " + QByteArray::number(qulonglong(wObjects.size() + 1)) +
          " /Root 1 0 R /Info 8 0 R >>\nstartxref\n" + QByteArray::number(wXref) + "\n%%EOF\n";
  return wPdf;
}
