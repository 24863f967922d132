#include "data/ServiceSession.h"

#include "data/ActivityLog.h"

#include "platform/AnsiCodePage.h"
#include "platform/AppPaths.h"
#include "platform/DownloadReply.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/IniFile.h"
#include "platform/Json.h"
#include "platform/TextEncoding.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QUrl>

#include <cctype>

void TServiceSession::PrepareRequest() {
  THttpRequestSettings& wRequest = FIdHTTP1->Request();
  wRequest.Connection = QStringLiteral("Keep-Alive");
  wRequest.CustomHeaders.clear();
  wRequest.CustomHeaders.append({QStringLiteral("Cache-Control"), QStringLiteral("no-cache")});
  wRequest.Accept = QStringLiteral("application/json");
  // carries no charset of its own, so the client's "utf-8" stays
  wRequest.ContentType = QStringLiteral("application/json");
}

QString TServiceSession::WithProxyPassword(const QString& pProxy) {
  QString wText = pProxy.trimmed();
  if (wText.isEmpty() || wText.compare(u"system", Qt::CaseInsensitive) == 0)
    return pProxy;
  if (!wText.contains(QStringLiteral("://")))
    wText.prepend(QStringLiteral("http://"));
  QUrl wUrl(wText, QUrl::TolerantMode);
  if (!wUrl.isValid() || wUrl.userName().isEmpty() || !wUrl.password().isEmpty())
    return pProxy;
  // A user without a password: the password stays out of the settings
  // file, in the environment or among the service manager's credentials.
  QString wPassword = qEnvironmentVariable("ZENTAVO_PROXY_PASSWORD");
  if (wPassword.isEmpty() && qEnvironmentVariableIsSet("CREDENTIALS_DIRECTORY")) {
    QFile wFile(qEnvironmentVariable("CREDENTIALS_DIRECTORY") + QStringLiteral("/zentavo-proxy-password"));
    if (wFile.open(QIODevice::ReadOnly))
      wPassword = QString::fromUtf8(wFile.readLine()).remove(u'\n').remove(u'\r');
  }
  if (wPassword.isEmpty())
    return pProxy;
  wUrl.setPassword(wPassword, QUrl::DecodedMode);
  return wUrl.toString(QUrl::FullyEncoded);
}

void TServiceSession::LogRequestFailure(const std::exception& pError) {
  // An exchange ended by a stop request is no failure of the service.
  if (dynamic_cast<const EHttpStopped*>(&pError))
    return;
  const auto* wRefused = dynamic_cast<const EHttpProtocolError*>(&pError);
  if (wRefused && (wRefused->StatusCode() == 401 || wRefused->StatusCode() == 403))
    ++FSessionRefusals;
  FLog.AddFailure(QStringLiteral("Hibás lekérés! Hiba: ") +
                  (wRefused ? wRefused->BodyText() : ExceptionMessage(pError)));
}

void TServiceSession::GetErrorMessage(const TJsonValue& pErrorObj) {
  const QString wErrorCode = pErrorObj.Member("errorCode").Text();
  const QString wErrorMsg = pErrorObj.Member("error").Text();
  FLog.AddDataLog(QStringLiteral("Hibás adat! Hiba: ") + wErrorCode + QStringLiteral(" - ") + wErrorMsg);
}

QStringList TServiceSession::LoginCookies() const {
  return FLoggedIn ? FIdHTTP1->CookieList() : QStringList();
}

TServiceSession::TServiceSession(TActivityLog& pLog) : FLog(pLog), FIdHTTP1(std::make_unique<THttpClient>()) {}

TServiceSession::~TServiceSession() = default;

bool TServiceSession::DoLogin(const QString& pUser, const QString& pPassword, TDataUi* pUi) {
  const TIniFile wIni(TAppPaths::IniFileName());
  FServerURL = wIni.ReadString(QStringLiteral("SERVER"), QStringLiteral("URL"), QString());
  QString wUnic = wIni.ReadString(QStringLiteral("SERVER"), QStringLiteral("UNIC"), QString());
  if (wUnic.isEmpty())
    wUnic = QString::fromLatin1(DefaultUnic);
  FIdHTTP1->SetTimeouts(
      ReadSeconds(wIni, QStringLiteral("SERVER"), QStringLiteral("CONNECTTIMEOUT"), THttpClient::DefaultConnectTimeout),
      ReadSeconds(wIni, QStringLiteral("SERVER"), QStringLiteral("STALLTIMEOUT"), THttpClient::DefaultStallTimeout));

  if (FServerURL.isEmpty()) {
    if (pUi)
      pUi->ShowMessage(QStringLiteral("A Zentavo.INI fájlban nincs megadva a SERVER URL!"));
    return false;
  }

  // The way to the service and the trust anchors beyond the system's, read
  // afresh like the address.
  const QString wProxy = wIni.ReadString(QStringLiteral("SERVER"), QStringLiteral("PROXY"), QString());
  try {
    FIdHTTP1->SetProxy(WithProxyPassword(wProxy));
  } catch (const std::exception&) {
    FLog.AddDataLog(QStringLiteral("Hibás proxy a Zentavo.INI fájlban (SERVER PROXY): ") +
                    THttpClient::ProxyForDisplay(wProxy));
    return false;
  }
  const QString wCaFile = wIni.ReadString(QStringLiteral("SERVER"), QStringLiteral("CAFILE"), QString());
  try {
    FIdHTTP1->AddCaFile(wCaFile);
  } catch (const std::exception&) {
    FLog.AddDataLog(QStringLiteral("A tanúsítványfájl nem olvasható (SERVER CAFILE): ") + wCaFile);
    return false;
  }

  FLog.AddDataLog(QStringLiteral("Bejelentkezés indítása. Felhasználó:") + pUser);

  TJsonWriter JSONToSend;
  JSONToSend.BeginObject()
      .Key(u"username")
      .String(pUser)
      .Key(u"password")
      .String(pPassword)
      .Key(u"unic")
      .String(wUnic)
      .EndObject();

  std::unique_ptr<TJsonDocument> wJSON;
  bool wHibasBejelentkezes = false;
  try {
    PrepareRequest();
    wJSON =
        TJsonDocument::Parse(FIdHTTP1->Post(FServerURL + QStringLiteral("/auth/login?"), JSONToSend.Text().toUtf8()));
  } catch (const std::exception&) {
    // neither the status nor the body: a refusal may echo what was sent
    wHibasBejelentkezes = true;
  }
  // A reply that is no JSON object is no login reply at all (a web server
  // at a wrong address answering with a page): refused like a failed request.
  if (wHibasBejelentkezes || !wJSON || !wJSON->Root().IsObject()) {
    FLog.AddDataLog(QStringLiteral("Hibás bejelentkezés. Felhasználó:") + pUser);
    return false;
  }

  try {
    const TJsonValue wResult = wJSON->Root().Member("result");
    if (!wResult.IsObject())
      throw TException(QStringLiteral("Invalid class typecast"));
    FLoginUser = wResult.Member("username").Text();
    FLoginUserName = wResult.Member("fullname").Text();
    FOrganization = wResult.Member("organization").Text();
  } catch (const std::exception&) {
    wHibasBejelentkezes = true;
  }
  if (wHibasBejelentkezes) {
    FLog.AddDataLog(QStringLiteral("Hibás adatok a bejelentkezéskor. Felhasználó:") + pUser);
    return false;
  }

  FLoggedIn = true;
  FLog.AddDataLog(QStringLiteral("Sikeres bejelentkezés. Felhasználó:") + pUser);
  return true;
}

namespace {

// The identifier as one path segment: it may not add a segment, a query or
// a fragment to the request. Ordinary identifiers go out unchanged.
QString PathSegment(const QString& pText) {
  if (pText == u"." || pText == u"..")
    return pText == u"." ? QStringLiteral("%2E") : QStringLiteral("%2E%2E");
  static const QByteArray cKept = QByteArrayLiteral("-._~:@!$&'()*+,;=");
  QString wSegment;
  for (const char wByte : pText.toUtf8()) {
    const auto wChar = static_cast<unsigned char>(wByte);
    if (std::isalnum(wChar) && wChar < 0x80)
      wSegment += QLatin1Char(wByte);
    else if (cKept.contains(wByte))
      wSegment += QLatin1Char(wByte);
    else
      wSegment += QStringLiteral("%%1").arg(wChar, 2, 16, QChar(u'0')).toUpper();
  }
  return wSegment;
}

// The temp file name must stay a plain name inside the temp folder.
bool UsableInFileName(const QString& pDocAttachId) {
  return !pDocAttachId.isEmpty() && pDocAttachId != u"." && pDocAttachId != u".." && !pDocAttachId.contains(u'/') &&
         !pDocAttachId.contains(u'\\') && !pDocAttachId.contains(QChar(0));
}

// The extension of a file name: from its last dot, unless a backslash or a
// colon comes after that dot.
QString FileExt(const QString& pFileName) {
  for (qsizetype i = pFileName.size() - 1; i >= 0; --i) {
    const QChar wChar = pFileName[i];
    if (wChar == u'.')
      return pFileName.mid(i);
    if (wChar == u'\\' || wChar == u':')
      break;
  }
  return QString();
}

// A reply without a byte-order mark is read one character per byte, so a
// name the service wrote in UTF-8 comes back as its bytes: they are read
// as UTF-8 once more. Text that did not come that way (a \u escape, a
// reply with a mark) is no such bytes and stays as it came.
QString AnsiAsUtf8(const QString& pText) {
  const QByteArray wBytes = TAnsiCodePage::Encode(pText);
  if (!wBytes.isValidUtf8() || TAnsiCodePage::Decode(wBytes) != pText)
    return pText;
  return QString::fromUtf8(wBytes);
}

}  // namespace

std::optional<std::vector<TUserRow>> TServiceSession::GetUsers() {
  FLog.AddDataLog(QStringLiteral("A bejelentkezett felhasználó intézményéhez tartozó felhasználók lekérése"));
  QString wReply;
  try {
    PrepareRequest();
    wReply =
        TTextCodec::DecodeWithBom(FIdHTTP1->Get(FServerURL + QStringLiteral("/api/print-controller/get-users"))).Text;
  } catch (const std::exception& wError) {
    LogRequestFailure(wError);
  }

  try {
    const auto wJSON = TJsonDocument::Parse(wReply);
    const auto wResult = wJSON ? wJSON->Root().Find("result") : std::nullopt;
    if (!wResult) {
      FLog.AddDataLog(QStringLiteral("A felhasználók lekérése sikertelen"));
      return std::nullopt;
    }
    if (wResult->IsArray()) {
      FLog.AddDataLog(QStringLiteral("A felhasználók lekérése sikeres. (") + QString::number(wResult->Count()) +
                      QStringLiteral(" db)"));
      std::vector<TUserRow> wUsers;
      for (qsizetype i = 0; i < wResult->Count(); ++i) {
        const TJsonValue wUser = wResult->Item(i);
        TUserRow wRow;
        if (const auto wValue = wUser.Find("username"))
          wRow.UserName = AnsiAsUtf8(wValue->Text());
        if (const auto wValue = wUser.Find("full_name"))
          wRow.FullName = AnsiAsUtf8(wValue->Text());
        if (!wRow.UserName.isEmpty())
          wUsers.push_back(std::move(wRow));
      }
      return wUsers;
    }
    if (wResult->IsObject()) {
      if (wResult->Has("errorCode"))
        GetErrorMessage(*wResult);
      else
        FLog.AddDataLog(QStringLiteral("Hibás formátumú válasz a felhasználók lekérésekor!"));
    }
    return std::nullopt;
  } catch (const std::exception&) {
    FLog.AddDataLog(QStringLiteral("A felhasználók lekérése sikertelen"));
    return std::nullopt;
  }
}

std::optional<QStringList> TServiceSession::GetCards(const QByteArray& pUsers) {
  QString wReply;
  try {
    PrepareRequest();
    wReply = FIdHTTP1->Post(FServerURL + QStringLiteral("/api/print-controller/get-ehic"), pUsers);
  } catch (const std::exception& wError) {
    LogRequestFailure(wError);
    return std::nullopt;
  }

  const auto wJSON = TJsonDocument::Parse(wReply);
  const auto wResult = wJSON ? wJSON->Root().Find("result") : std::nullopt;
  if (!wResult) {
    FLog.AddFailure(QStringLiteral("A nyomtatandó adatok lekérése sikertelen"));
    return std::nullopt;
  }
  if (wResult->IsArray()) {
    if (wResult->Count() > 0)
      FLog.AddDataLog(QStringLiteral("Sikeres lekérés. Nyomtatandó adat %1 db.").arg(wResult->Count()));
    QStringList wListed;
    for (qsizetype i = 0; i < wResult->Count(); ++i) {
      QString wDocAttachId;
      if (const auto wValue = wResult->Item(i).Find("document_attachment_id"))
        wDocAttachId = wValue->Text();
      if (!wDocAttachId.isEmpty())
        wListed << wDocAttachId;
    }
    return wListed;
  }
  if (wResult->IsObject()) {
    if (wResult->Has("errorCode"))
      GetErrorMessage(*wResult);
    else
      FLog.AddFailure(QStringLiteral("Hibás formátumú válasz a nyomtatandó adatok lekérésekor!"));
  }
  return std::nullopt;
}

bool TServiceSession::DownloadAttach(const QString& pDocAttachId, QString& pTempFileName) {
  pTempFileName.clear();
  FLog.AddDataLog(QStringLiteral("Nyomtatandó fájl letöltése (") + pDocAttachId + u')');

  QByteArray wBody;
  try {
    // Its progress is shown, and a long wait for it is said once in the log.
    QElapsedTimer wClock;
    wClock.start();
    bool wLongWaitLogged = false;
    FIdHTTP1->SetProgress([&](qint64 pReceived, qint64 pTotal) {
      if (FProgress)
        FProgress({TCardProgress::Download, pReceived, pTotal, QString()});
      if (!wLongWaitLogged && wClock.hasExpired(cLongWaitMs)) {
        wLongWaitLogged = true;
        FLog.AddDataLog(QStringLiteral("A %1 azonosítójú csatolmány letöltése még tart (%2 másodperce)")
                            .arg(pDocAttachId)
                            .arg(wClock.elapsed() / 1000));
      }
    });
    const auto wEndProgress = qScopeGuard([this] { FIdHTTP1->SetProgress({}); });
    PrepareRequest();
    wBody = FIdHTTP1->Get(FServerURL + QStringLiteral("/api/attachments/download/") + PathSegment(pDocAttachId));
  } catch (const std::exception& wError) {
    LogRequestFailure(wError);
    return false;
  }

  // The folder is made before the reply is read. Reading changes nothing
  // else, so which comes first cannot be told from outside; this way the
  // reading, which can run out of memory on a huge reply, stays inside the
  // error guard below with the rest of the reply's handling.
  const QString wTempDir = TAppPaths::ExeFolder() + QStringLiteral("temp");
  if (!TFileSystem::DirectoryExists(wTempDir))
    TFileSystem::CreateDir(wTempDir);  // a failure shows up as a failed save

  try {
    // Read in one pass: the reply runs to 3.6 times the document's size.
    TDownloadReply wReply = TDownloadReply::Read(wBody);
    wBody = QByteArray();
    // Every element must be a whole number: a card is never printed short.
    QString wFileName;
    QByteArray wBytes;
    if (!wReply.Take(wFileName, wBytes))
      return false;
    const QString wFileExt = FileExt(wFileName);

    pTempFileName = wTempDir + QStringLiteral("/temp_") + pDocAttachId + wFileExt;
    if (!UsableInFileName(pDocAttachId))
      throw TException(QStringLiteral("Cannot create file \"%1\". Invalid file name").arg(pTempFileName));
    TFileSystem::WriteAll(pTempFileName, wBytes);
  } catch (const std::exception& wError) {
    FLog.AddDataLog(QStringLiteral("Hibás adat! Hiba: ") + ExceptionMessage(wError));
    return false;
  }
  FLog.AddDataLog(QStringLiteral("Fájl mentve"));
  return true;
}

TReportOutcome TServiceSession::DoSetEHICPrinted(const QString& pDocAttachId) {
  FLog.AddDataLog(QStringLiteral("Nyomtatottként megjelölés indítása"));
  QString wRequest = QStringLiteral("/api/print-controller/:attachmentId/printed");
  const QString cPlaceholder = QStringLiteral(":attachmentId");
  wRequest.replace(wRequest.indexOf(cPlaceholder), cPlaceholder.size(), PathSegment(pDocAttachId));
  QString wReply;
  try {
    PrepareRequest();
    wReply = FIdHTTP1->Post(FServerURL + wRequest, QByteArray());
  } catch (const std::exception& wError) {
    LogRequestFailure(wError);
    // A refusal says no about this card; a service that is down, busy, or
    // has forgotten our session said nothing about it.
    const auto* wRefused = dynamic_cast<const EHttpProtocolError*>(&wError);
    const int wStatus = wRefused ? wRefused->StatusCode() : 0;
    const bool wAboutTheCard =
        wStatus >= 400 && wStatus < 500 && wStatus != 401 && wStatus != 403 && wStatus != 408 && wStatus != 429;
    return wAboutTheCard ? TReportOutcome::Refused : TReportOutcome::Failed;
  }
  // A success status carrying the service's error object is a refusal,
  // not an accepted report; any other body is a yes.
  const auto wJSON = TJsonDocument::Parse(wReply);
  const auto wResult = wJSON ? wJSON->Root().Find("result") : std::nullopt;
  if (wResult && wResult->IsObject() && wResult->Has("errorCode")) {
    FLog.AddFailure(QStringLiteral("Hibás lekérés! Hiba: ") + wReply);
    return TReportOutcome::Refused;
  }
  return TReportOutcome::Accepted;
}
