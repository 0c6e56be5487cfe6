/*
 * Builds a quoted JSON string in one pass over the text, decoding bytes from 0x80 up as whole
 * UTF-8 characters and sending ASCII through a switch one byte at a time.
 */
#include "common/json_text.h"

#include "common/utf8.h"

namespace wh {

void AppendJsonString(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t rune = 0;
      size_t width = DecodeUtf8Rune(text.substr(i), &rune);
      if (width == 0) {
        out->append("\\ufffd");
        // Only the one byte is skipped, so a valid character right after a bad byte is still
        // decoded.
        ++i;
      } else if (rune == 0x2028 || rune == 0x2029) {
        out->append(rune == 0x2028 ? "\\u2028" : "\\u2029");
        i += width;
      } else {
        out->append(text.substr(i, width));
        i += width;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xf]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

}  // namespace wh
