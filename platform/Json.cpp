/*
 * Parses JSON into flat arrays and writes JSON text. The reader feeds TJsonBuilder, which fills
 * the document's nodes, child slots and text; a TJsonValue is just an index into these, so lookups
 * follow First and Size and copy nothing until Text() is called. Number literals are kept as
 * written and become text only when read, through JsonNumberText and FormatGeneral. TJsonWriter is
 * independent of all this: it appends to one string, and its Begin and End calls must pair up.
 */
#include "platform/Json.h"

#include "platform/Exceptions.h"
#include "platform/RegionalFormats.h"
#include "platform/TextEncoding.h"

#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>

// Builds the compact node tree from the reader's events. Children of a
// container are collected on one pending stack and moved into place when
// the container ends, so nesting depth costs no recursion anywhere.
class TJsonBuilder {
public:
  explicit TJsonBuilder(TJsonDocument& pDocument) : FDoc(pDocument) {}

  bool Null() { return Leaf(TJsonKind::Null, 0, 0); }
  bool Bool(bool pValue) { return Leaf(pValue ? TJsonKind::True : TJsonKind::False, 0, 0); }
  // Returning false makes the reader stop with an error, so a number that came by one of these
  // ways would fail the parse rather than be lost.
  bool Int(int) { return false; }  // numbers arrive as RawNumber
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* pText, rapidjson::SizeType pLength, bool) {
    return Leaf(TJsonKind::Number, AddText(pText, pLength), pLength);
  }
  bool String(const char* pText, rapidjson::SizeType pLength, bool) {
    return Leaf(TJsonKind::String, AddText(pText, pLength), pLength);
  }
  // A key is an ordinary string node; only its even place among the object's children marks it as
  // a key.
  bool Key(const char* pText, rapidjson::SizeType pLength, bool pCopy) { return String(pText, pLength, pCopy); }
  bool StartObject() { return Open(TJsonKind::Object); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(TJsonKind::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

private:
  // Gives an offset, not a pointer, because FText may move as it grows.
  uint32_t AddText(const char* pText, size_t pLength) {
    const auto wOffset = static_cast<uint32_t>(FDoc.FText.size());
    FDoc.FText.append(pText, pLength);
    return wOffset;
  }
  uint32_t NewNode(TJsonKind pKind, uint32_t pFirst, uint32_t pSize) {
    const auto wIndex = static_cast<uint32_t>(FDoc.FNodes.size());
    FDoc.FNodes.push_back({pKind, pFirst, pSize});
    // The root is made while no container is open, so it never becomes anyone's child; it is
    // always node 0, which TJsonDocument::Root() relies on.
    if (!FOpen.empty())
      FPending.push_back(wIndex);
    return wIndex;
  }
  bool Leaf(TJsonKind pKind, uint32_t pFirst, uint32_t pSize) {
    NewNode(pKind, pFirst, pSize);
    return true;
  }
  bool Open(TJsonKind pKind) {
    // The node is made before its frame is pushed, so it lands among the parent's pending children
    // and PendingStart lies just behind it. The other way round, a container would count itself as
    // its own child.
    const uint32_t wIndex = NewNode(pKind, 0, 0);
    FOpen.push_back({wIndex, FPending.size()});
    return true;
  }
  // Moves the children of the innermost container from the pending stack to one unbroken run in
  // FChildren. For {"a":[1,2]} the nodes are 0 object, 1 key, 2 array, 3 and 4 numbers. The array
  // ends first: pending 1,2,3,4 gives it First 0, Size 2 and leaves 1,2. The object then gets
  // First 2 and Size 1, and FChildren is 3,4,1,2.
  bool Close() {
    const TFrame wFrame = FOpen.back();
    FOpen.pop_back();
    TJsonDocument::TNode& wNode = FDoc.FNodes[wFrame.Node];
    const size_t wCount = FPending.size() - wFrame.PendingStart;
    wNode.First = static_cast<uint32_t>(FDoc.FChildren.size());
    // An object has two slots per member, key and value, but Size counts members.
    wNode.Size = static_cast<uint32_t>(wNode.Kind == TJsonKind::Object ? wCount / 2 : wCount);
    FDoc.FChildren.insert(FDoc.FChildren.end(), FPending.begin() + wFrame.PendingStart, FPending.end());
    FPending.resize(wFrame.PendingStart);
    return true;
  }

  struct TFrame {
    uint32_t Node;
    size_t PendingStart;
  };
  TJsonDocument& FDoc;
  std::vector<TFrame> FOpen;
  // Nodes whose container is still open; each frame's children start at its PendingStart.
  std::vector<uint32_t> FPending;
};

namespace {

bool IsJsonBlank(char pChar) {
  return pChar == ' ' || pChar == '\t' || pChar == '\r' || pChar == '\n';
}

// The classic general format: fixed notation while the exponent is below
// 15 and the value is at least 0.00001, scientific otherwise ("1E20").
QString FormatGeneral(double pValue, QChar pDecimalSeparator) {
  if (std::isnan(pValue))
    return QStringLiteral("NAN");
  if (std::isinf(pValue))
    return pValue < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
  // Also catches negative zero, which therefore gets no sign.
  if (pValue == 0)
    return QStringLiteral("0");
  char wBuffer[40];
  // One digit before the point and 14 after it make 15 significant digits. The exponent is read
  // from this rounded text, so 999999999999999.9 becomes 1.00000000000000e+15 and is written
  // "1E15".
  const auto wEnd = std::to_chars(wBuffer, wBuffer + sizeof wBuffer, pValue, std::chars_format::scientific, 14).ptr;
  // wBuffer: [-]d.dddddddddddddde[+-]XX
  std::string_view wText(wBuffer, size_t(wEnd - wBuffer));
  const bool wNegative = wText.front() == '-';
  if (wNegative)
    wText.remove_prefix(1);
  const size_t wE = wText.find('e');
  std::string wDigits;
  for (char wChar : wText.substr(0, wE))
    if (wChar != '.')
      wDigits += wChar;
  int wExponent = 0;
  const std::string_view wExponentText = wText.substr(wE + 1);
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(wExponentText.data() + (wExponentText.front() == '+'), wExponentText.data() + wExponentText.size(),
                  wExponent);
  // Trailing zeros go, so 37.0 leaves the digits "37"; one digit always stays for wDigits[0].
  while (wDigits.size() > 1 && wDigits.back() == '0')
    wDigits.pop_back();

  QString wResult = wNegative ? QStringLiteral("-") : QString();
  if (wExponent >= 15 || wExponent < -5) {
    wResult += QLatin1Char(wDigits[0]);
    if (wDigits.size() > 1)
      wResult += pDecimalSeparator + QString::fromLatin1(wDigits.data() + 1, wDigits.size() - 1);
    wResult += u'E' + QString::number(wExponent);
  } else if (wExponent < 0) {
    // For 0.0025 the digits are "25" and the exponent is -3, which puts two zeros between the
    // separator and the digits.
    wResult += u'0' + QString(pDecimalSeparator) + QString(-wExponent - 1, u'0') +
               QString::fromLatin1(wDigits.data(), wDigits.size());
  } else {
    const size_t wIntegerDigits = size_t(wExponent) + 1;
    // The digits may be fewer than the integer places, since zeros were stripped: 1500 has the
    // digits "15" and exponent 3, so two zeros are put back. 1234.5 has five digits for four
    // places, and the separator goes before the last.
    if (wDigits.size() <= wIntegerDigits) {
      wResult += QString::fromLatin1(wDigits.data(), wDigits.size()) +
                 QString(qsizetype(wIntegerDigits - wDigits.size()), u'0');
    } else {
      wResult += QString::fromLatin1(wDigits.data(), wIntegerDigits) + pDecimalSeparator +
                 QString::fromLatin1(wDigits.data() + wIntegerDigits, wDigits.size() - wIntegerDigits);
    }
  }
  return wResult;
}

}  // namespace

QString JsonNumberText(std::string_view pLiteral) {
  const bool wPlainInteger = !pLiteral.empty() && pLiteral.find_first_not_of("-0123456789") == std::string_view::npos;
  // Long integers skip the double, which would keep only 15 digits: 12345678901234567 stays as it
  // is instead of becoming 1.23456789012346E16. The length includes a minus sign. One beyond 64
  // bits fails the conversion and goes on to the general format.
  if (wPlainInteger && pLiteral.size() >= 12) {
    int64_t wValue = 0;
    const auto [wEnd, wError] = std::from_chars(pLiteral.data(), pLiteral.data() + pLiteral.size(), wValue);
    if (wError == std::errc() && wEnd == pLiteral.data() + pLiteral.size())
      return QString::number(wValue);
  }
  double wValue = 0;
  const auto wParsed = std::from_chars(pLiteral.data(), pLiteral.data() + pLiteral.size(), wValue);
  // std::from_chars leaves wValue unchanged here, so the result is chosen from the literal: 1e-400
  // gives "0", 1e400 "INF" and -1e400 "-INF".
  if (wParsed.ec == std::errc::result_out_of_range) {
    const bool wTiny = pLiteral.find("e-") != std::string_view::npos || pLiteral.find("E-") != std::string_view::npos;
    wValue = wTiny ? 0.0 : (pLiteral.front() == '-' ? -HUGE_VAL : HUGE_VAL);
  }
  return FormatGeneral(wValue, TRegionalFormats::Current().DecimalSeparator());
}

std::unique_ptr<TJsonDocument> TJsonDocument::ParseUtf8(std::string_view pText) {
  if (pText.substr(0, 3) == "\xEF\xBB\xBF")
    pText.remove_prefix(3);
  return ParseValue(pText);
}

// The text after its one optional byte-order mark.
std::unique_ptr<TJsonDocument> TJsonDocument::ParseValue(std::string_view pText) {
  auto wDocument = std::unique_ptr<TJsonDocument>(new TJsonDocument());
  TJsonBuilder wBuilder(*wDocument);
  rapidjson::MemoryStream wStream(pText.data(), pText.size());
  rapidjson::Reader wReader;
  // The iterative parser keeps deep nesting off the call stack. Stopping when done leaves the rest
  // of the text to the check below, and numbers as strings keep the literals exact.
  constexpr unsigned cFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (!wReader.Parse<cFlags>(wStream, wBuilder) || wDocument->FNodes.empty())
    return nullptr;
  // Only an object or an array may be followed by white space; nothing else may follow.
  const std::string_view wRest = pText.substr(wStream.Tell());
  // Node 0 is the root. "[1] " passes, while "12 " and "[1]x" give no document.
  const TJsonKind wKind = wDocument->FNodes.front().Kind;
  const bool wContainer = wKind == TJsonKind::Object || wKind == TJsonKind::Array;
  for (char wChar : wRest)
    if (!wContainer || !IsJsonBlank(wChar))
      return nullptr;
  return wDocument;
}

std::unique_ptr<TJsonDocument> TJsonDocument::Parse(QStringView pText) {
  if (pText.startsWith(QChar(0xFEFF)))
    pText = pText.mid(1);
  // This buffer may end with the call, since the builder copies all text into FText. ParseValue is
  // called rather than ParseUtf8, which would take off a second byte-order mark.
  const QByteArray wUtf8 = pText.toUtf8();
  return ParseValue(std::string_view(wUtf8.constData(), size_t(wUtf8.size())));
}

TJsonKind TJsonValue::Kind() const {
  return FDocument->FNodes[FIndex].Kind;
}

std::optional<TJsonValue> TJsonValue::Find(std::string_view pName) const {
  const TJsonDocument::TNode& wNode = FDocument->FNodes[FIndex];
  if (wNode.Kind != TJsonKind::Object)
    return std::nullopt;
  // Members lie in pairs, key at First + 2i and value right after it. The comparison is by UTF-8
  // bytes of the unescaped key, so letter case counts.
  for (uint32_t i = 0; i < wNode.Size; ++i) {
    const TJsonDocument::TNode& wKey = FDocument->FNodes[FDocument->FChildren[wNode.First + 2 * i]];
    if (std::string_view(FDocument->FText).substr(wKey.First, wKey.Size) == pName)
      return TJsonValue(FDocument, FDocument->FChildren[wNode.First + 2 * i + 1]);
  }
  return std::nullopt;
}

TJsonValue TJsonValue::Member(std::string_view pName) const {
  // Checked apart from Find, which gives nullopt both for a wrong kind and for an absent name;
  // here the two raise different messages.
  if (!IsObject())
    throw TException(QStringLiteral("Invalid class typecast"));
  if (const auto wValue = Find(pName))
    return *wValue;
  throw TException(QStringLiteral("Value '%1' not found").arg(QString::fromUtf8(pName.data(), pName.size())));
}

qsizetype TJsonValue::Count() const {
  const TJsonDocument::TNode& wNode = FDocument->FNodes[FIndex];
  return wNode.Kind == TJsonKind::Array ? wNode.Size : 0;
}

// pIndex is not checked: it must be at least 0 and below Count(), so this is for arrays only.
TJsonValue TJsonValue::Item(qsizetype pIndex) const {
  const TJsonDocument::TNode& wNode = FDocument->FNodes[FIndex];
  return TJsonValue(FDocument, FDocument->FChildren[wNode.First + pIndex]);
}

QString TJsonValue::Text() const {
  const TJsonDocument::TNode& wNode = FDocument->FNodes[FIndex];
  // Only strings and numbers have text: a container's First is a child slot.
  if (wNode.Kind != TJsonKind::String && wNode.Kind != TJsonKind::Number)
    return QString();
  const std::string_view wText = std::string_view(FDocument->FText).substr(wNode.First, wNode.Size);
  if (wNode.Kind == TJsonKind::String)
    return TTextCodec::DecodeUtf8(wText.data(), qsizetype(wText.size()));
  return JsonNumberText(wText);
}

// Puts the comma before an item when its container already has one. In {"a":1,"b":2} the key "a"
// finds false and sets it to true, the 1 only clears FAfterKey, and the key "b" finds true and
// gets the comma. Outside any container nothing is written.
void TJsonWriter::BeforeValue() {
  if (FAfterKey) {
    FAfterKey = false;
    return;
  }
  if (!FHasItems.empty()) {
    if (FHasItems.back())
      FText += u',';
    FHasItems.back() = true;
  }
}

TJsonWriter& TJsonWriter::BeginObject() {
  // Comes before the push, because the comma belongs to the enclosing container and not to the new
  // one.
  BeforeValue();
  FText += u'{';
  FHasItems.push_back(false);
  return *this;
}

TJsonWriter& TJsonWriter::EndObject() {
  FText += u'}';
  FHasItems.pop_back();
  return *this;
}

TJsonWriter& TJsonWriter::BeginArray() {
  BeforeValue();
  FText += u'[';
  FHasItems.push_back(false);
  return *this;
}

TJsonWriter& TJsonWriter::EndArray() {
  FText += u']';
  FHasItems.pop_back();
  return *this;
}

TJsonWriter& TJsonWriter::Key(QStringView pName) {
  BeforeValue();
  FText += Quote(pName);
  FText += u':';
  FAfterKey = true;
  return *this;
}

TJsonWriter& TJsonWriter::String(QStringView pValue) {
  BeforeValue();
  FText += Quote(pValue);
  return *this;
}

TJsonWriter& TJsonWriter::Number(qint64 pValue) {
  BeforeValue();
  FText += QString::number(pValue);
  return *this;
}

TJsonWriter& TJsonWriter::Bool(bool pValue) {
  BeforeValue();
  FText += pValue ? u"true" : u"false";
  return *this;
}

TJsonWriter& TJsonWriter::Null() {
  BeforeValue();
  FText += u"null";
  return *this;
}

QString TJsonWriter::Quote(QStringView pValue) {
  QString wResult;
  wResult.reserve(pValue.size() + 2);
  wResult += u'"';
  for (QChar wChar : pValue) {
    switch (wChar.unicode()) {
      case u'"': wResult += u"\\\""; break;
      case u'\\': wResult += u"\\\\"; break;
      case u'\b': wResult += u"\\b"; break;
      case u'\f': wResult += u"\\f"; break;
      case u'\n': wResult += u"\\n"; break;
      case u'\r': wResult += u"\\r"; break;
      case u'\t': wResult += u"\\t"; break;
      default:
        if (wChar.unicode() < 0x20)
          wResult += QStringLiteral("\\u%1").arg(wChar.unicode(), 4, 16, QChar(u'0'));
        else
          wResult += wChar;
    }
  }
  wResult += u'"';
  return wResult;
}
