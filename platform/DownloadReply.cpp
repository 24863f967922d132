#include "platform/DownloadReply.h"

#include "platform/AnsiCodePage.h"
#include "platform/Exceptions.h"
#include "platform/Json.h"
#include "platform/TextEncoding.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using TKind = TDownloadReply::TKind;

// What a value means to the download, by where it stands.
enum class TRole : uint8_t { None, Root, Result, FileName, File, Data, Element };

// The document reader's flags: a token is judged exactly as it judges it.
constexpr unsigned cRapidFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;

struct TStringCatcher : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TStringCatcher> {
  std::string Text;
  bool String(const char* pText, rapidjson::SizeType pLength, bool) {
    Text.assign(pText, pLength);
    return true;
  }
};

// The intricate tokens (escapes, fractions, exponents, long integers) are
// left to rapidjson on their own, so that a token is taken here exactly
// when the document reader takes it. They are rare in a download reply.
bool ParsesAlone(std::string_view pToken, std::string* pString = nullptr) {
  TStringCatcher wCatcher;
  rapidjson::MemoryStream wStream(pToken.data(), pToken.size());
  rapidjson::Reader wReader;
  if (!wReader.Parse<cRapidFlags>(wStream, wCatcher) || wStream.Tell() != pToken.size())
    return false;
  if (pString)
    *pString = std::move(wCatcher.Text);
  return true;
}

inline bool IsBlank(char pChar) {
  return pChar == ' ' || pChar == '\n' || pChar == '\r' || pChar == '\t';
}

inline bool IsDigit(char pChar) {
  return static_cast<unsigned char>(pChar - '0') <= 9;
}

QString NotAnIntegerText(const QString& pText) {
  return QStringLiteral("'%1' is not a valid integer value").arg(pText);
}

}  // namespace

// One pass over the reply text with an explicit stack, so nesting depth
// costs no recursion. ANSI text is read byte by byte as it is: the code
// page keeps ASCII as it is and maps every other byte to a character that
// can only stand inside a string, so only string contents need decoding.
class TDownloadReplyReader {
public:
  TDownloadReplyReader(TDownloadReply& pReply, const char* pBegin, const char* pEnd, bool pAnsi)
      : FFacts(pReply.FFacts), FBytes(pReply.FBytes), FP(pBegin), FEnd(pEnd), FAnsi(pAnsi) {}

  bool Parse();
  qsizetype Written() const { return FOut ? FOut - FBytes.constData() : 0; }

private:
  struct TFrame {
    bool Object;
    TRole Role;
  };
  struct TString {
    std::string_view Raw;  // between the quotes, as in the text
    bool Escaped = false;
  };

  void SkipBlanks() {
    while (FP < FEnd && IsBlank(*FP))
      ++FP;
  }
  char Peek() const { return FP < FEnd ? *FP : '\0'; }

  bool ScanString(TString& pString);
  bool StringText(const TString& pString, std::string* pUtf8, QString* pText);
  bool ScanNumber(std::string_view& pToken, bool& pPlainInteger, int& pDigits);
  bool Member(TRole pParent, TRole& pRole);
  bool Scalar(TRole pRole);
  void Note(TRole pRole, TKind pKind, const QString& pText = QString());
  void Element(int64_t pValue) { *FOut++ = static_cast<char>(pValue & 0xFF); }
  void BadElement(const QString& pText);
  bool FastElements();

  TDownloadReply::TFacts& FFacts;
  QByteArray& FBytes;
  const char* FP;
  const char* FEnd;
  bool FAnsi;
  char* FOut = nullptr;
  std::vector<TFrame> FStack;
  bool FSeenResult = false, FSeenFileName = false, FSeenFile = false, FSeenData = false;
};

bool TDownloadReplyReader::ScanString(TString& pString) {
  const char* wStart = ++FP;
  for (;;) {
    if (FP >= FEnd)
      return false;
    const auto wChar = static_cast<unsigned char>(*FP);
    if (wChar == '"')
      break;
    if (wChar < 0x20)
      return false;
    if (wChar == '\\') {
      pString.Escaped = true;
      if (++FP >= FEnd)
        return false;
    }
    ++FP;
  }
  pString.Raw = std::string_view(wStart, size_t(FP - wStart));
  ++FP;
  return true;
}

// The string's characters as UTF-8 and/or as text. Escapes are resolved by
// rapidjson on the string alone, fed the same UTF-8 that the document
// reader would have seen.
bool TDownloadReplyReader::StringText(const TString& pString, std::string* pUtf8, QString* pText) {
  if (!pString.Escaped) {
    if (pUtf8)
      pUtf8->assign(pString.Raw);
    if (pText)
      *pText = FAnsi ? TAnsiCodePage::Decode(pString.Raw.data(), qsizetype(pString.Raw.size()))
                     : QString::fromUtf8(pString.Raw.data(), qsizetype(pString.Raw.size()));
    return true;
  }
  const std::string_view wToken(pString.Raw.data() - 1, pString.Raw.size() + 2);
  const QString wDecoded = FAnsi ? TAnsiCodePage::Decode(wToken.data(), qsizetype(wToken.size()))
                                 : QString::fromUtf8(wToken.data(), qsizetype(wToken.size()));
  const QByteArray wUtf8Token = wDecoded.toUtf8();
  std::string wUtf8;
  if (!ParsesAlone(std::string_view(wUtf8Token.constData(), size_t(wUtf8Token.size())), &wUtf8))
    return false;
  if (pText)
    *pText = QString::fromUtf8(wUtf8.data(), qsizetype(wUtf8.size()));
  if (pUtf8)
    *pUtf8 = std::move(wUtf8);
  return true;
}

bool TDownloadReplyReader::ScanNumber(std::string_view& pToken, bool& pPlainInteger, int& pDigits) {
  const char* wStart = FP;
  if (Peek() == '-')
    ++FP;
  const char* wDigits = FP;
  if (Peek() == '0') {
    ++FP;
  } else if (IsDigit(Peek())) {
    while (IsDigit(Peek()))
      ++FP;
  } else {
    return false;
  }
  pDigits = int(std::min<ptrdiff_t>(FP - wDigits, 1000));
  pPlainInteger = true;
  if (Peek() == '.') {
    pPlainInteger = false;
    ++FP;
    if (!IsDigit(Peek()))
      return false;
    while (IsDigit(Peek()))
      ++FP;
  }
  if (Peek() == 'e' || Peek() == 'E') {
    pPlainInteger = false;
    ++FP;
    if (Peek() == '+' || Peek() == '-')
      ++FP;
    if (!IsDigit(Peek()))
      return false;
    while (IsDigit(Peek()))
      ++FP;
  }
  pToken = std::string_view(wStart, size_t(FP - wStart));
  // An integer of up to 18 digits is always taken; anything else may be
  // too big for the document reader.
  return (pPlainInteger && pDigits <= 18) || ParsesAlone(pToken);
}

void TDownloadReplyReader::Note(TRole pRole, TKind pKind, const QString& pText) {
  switch (pRole) {
    case TRole::Root: FFacts.Root = pKind; break;
    case TRole::Result: FFacts.Result = pKind; break;
    case TRole::FileName:
      FFacts.FileName = pKind;
      FFacts.FileNameText = pText;
      break;
    case TRole::File: FFacts.File = pKind; break;
    case TRole::Data:
      FFacts.Data = pKind;
      if (pKind == TKind::Array) {
        // Every element takes at least two characters with its separator,
        // so this is room enough; pages never written are never mapped.
        FBytes = QByteArray((FEnd - FP) / 2 + 1, Qt::Uninitialized);
        FOut = FBytes.data();
      }
      break;
    case TRole::Element:
      if (pKind == TKind::Array || pKind == TKind::Object)
        BadElement(QString());
      break;
    case TRole::None: break;
  }
}

void TDownloadReplyReader::BadElement(const QString& pText) {
  if (FFacts.BadElement)
    return;
  FFacts.BadElement = true;
  FFacts.BadElementText = pText;
}

bool TDownloadReplyReader::Member(TRole pParent, TRole& pRole) {
  if (Peek() != '"')
    return false;
  TString wKey;
  if (!ScanString(wKey))
    return false;
  SkipBlanks();
  if (Peek() != ':')
    return false;
  ++FP;
  pRole = TRole::None;
  if (pParent != TRole::Root && pParent != TRole::Result && pParent != TRole::File) {
    // still the escapes must be valid
    return !wKey.Escaped || StringText(wKey, nullptr, nullptr);
  }
  std::string wName;
  if (!StringText(wKey, &wName, nullptr))
    return false;
  // The first member of a name wins.
  if (pParent == TRole::Root && wName == "result" && !FSeenResult) {
    FSeenResult = true;
    pRole = TRole::Result;
  } else if (pParent == TRole::Result && wName == "fileName" && !FSeenFileName) {
    FSeenFileName = true;
    pRole = TRole::FileName;
  } else if (pParent == TRole::Result && wName == "file" && !FSeenFile) {
    FSeenFile = true;
    pRole = TRole::File;
  } else if (pParent == TRole::File && wName == "data" && !FSeenData) {
    FSeenData = true;
    pRole = TRole::Data;
  }
  return true;
}

bool TDownloadReplyReader::Scalar(TRole pRole) {
  const bool wWantText = pRole == TRole::FileName || (pRole == TRole::Element && !FFacts.BadElement);
  const char wChar = Peek();
  if (wChar == '"') {
    TString wString;
    if (!ScanString(wString))
      return false;
    QString wText;
    if ((wWantText || wString.Escaped) && !StringText(wString, nullptr, wWantText ? &wText : nullptr))
      return false;
    Note(pRole, TKind::String, wText);
    if (pRole == TRole::Element && wWantText) {
      try {
        Element(TDownloadReply::StrToInt(wText));
      } catch (const TException&) {
        BadElement(wText);
      }
    }
    return true;
  }
  if (wChar == '-' || IsDigit(wChar)) {
    std::string_view wToken;
    bool wPlainInteger = false;
    int wDigits = 0;
    if (!ScanNumber(wToken, wPlainInteger, wDigits))
      return false;
    if (!wWantText) {
      Note(pRole, TKind::Number);
      return true;
    }
    if (pRole == TRole::Element && wPlainInteger && wDigits <= 10) {
      int64_t wValue = 0;
      for (char wDigit : wToken.substr(wToken.front() == '-' ? 1 : 0))
        wValue = wValue * 10 + (wDigit - '0');
      if (wToken.front() == '-')
        wValue = -wValue;
      if (wValue >= INT32_MIN && wValue <= INT32_MAX) {
        Element(wValue);
        return true;
      }
    }
    const QString wText = JsonNumberText(wToken);
    Note(pRole, TKind::Number, wText);
    if (pRole == TRole::Element) {
      try {
        Element(TDownloadReply::StrToInt(wText));
      } catch (const TException&) {
        BadElement(wText);
      }
    }
    return true;
  }
  struct TLiteral {
    std::string_view Text;
    TKind Kind;
  };
  static constexpr TLiteral cLiterals[] = {{"true", TKind::True}, {"false", TKind::False}, {"null", TKind::Null}};
  for (const TLiteral& wLiteral : cLiterals) {
    if (wChar == wLiteral.Text.front()) {
      if (size_t(FEnd - FP) < wLiteral.Text.size() || std::memcmp(FP, wLiteral.Text.data(), wLiteral.Text.size()) != 0)
        return false;
      FP += wLiteral.Text.size();
      Note(pRole, wLiteral.Kind);
      if (pRole == TRole::Element)
        BadElement(QString());
      return true;
    }
  }
  return false;
}

// The hot path: plain integers of up to ten digits, straight into the
// buffer. Returns true when it stopped after an element (at its
// separator), false when the element at FP needs the general path. It
// stops short of the end, so the longest element it takes ("-2147483648"
// and a separator) never needs a bounds check.
bool TDownloadReplyReader::FastElements() {
  const char* wP = FP;
  const char* const wStop = FEnd - 16;
  char* wOut = FOut;
  bool wAfterValue = false;
  const char* wNoBlocksUntil = wP;
  while (wP < wStop) {
#if defined(__SSE2__)
    // Runs of 64 bytes that hold only digits and commas, as nearly all of
    // a document's array does, are taken comma by comma from bit masks:
    // no element waits for the one before it to find its end.
    while (wP >= wNoBlocksUntil && wStop - wP > 64) {
      uint64_t wDigitMask = 0, wCommaMask = 0;
      for (int k = 0; k < 4; ++k) {
        const __m128i wBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wP + 16 * k));
        const __m128i wValues = _mm_sub_epi8(wBytes, _mm_set1_epi8('0'));
        const __m128i wIsDigit = _mm_cmpeq_epi8(_mm_min_epu8(wValues, _mm_set1_epi8(9)), wValues);
        const __m128i wIsComma = _mm_cmpeq_epi8(wBytes, _mm_set1_epi8(','));
        wDigitMask |= uint64_t(uint16_t(_mm_movemask_epi8(wIsDigit))) << (16 * k);
        wCommaMask |= uint64_t(uint16_t(_mm_movemask_epi8(wIsComma))) << (16 * k);
      }
      if ((wDigitMask | wCommaMask) != ~uint64_t(0) || wCommaMask == 0) {
        wNoBlocksUntil = wP + 64;
        break;
      }
      unsigned wStart = 0;  // of the element in hand, within the block
      bool wOdd = false;
      for (uint64_t wCommas = wCommaMask; wCommas; wCommas &= wCommas - 1) {
        const unsigned wComma = unsigned(std::countr_zero(wCommas));
        const unsigned wLength = wComma - wStart;
        if (wLength - 1 >= 3 || (wLength > 1 && wP[wStart] == '0')) {
          wOdd = true;  // empty, long, or a leading zero: the element-wise path judges it
          break;
        }
        // The three bytes before the comma; those before the element are
        // masked off. The array is well inside the text (`{"result":` and
        // more come before it), so reading back three bytes is safe.
        uint32_t wWord;
        std::memcpy(&wWord, wP + wComma - 3, 4);
        wWord = (wWord ^ 0x30303030U) & (0xFFFFFFU << (8 * (3 - wLength))) & 0xFFFFFFU;
        *wOut++ = static_cast<char>(((wWord & 0xFF) * 100 + ((wWord >> 8) & 0xFF) * 10 + (wWord >> 16)) & 0xFF);
        wStart = wComma + 1;
      }
      wP += wStart;
      while (wP < FEnd && IsBlank(*wP))
        ++wP;
      if (wOdd) {
        wNoBlocksUntil = wP + 1;
        break;
      }
    }
    if (wP >= wStop)
      break;
#endif
    // One to three digits and a comma, as nearly every element of a
    // document is: eight bytes at once, no branch on the length.
    uint64_t wWord;
    std::memcpy(&wWord, wP, 8);
    const uint64_t wDigits = wWord ^ 0x3030303030303030ULL;  // '0'..'9' -> 0..9
    const uint64_t wNonDigit =
        (((wDigits & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | wDigits) & 0x8080808080808080ULL;
    const unsigned wLength = unsigned(std::countr_zero(wNonDigit)) / 8;  // digits before the first other byte
    if (wLength - 1 < 3 && wP[wLength] == ',' && (wLength == 1 || wP[0] != '0')) {
      const uint64_t wAligned = wDigits << (8 * (3 - wLength));  // as three digits, leading zeros
      *wOut++ = static_cast<char>(
          ((wAligned & 0xFF) * 100 + ((wAligned >> 8) & 0xFF) * 10 + ((wAligned >> 16) & 0xFF)) & 0xFF);
      wP += wLength + 1;
      if (IsBlank(*wP))
        while (wP < FEnd && IsBlank(*wP))
          ++wP;
      continue;
    }
    const char* wS = wP;
    const bool wMinus = *wS == '-';
    wS += wMinus;
    uint32_t wDigit = uint32_t(static_cast<unsigned char>(*wS) - '0');
    if (wDigit > 9)
      break;
    uint64_t wValue = wDigit;
    ++wS;
    if (wValue != 0) {
      // up to nine more digits
      const char* const wLimit = wS + 9;
      while ((wDigit = uint32_t(static_cast<unsigned char>(*wS) - '0')) <= 9) {
        if (wS == wLimit)
          goto general;
        wValue = wValue * 10 + wDigit;
        ++wS;
      }
    }
    {
      const char wNext = *wS;
      if (wNext == '.' || wNext == 'e' || wNext == 'E')
        break;
      const int64_t wSigned = wMinus ? -int64_t(wValue) : int64_t(wValue);
      if (wSigned < INT32_MIN || wSigned > INT32_MAX)
        break;
      *wOut++ = static_cast<char>(wSigned & 0xFF);
      if (wNext == ',') {
        wP = wS + 1;
        if (IsBlank(*wP))
          while (wP < FEnd && IsBlank(*wP))
            ++wP;
        continue;
      }
    }
    while (wS < FEnd && IsBlank(*wS))
      ++wS;
    if (wS < FEnd && *wS == ',') {
      ++wS;
      while (wS < FEnd && IsBlank(*wS))
        ++wS;
      wP = wS;
      continue;
    }
    // ']' or anything else: the separator is the general path's to judge
    wP = wS;
    wAfterValue = true;
    break;
  }
general:
  FP = wP;
  FOut = wOut;
  return wAfterValue;
}

bool TDownloadReplyReader::Parse() {
  SkipBlanks();
  TRole wRole = TRole::Root;
  bool wExpectValue = true;
  for (;;) {
    if (wExpectValue) {
      SkipBlanks();
      if (wRole == TRole::Element && !FFacts.BadElement) {
        if (FastElements()) {
          wExpectValue = false;
          continue;
        }
        SkipBlanks();
      }
      const char wChar = Peek();
      if (wChar == '{' || wChar == '[') {
        const bool wObject = wChar == '{';
        ++FP;
        Note(wRole, wObject ? TKind::Object : TKind::Array);
        FStack.push_back({wObject, wRole});
        SkipBlanks();
        if (Peek() == (wObject ? '}' : ']')) {
          ++FP;
          FStack.pop_back();
          wExpectValue = false;
        } else if (wObject) {
          if (!Member(FStack.back().Role, wRole))
            return false;
        } else {
          wRole = FStack.back().Role == TRole::Data ? TRole::Element : TRole::None;
        }
        continue;
      }
      if (!Scalar(wRole))
        return false;
      wExpectValue = false;
      continue;
    }
    if (FStack.empty())
      break;
    SkipBlanks();
    const TFrame wTop = FStack.back();
    const char wChar = Peek();
    if (wChar == ',') {
      ++FP;
      if (wTop.Object) {
        SkipBlanks();
        if (!Member(wTop.Role, wRole))
          return false;
      } else {
        wRole = wTop.Role == TRole::Data ? TRole::Element : TRole::None;
      }
      wExpectValue = true;
    } else if (wChar == (wTop.Object ? '}' : ']')) {
      ++FP;
      FStack.pop_back();
    } else {
      return false;
    }
  }
  // Only an object or an array may be followed by white space; nothing else may follow.
  if (FFacts.Root == TKind::Object || FFacts.Root == TKind::Array)
    SkipBlanks();
  return FP == FEnd;
}

TDownloadReply TDownloadReply::Read(const QByteArray& pBody) {
  TDownloadReply wReply;
  static const std::string_view cUtf8Bom("\xEF\xBB\xBF");
  // pMarks: after the encoding's own mark, the JSON text may begin with one
  // more (the reader's optional byte-order mark).
  auto wParse = [&wReply](std::string_view pText, bool pAnsi, int pMarks) {
    for (int i = 0; i < pMarks && pText.substr(0, 3) == cUtf8Bom; ++i)
      pText.remove_prefix(3);
    TDownloadReplyReader wReader(wReply, pText.data(), pText.data() + pText.size(), pAnsi);
    wReply.FFacts.Parsed = wReader.Parse();
    if (wReply.FFacts.Data == TKind::Array)
      wReply.FBytes.truncate(wReader.Written());
  };
  const std::string_view wBody(pBody.constData(), size_t(pBody.size()));
  if (wBody.substr(0, 3) == cUtf8Bom) {
    wParse(wBody.substr(3), false, 1);
  } else if (wBody.substr(0, 2) == "\xFF\xFE" || wBody.substr(0, 2) == "\xFE\xFF") {
    const QByteArray wUtf8 = TTextCodec::DecodeWithBom(pBody).Text.toUtf8();
    wParse(std::string_view(wUtf8.constData(), size_t(wUtf8.size())), false, 1);
  } else {
    wParse(wBody, true, 0);
  }
  return wReply;
}

bool TDownloadReply::Take(QString& pFileName, QByteArray& pBytes) {
  const auto wInvalidCast = [] { return TException(QStringLiteral("Invalid class typecast")); };
  const auto wNotFound = [](const char* pName) {
    return TException(QStringLiteral("Value '%1' not found").arg(QLatin1String(pName)));
  };
  if (!FFacts.Parsed)
    throw TException(QStringLiteral("The reply is not valid JSON"));
  if (FFacts.Root != TKind::Object)
    throw wInvalidCast();
  if (FFacts.Result == TKind::Absent)
    throw wNotFound("result");
  if (FFacts.Result != TKind::Object)
    throw wInvalidCast();
  if (FFacts.FileName == TKind::Absent)
    throw wNotFound("fileName");
  pFileName = FFacts.FileNameText;
  if (FFacts.File == TKind::Absent)
    throw wNotFound("file");
  if (FFacts.File != TKind::Object)
    throw wInvalidCast();
  if (FFacts.Data == TKind::Absent)
    throw wNotFound("data");
  if (FFacts.Data != TKind::Array)
    return false;
  if (FFacts.BadElement)
    throw TException(NotAnIntegerText(FFacts.BadElementText));
  pBytes = std::move(FBytes);
  return true;
}

int32_t TDownloadReply::StrToInt(const QString& pText) {
  bool wOk = false;
  const int wValue = pText.toInt(&wOk, 10);
  if (!wOk || pText.isEmpty() || pText.front().isSpace() || pText.back().isSpace())
    throw TException(NotAnIntegerText(pText));
  return wValue;
}
