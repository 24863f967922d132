/*
 * Holds a list of lines together with their encoded bytes, so that a save hands over ready bytes
 * and an append finds its new part by size alone. Loading or clearing forgets the file last
 * written, which makes the next append replace the file whole.
 */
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
  // Read, not written: the file may hold other line breaks or bytes that
  // do not decode, which the first write brings into line.
  FWrittenPath.clear();
}

void TTextLines::SaveToFile(const QString& pPath) const {
  TFileSystem::WriteAll(pPath, TTextCodec::Bom(FEncoding), FBytes);
}

void TTextLines::AppendToFile(const QString& pPath) {
  const QByteArray wBom = TTextCodec::Bom(FEncoding);
  // The file holds the mark and then the start of FBytes, so its size less the mark is where the
  // new bytes begin: size 13 with a 3-byte mark appends from byte 10.
  const qsizetype wInFile = qsizetype(FWritten.Size) - wBom.size();
  if (!FWrittenPath.isEmpty() && FWrittenPath == pPath && wInFile >= 0 && wInFile <= FBytes.size()) {
    FWrittenPath.clear();  // until the append has succeeded
    if (const std::optional<TFileStamp> wAppended =
            TFileSystem::AppendIfUnchanged(pPath, FWritten, FBytes.sliced(wInFile))) {
      FWritten = *wAppended;
      FWrittenPath = pPath;
      return;
    }
  }
  // Also reached when the append returns no stamp.
  FWritten = TFileSystem::WriteAll(pPath, wBom, FBytes);
  FWrittenPath = pPath;
}

void TTextLines::Add(const QString& pLine) {
  FLines.append(pLine);
  FBytes += TTextCodec::Encode(pLine, FEncoding);
  FBytes += LineBreak(FEncoding);
}

void TTextLines::Clear() {
  FLines.clear();
  FBytes.clear();
  FWrittenPath.clear();
}
