#include "platform/TextLines.h"

#include "platform/FileSystem.h"

namespace {

QByteArray LineBreak(TTextEncoding pEncoding) {
  return TTextCodec::Encode(u"\r\n", pEncoding);
}

}  // namespace

void TTextLines::LoadFromFile(const QString& pPath) {
  const TDecodedText wDecoded = TTextCodec::DecodeWithBom(TFileSystem::ReadAll(pPath));
  QStringList wLines = TTextCodec::SplitLines(wDecoded.Text);
  const QByteArray wBreak = LineBreak(wDecoded.Encoding);
  QByteArray wBytes;
  for (const QString& wLine : wLines) {
    wBytes += TTextCodec::Encode(wLine, wDecoded.Encoding);
    wBytes += wBreak;
  }
  FLines = std::move(wLines);
  FEncoding = wDecoded.Encoding;
  FBytes = std::move(wBytes);
}

void TTextLines::SaveToFile(const QString& pPath) const {
  TFileSystem::WriteAll(pPath, TTextCodec::Bom(FEncoding), FBytes);
}

void TTextLines::Add(const QString& pLine) {
  FLines.append(pLine);
  FBytes += TTextCodec::Encode(pLine, FEncoding);
  FBytes += LineBreak(FEncoding);
}

void TTextLines::Clear() {
  FLines.clear();
  FBytes.clear();
}
