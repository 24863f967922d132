// Reply text decoding, layer functions called directly (no round trip):
// the charset of a Content-Type (THttpClient::DecodeBody, as POST results
// and refused replies are read) and the byte-order mark rule
// (TTextCodec::DecodeWithBom, as GET bodies and text files are read).
// The input is "<Content-Type value>\n<body>".
#include "fuzz/FuzzSupport.h"

#include "platform/HttpClient.h"
#include "platform/TextEncoding.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const QByteArray wInput = Bytes(pData, pSize);
  const qsizetype wBreak = wInput.indexOf('\n');
  const QByteArray wContentType = wBreak < 0 ? QByteArray() : wInput.left(wBreak);
  const QByteArray wBody = wBreak < 0 ? wInput : wInput.mid(wBreak + 1);

  THttpClient::DecodeBody(wBody, QString::fromLatin1(wContentType));

  const TDecodedText wDecoded = TTextCodec::DecodeWithBom(wBody);
  // A text read with its mark is written back with it to the same bytes,
  // except where the bytes were no valid text in that encoding.
  const QByteArray wAgain = TTextCodec::Bom(wDecoded.Encoding) + TTextCodec::Encode(wDecoded.Text, wDecoded.Encoding);
  switch (wDecoded.Encoding) {
    case TTextEncoding::Ansi: Check(wAgain == wBody, "the code page does not round-trip"); break;
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
      Check(wAgain == wBody.left(wBody.size() & ~qsizetype(1)), "UTF-16 does not round-trip");
      break;
    case TTextEncoding::Utf8:
      Check(TTextCodec::DecodeWithBom(wAgain).Text == wDecoded.Text, "UTF-8 does not round-trip");
      break;
  }
  const QStringList wLines = TTextCodec::SplitLines(wDecoded.Text);
  for (const QString& wLine : wLines)
    Check(!wLine.contains(u'\r') && !wLine.contains(u'\n'), "a line holds a line break");
  return 0;
}
