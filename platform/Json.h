#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// JSON as the service's replies are read: one value, every member read as
// text by one rule (see TJsonValue::Text), and JSON text written for the
// request bodies and the settings file.

enum class TJsonKind : uint8_t { Null, False, True, Number, String, Array, Object };

class TJsonDocument;

// A value inside a parsed document; valid as long as the document lives.
class TJsonValue {
public:
  TJsonKind Kind() const;
  bool IsObject() const { return Kind() == TJsonKind::Object; }
  bool IsArray() const { return Kind() == TJsonKind::Array; }

  // The member of that exact name (the first one when repeated), or nullopt
  // when there is none or this is no object.
  std::optional<TJsonValue> Find(std::string_view pName) const;
  bool Has(std::string_view pName) const { return Find(pName).has_value(); }
  // Like Find, but raises when this is no object or the member is absent.
  TJsonValue Member(std::string_view pName) const;

  // Array elements (0 for anything but an array).
  qsizetype Count() const;
  TJsonValue Item(qsizetype pIndex) const;

  // The member text: a string's characters; an integer literal of at least
  // 12 characters as a 64-bit integer; any other number in general format
  // with at most 15 significant digits and the regional decimal separator
  // (37, 37.0 and 3.7e1 all give "37"); empty for everything else.
  QString Text() const;

private:
  friend class TJsonDocument;
  TJsonValue(const TJsonDocument* pDocument, uint32_t pIndex) : FDocument(pDocument), FIndex(pIndex) {}
  const TJsonDocument* FDocument;
  uint32_t FIndex;
};

class TJsonDocument {
public:
  // The text must be exactly one JSON value, after an optional byte-order
  // mark and white space; only an object or an array may be followed by
  // white space. Anything else gives no document. Never raises.
  static std::unique_ptr<TJsonDocument> Parse(QStringView pText);
  static std::unique_ptr<TJsonDocument> ParseUtf8(std::string_view pText);

  TJsonValue Root() const { return TJsonValue(this, 0); }

  struct TNode {
    TJsonKind Kind;
    uint32_t First;  // text offset, or first child slot
    uint32_t Size;   // text length, element count or member count
  };

private:
  static std::unique_ptr<TJsonDocument> ParseValue(std::string_view pText);
  friend class TJsonValue;
  friend class TJsonBuilder;
  std::vector<TNode> FNodes;
  std::vector<uint32_t> FChildren;  // arrays: element nodes; objects: key node, value node
  std::string FText;                // strings (unescaped, UTF-8) and number literals
};

// The member text of a number literal, by the rule of TJsonValue::Text.
QString JsonNumberText(std::string_view pLiteral);

// JSON text without any white space; strings escaped only where JSON
// requires it (quote, backslash, control characters), every other
// character written as it is.
class TJsonWriter {
public:
  TJsonWriter& BeginObject();
  TJsonWriter& EndObject();
  TJsonWriter& BeginArray();
  TJsonWriter& EndArray();
  TJsonWriter& Key(QStringView pName);
  TJsonWriter& String(QStringView pValue);
  TJsonWriter& Number(qint64 pValue);
  TJsonWriter& Bool(bool pValue);
  TJsonWriter& Null();

  const QString& Text() const { return FText; }
  static QString Quote(QStringView pValue);

private:
  void BeforeValue();
  QString FText;
  std::vector<bool> FHasItems;
  bool FAfterKey = false;
};
