#pragma once
// A mode kept as an enum inside the code together with the text it was read
// as, for settings whose file may hold a text outside the set that must
// survive a round trip ("OpenAI" stays "OpenAI" while it counts as unknown).
// The code tests the value; only the file and wire edges see the text.
//
//   enum class AiService { vantrel, openai, local, other };
//   template <> struct util::EnumTexts<AiService> {
//       static AiService from_text(std::string_view text);   // the edge converters
//       static std::string_view to_text(AiService value);
//   };
//   util::TextEnum<AiService> service = AiService::local;     // text "local"
//   auto read = util::TextEnum<AiService>::from_text("OpenAI"); // value other, text "OpenAI"
//   if (read == AiService::openai) ...
#include <string>
#include <string_view>

namespace vantrel::util {

template <class E>
struct EnumTexts;

template <class E>
class TextEnum {
public:
    using enum_type = E;

    // The empty text, as an empty std::string member would hold.
    TextEnum() : value_(EnumTexts<E>::from_text({})) {}
    TextEnum(E value) : value_(value), text_(EnumTexts<E>::to_text(value)) {}  // NOLINT: a value converts
    static TextEnum from_text(std::string_view text) {
        TextEnum t;
        t.value_ = EnumTexts<E>::from_text(text);
        t.text_ = std::string(text);
        return t;
    }

    E value() const { return value_; }
    operator E() const { return value_; }  // NOLINT: switch and compare on the value
    // The text as read, or the value's own text when it was set by value.
    const std::string& text() const { return text_; }

    bool operator==(const TextEnum& other) const { return text_ == other.text_; }
    bool operator==(E value) const { return value_ == value; }

private:
    E value_;
    std::string text_;
};

}  // namespace vantrel::util
