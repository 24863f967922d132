/*
 * Answers the simulated service's HTTP requests from in-memory lists of operators, users and
 * cards. Route strips the base path, lets a login through, and asks for a known session cookie
 * before it hands an /api/ request to its handler. Login creates the session that later requests
 * present. A poll lists the unprinted cards of the named owners, a download sends a card's bytes,
 * and a printed report raises the card's count, which takes it out of later polls. The one mutex
 * here guards the session id generator, not this data.
 */
#include "tools/print-service-sim/SimRoutes.h"

#include "tools/print-service-sim/SimHttpServer.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <mutex>
#include <random>
#include <set>

namespace {

// --- JSON text ---

using TJsonWriterBase = rapidjson::Writer<rapidjson::StringBuffer>;

// The length given is in utf-8 bytes, not characters, so accented text is not cut short and an
// embedded zero does not end the text early.
void WriteString(TJsonWriterBase& pWriter, const QString& pText) {
  const QByteArray wUtf8 = pText.toUtf8();
  pWriter.String(wUtf8.constData(), static_cast<rapidjson::SizeType>(wUtf8.size()));
}

// Copies by size, so the result owns its bytes and outlives the buffer, which is a local of the
// callers.
QByteArray WriterText(const rapidjson::StringBuffer& pBuffer) {
  return QByteArray(pBuffer.GetString(), static_cast<qsizetype>(pBuffer.GetSize()));
}

QByteArray JsonString(const QString& pText) {
  rapidjson::StringBuffer wBuffer;
  TJsonWriterBase wWriter(wBuffer);
  WriteString(wWriter, pText);
  return WriterText(wBuffer);
}

// Clears pOk when the member is missing or not a string, but never sets it: a caller starts with
// true, reads several members in a row and tests once. An empty string counts as present. pObject
// must be a JSON object, as FindMember requires.
QString StringMember(const rapidjson::Value& pObject, const char* pName, bool& pOk) {
  const auto wMember = pObject.FindMember(pName);
  if (wMember == pObject.MemberEnd() || !wMember->value.IsString()) {
    pOk = false;
    return {};
  }
  return QString::fromUtf8(wMember->value.GetString(), wMember->value.GetStringLength());
}

// "0," ... "255," for the download replies, which run to several MB.
const std::array<QByteArray, 256>& ByteTexts() {
  // Built once, on the first call; C++ makes the initialization of a local static thread-safe.
  static const std::array<QByteArray, 256> wTexts = [] {
    std::array<QByteArray, 256> wResult;
    for (int i = 0; i < 256; ++i)
      wResult[size_t(i)] = QByteArray::number(i) + ',';
    return wResult;
  }();
  return wTexts;
}

QByteArray DownloadBody(const TSimCard& pCard) {
  QByteArray wBody;
  // A byte takes at most four characters ("255,") and a UTF-16 unit at most three utf-8 bytes, so
  // a reply of several MB seldom has to regrow. Escapes in the name may exceed the estimate; the
  // array then simply grows.
  wBody.reserve(pCard.Bytes.size() * 4 + pCard.FileName.size() * 3 + 80);
  wBody += "{\"result\":{\"fileName\":";
  wBody += JsonString(pCard.FileName);
  wBody += ",\"file\":{\"type\":\"Buffer\",\"data\":[";
  const auto& wTexts = ByteTexts();
  // The cast matters where char is signed: byte 0xFF would otherwise be -1 instead of index 255.
  for (char wByte : pCard.Bytes)
    wBody += wTexts[static_cast<unsigned char>(wByte)];
  // Each text carries its comma: bytes 0 and 255 give "0,255," and the chop leaves "0,255". For an
  // empty card the last character is the opening bracket, which must stay.
  if (!pCard.Bytes.isEmpty())
    wBody.chop(1);
  wBody += "]}}}";
  return wBody;
}

QByteArray NewSessionId() {
  static std::mt19937_64 wRandom{std::random_device{}()};
  static std::mutex wLock;
  // Each draw changes the generator's state, so both draws are made under the lock.
  std::lock_guard wGuard(wLock);
  // Padding makes each half 16 hex digits and the id 32: a draw of 255 becomes "00000000000000ff",
  // not "ff".
  return QByteArray::number(quint64(wRandom()), 16).rightJustified(16, '0') +
         QByteArray::number(quint64(wRandom()), 16).rightJustified(16, '0');
}

}  // namespace

TSimReply JsonReply(int pStatus, const QByteArray& pStatusText, const QByteArray& pBody) {
  TSimReply wReply;
  wReply.Status = pStatus;
  wReply.StatusText = pStatusText;
  wReply.Body = pBody;
  return wReply;
}

// The HTTP status doubles as the body's errorCode, so the two agree.
TSimReply ErrorReply(int pStatus, const QByteArray& pStatusText, const QString& pError) {
  return JsonReply(pStatus, pStatusText, SimErrorBody(pStatus, pError));
}

QByteArray SimErrorBody(int pCode, const QString& pError) {
  rapidjson::StringBuffer wBuffer;
  TJsonWriterBase wWriter(wBuffer);
  wWriter.StartObject();
  wWriter.Key("result");
  wWriter.StartObject();
  wWriter.Key("errorCode");
  wWriter.Int(pCode);
  wWriter.Key("error");
  WriteString(wWriter, pError);
  wWriter.EndObject();
  wWriter.EndObject();
  return WriterText(wBuffer);
}

// Base path, unic, list limit and the printed handler survive. Sessions go too, so a client with
// an earlier cookie gets 401 until it logs in again.
void TSimRoutes::ClearData() {
  FOperators.clear();
  FUsers.clear();
  FCards.clear();
  FPrintedIds.clear();
  FSessions.clear();
}

// An unknown id gives 0, the same as a card not printed yet.
int TSimRoutes::PrintedCount(const QString& pId) const {
  const TCardState* wCard = FindCardLocked(pId);
  return wCard ? wCard->PrintedCount : 0;
}

TSimReply TSimRoutes::Route(const TSimRequest& pRequest, std::vector<QString>& pPrinted) {
  const QString wPath = QString::fromUtf8(pRequest.Path());
  if (!wPath.startsWith(FBasePath))
    return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen útvonal"));
  // With the base path "/sim", "/sim/auth/login" becomes "/auth/login". An empty base path is a
  // prefix of every path and removes nothing.
  const QString wRoute = wPath.mid(FBasePath.size());
  const bool wPost = pRequest.Method == "POST";
  const bool wGet = pRequest.Method == "GET";

  // Has to come before the session check, since the login is what creates a session.
  if (wRoute == u"/auth/login" && wPost)
    return Login(pRequest);
  if (!wRoute.startsWith(u"/api/"))
    return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen útvonal"));

  // Checked before the route is looked up, so even an unknown /api/ path gives 401 without a
  // session and 404 with one.
  const TSimOperator* wOperator = SessionOperatorLocked(pRequest);
  if (!wOperator)
    return ErrorReply(401, "Unauthorized", QStringLiteral("Nincs bejelentkezve"));

  static const QString cController = QStringLiteral("/api/print-controller/");
  static const QString cDownload = QStringLiteral("/api/attachments/download/");
  static const QString cPrinted = QStringLiteral("/printed");
  if (wRoute == u"/api/print-controller/get-users" && wGet)
    return Users(*wOperator);
  if (wRoute == u"/api/print-controller/get-ehic" && wPost)
    return WaitingCards(pRequest);
  if (wRoute.startsWith(cDownload) && wGet)
    return Download(wRoute.mid(cDownload.size()));
  // The size test demands a non-empty id. "/api/print-controller/printed" passes both the prefix
  // and the suffix test because they share a slash, but its 29 characters are not more than 22 +
  // 8. "/api/print-controller/17/printed" has 32, which leaves the id "17".
  if (wRoute.startsWith(cController) && wRoute.endsWith(cPrinted) && wPost &&
      wRoute.size() > cController.size() + cPrinted.size())
    return MarkPrinted(wRoute.mid(cController.size(), wRoute.size() - cController.size() - cPrinted.size()), pPrinted);
  return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen útvonal"));
}

// The result points into FOperators, so it holds only until that list changes. A cookie with an
// unknown session does not end the search; a later one may still match.
const TSimOperator* TSimRoutes::SessionOperatorLocked(const TSimRequest& pRequest) const {
  for (const TSimHeader& wHeader : pRequest.Headers) {
    if (!SameName(wHeader.Name, "Cookie"))
      continue;
    for (const QByteArray& wPair : wHeader.Value.split(';')) {
      const QByteArray wTrimmed = wPair.trimmed();
      const qsizetype wEquals = wTrimmed.indexOf('=');
      // Split at the first '=' only, so a value may itself contain that character.
      if (wEquals < 0 || wTrimmed.left(wEquals) != TPrintServiceSim::SessionCookieName)
        continue;
      const auto wSession = FSessions.find(wTrimmed.mid(wEquals + 1));
      if (wSession == FSessions.end())
        continue;
      // A session keeps the login rather than a pointer, because adding operators can move the
      // vector's elements.
      for (const TSimOperator& wOperator : FOperators)
        if (wOperator.Login == wSession->second)
          return &wOperator;
    }
  }
  return nullptr;
}

TSimReply TSimRoutes::Login(const TSimRequest& pRequest) {
  rapidjson::Document wDocument;
  wDocument.Parse(pRequest.Body.constData(), size_t(pRequest.Body.size()));
  if (wDocument.HasParseError() || !wDocument.IsObject())
    return ErrorReply(400, "Bad Request", QStringLiteral("Hibás kérés"));
  bool wOk = true;
  const QString wUser = StringMember(wDocument, "username", wOk);
  const QString wPassword = StringMember(wDocument, "password", wOk);
  const QString wUnic = StringMember(wDocument, "unic", wOk);
  if (!wOk)
    return ErrorReply(400, "Bad Request", QStringLiteral("Hiányzó adat a bejelentkezésben"));
  // The client is checked before the credentials, so a wrong unic gives this answer even with a
  // good password.
  if (wUnic != FUnic)
    return ErrorReply(401, "Unauthorized", QStringLiteral("Ismeretlen kliens"));
  for (const TSimOperator& wOperator : FOperators) {
    if (wOperator.Login != wUser || wOperator.Password != wPassword)
      continue;
    const QByteArray wSession = NewSessionId();
    // Each login adds a session; the operator's earlier ones stay valid until ClearData.
    FSessions[wSession] = wOperator.Login;
    rapidjson::StringBuffer wBuffer;
    TJsonWriterBase wWriter(wBuffer);
    wWriter.StartObject();
    wWriter.Key("result");
    wWriter.StartObject();
    wWriter.Key("username");
    WriteString(wWriter, wOperator.Login);
    wWriter.Key("fullname");
    WriteString(wWriter, wOperator.FullName);
    wWriter.Key("organization");
    WriteString(wWriter, wOperator.Organization);
    wWriter.EndObject();
    wWriter.EndObject();
    TSimReply wReply = JsonReply(200, "OK", WriterText(wBuffer));
    // Path=/ is needed because the cookie is set under /auth/ but used under /api/; by default a
    // client would send it back only below /auth.
    wReply.Headers.push_back(
        {"Set-Cookie", QByteArray(TPrintServiceSim::SessionCookieName) + '=' + wSession + "; Path=/; HttpOnly"});
    return wReply;
  }
  return ErrorReply(401, "Unauthorized", QStringLiteral("Hibás felhasználónév vagy jelszó"));
}

TSimReply TSimRoutes::Users(const TSimOperator& pOperator) const {
  rapidjson::StringBuffer wBuffer;
  TJsonWriterBase wWriter(wBuffer);
  wWriter.StartObject();
  wWriter.Key("result");
  wWriter.StartArray();
  for (const TSimUser& wUser : FUsers) {
    // A user without an organization is listed for every operator.
    if (!wUser.Organization.isEmpty() && wUser.Organization != pOperator.Organization)
      continue;
    wWriter.StartObject();
    wWriter.Key("username");
    WriteString(wWriter, wUser.UserName);
    wWriter.Key("full_name");
    WriteString(wWriter, wUser.FullName);
    wWriter.EndObject();
  }
  wWriter.EndArray();
  wWriter.EndObject();
  return JsonReply(200, "OK", WriterText(wBuffer));
}

TSimReply TSimRoutes::WaitingCards(const TSimRequest& pRequest) const {
  rapidjson::Document wDocument;
  wDocument.Parse(pRequest.Body.constData(), size_t(pRequest.Body.size()));
  if (wDocument.HasParseError() || !wDocument.IsObject())
    return ErrorReply(400, "Bad Request", QStringLiteral("Hibás kérés"));
  const rapidjson::Value& wRoot = wDocument;
  const auto wMonitored = wRoot.FindMember("monitoredUsers");
  if (wMonitored == wRoot.MemberEnd() || !wMonitored->value.IsArray())
    return ErrorReply(400, "Bad Request", QStringLiteral("Hiányzó monitoredUsers"));
  // Duplicate names collapse in the set, and entries without a string username are passed over
  // rather than failing the request. An empty array gives an empty list.
  std::set<QString> wUserNames;
  for (const rapidjson::Value& wUser : wMonitored->value.GetArray()) {
    if (!wUser.IsObject())
      continue;
    bool wOk = true;
    const QString wName = StringMember(wUser, "username", wOk);
    if (wOk)
      wUserNames.insert(wName);
  }
  rapidjson::StringBuffer wBuffer;
  TJsonWriterBase wWriter(wBuffer);
  wWriter.StartObject();
  wWriter.Key("result");
  wWriter.StartArray();
  int wListed = 0;
  for (const TCardState& wState : FCards) {
    if (wState.PrintedCount > 0 || !wUserNames.contains(wState.Card.Owner))
      continue;
    // Counts only cards that passed the filter above. With a limit of 2, the counter lets 0 and 1
    // through and the third match ends the loop. A limit of 0 or less means no limit.
    if (FListLimit > 0 && wListed++ >= FListLimit)
      break;
    wWriter.StartObject();
    wWriter.Key("document_attachment_id");
    // A numeric id goes out bare, as 17, the others quoted, as "17". RawValue copies its text
    // unchecked, so a card marked NumericId must have an id that is a valid JSON number.
    const QByteArray wId = wState.Card.Id.toUtf8();
    if (wState.Card.NumericId)
      wWriter.RawValue(wId.constData(), size_t(wId.size()), rapidjson::kNumberType);
    else
      wWriter.String(wId.constData(), static_cast<rapidjson::SizeType>(wId.size()));
    wWriter.EndObject();
  }
  wWriter.EndArray();
  wWriter.EndObject();
  return JsonReply(200, "OK", WriterText(wBuffer));
}

// Leaves the card's state alone, so it can be fetched again, even after it was reported printed.
TSimReply TSimRoutes::Download(const QString& pId) const {
  const TCardState* wCard = FindCardLocked(pId);
  if (!wCard)
    return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen csatolmány: %1").arg(pId));
  return JsonReply(200, "OK", DownloadBody(wCard->Card));
}

TSimReply TSimRoutes::MarkPrinted(const QString& pId, std::vector<QString>& pPrinted) {
  TCardState* wCard = FindCardLocked(pId);
  if (!wCard)
    return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen csatolmány: %1").arg(pId));
  // A repeated report is accepted too: the count goes to 2 and the id is recorded twice.
  // FOnPrinted is not called here; the caller gets the id through pPrinted.
  ++wCard->PrintedCount;
  FPrintedIds.append(pId);
  pPrinted.push_back(pId);
  return JsonReply(200, "OK", "{\"result\":{\"printed\":true}}");
}

// Gives the first match, so of two cards with the same id only the earlier is reachable. The
// pointer holds until FCards changes.
TSimRoutes::TCardState* TSimRoutes::FindCardLocked(const QString& pId) {
  for (TCardState& wState : FCards)
    if (wState.Card.Id == pId)
      return &wState;
  return nullptr;
}
