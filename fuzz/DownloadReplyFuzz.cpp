// The download reply through the bytes-to-file path: TdtmData::DownloadAttach
// against the in-process simulator (a real HTTP round trip). The file it
// writes must be exactly the bytes of the data array, inside the temp folder.
#include "fuzz/FuzzSupport.h"

#include "platform/Json.h"
#include "platform/TextEncoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace fuzz;

namespace {

// The bytes the reply stands for, when every data element is a whole
// number in the 32-bit range; nullopt otherwise.
std::optional<QByteArray> ExpectedBytes(const QByteArray& pBody) {
  const auto wJson = TJsonDocument::Parse(TTextCodec::DecodeWithBom(pBody).Text);
  if (!wJson)
    return std::nullopt;
  const auto wResult = wJson->Root().Find("result");
  const auto wFile = wResult ? wResult->Find("file") : std::nullopt;
  const auto wData = wFile ? wFile->Find("data") : std::nullopt;
  if (!wData || !wData->IsArray() || !wResult->Has("fileName"))
    return std::nullopt;
  QByteArray wBytes;
  for (qsizetype i = 0; i < wData->Count(); ++i) {
    bool wOk = false;
    const QString wText = wData->Item(i).Text();
    const int wValue = wText.toInt(&wOk);
    if (!wOk || wText.trimmed() != wText)
      return std::nullopt;
    wBytes += char(wValue & 0xFF);
  }
  return wBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  // Destroyed at exit: the simulator's threads end before the leak check.
  static TService wServiceObject;
  TService* const wService = &wServiceObject;
  const QByteArray wBody = Bytes(pData, pSize);
  wService->ResetLog();
  wService->Script("/api/attachments/download/77", wBody);
  QString wTempFile;
  const bool wSaved = wService->Data->DownloadAttach(QStringLiteral("77"), wTempFile);
  if (wSaved) {
    Check(QFileInfo(wTempFile).absolutePath() == QDir(wService->Scratch.TempFolder()).absolutePath(),
          "file written outside the temp folder");
    Check(QFileInfo(wTempFile).fileName().startsWith(QStringLiteral("temp_77")), "unexpected file name");
    QFile wFile(wTempFile);
    Check(wFile.open(QIODevice::ReadOnly), "True without a file");
    const std::optional<QByteArray> wExpected = ExpectedBytes(wBody);
    Check(wExpected.has_value(), "True for a reply that does not stand for a whole file");
    Check(wFile.readAll() == *wExpected, "the file differs from the data array");
  }
  // Nothing but the one file, and that only on success.
  Check(wService->Scratch.CleanTemp() == (wSaved ? 1 : 0), "stray files in the temp folder");
  return 0;
}
