#include "reporting/agent_config.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <functional>
#include <sstream>
#include <vector>

#include "common/limits.h"

namespace wh::reporting {
namespace {

constexpr std::array<std::string_view, 11> kTrueTexts = {
    "y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
constexpr std::array<std::string_view, 11> kFalseTexts = {
    "n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool OneOf(std::string_view text,
           const std::array<std::string_view, 11>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Ignores every event; used to learn whether the text holds a document.
class DocumentProbe : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

bool IsDigits(std::string_view s, std::string_view digits) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return c == '_' || digits.find(c) != std::string_view::npos;
  });
}

// YAML 1.1 integer forms: decimal, 0x hex, 0b binary, leading-0 octal.
bool LooksLikeInt(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.substr(0, 2) == "0x")
    return IsDigits(s.substr(2), "0123456789abcdefABCDEF");
  if (s.substr(0, 2) == "0b") return IsDigits(s.substr(2), "01");
  return IsDigits(s, "0123456789") && s[0] != '_';
}

bool LooksLikeFloat(std::string_view s) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "-.inf" ||
      s == "+.inf" || s == ".nan" || s == ".NaN" || s == ".NAN") {
    return true;
  }
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  size_t dot = mantissa.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view frac = mantissa.substr(dot + 1);
  if (!whole.empty() && !IsDigits(whole, "0123456789")) return false;
  if (!frac.empty() && !IsDigits(frac, "0123456789")) return false;
  if (e == std::string_view::npos) return true;
  std::string_view exponent = s.substr(e + 1);
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) {
    exponent.remove_prefix(1);
  }
  return IsDigits(exponent, "0123456789");
}

// The short tag a node resolves to, as YAML 1.1 reads it ("!!int").
std::string ShortTag(const YAML::Node& node) {
  if (node.IsMap()) return "!!map";
  if (node.IsSequence()) return "!!seq";
  const std::string& tag = node.Tag();
  if (tag == "!") return "!!str";  // quoted scalar
  if (tag.rfind(kCoreTagPrefix, 0) == 0) {
    return "!!" + tag.substr(kCoreTagPrefix.size());
  }
  if (tag != "?") return tag;
  const std::string& text = node.Scalar();
  if (OneOf(text, kTrueTexts) || OneOf(text, kFalseTexts)) return "!!bool";
  if (LooksLikeInt(text)) return "!!int";
  if (LooksLikeFloat(text)) return "!!float";
  return "!!str";
}

// Names the line and the value's type, never the value: the file is
// edited by hand, and a secret pasted into the wrong line must not reach
// the log or a report.
std::string CannotUnmarshal(const YAML::Node& node, std::string_view into) {
  return fmt::format("line {}: cannot unmarshal {} into {}",
                     node.Mark().line + 1, ShortTag(node), into);
}

// The reader's message reduced to the kind of error: some messages go on
// with the text they stopped at ("unknown escape character: " and the
// character, "key not found: " and the key, "(key: ...)", "; first invalid
// key: ..."), which is cut off with what follows.
std::string_view ReaderErrorKind(std::string_view message) {
  std::string_view kind = message.substr(0, message.find_first_of(":;("));
  while (!kind.empty() && kind.back() == ' ') kind.remove_suffix(1);
  return kind;
}

bool IsKey(const YAML::Node& key, std::string_view name) {
  return key.IsScalar() && key.Scalar() == name;
}

class Decoder {
 public:
  // Applies the document to `enable`, collecting type problems.
  void Document(const YAML::Node& root, bool* enable) {
    Record(
        root, "agent configuration", "ERROR_REPORTING",
        [&](const YAML::Node& section) {
          Record(
              section, "ERROR_REPORTING mapping", "enable",
              [&](const YAML::Node& value) { Flag(value, enable); }, enable);
        },
        enable);
  }

  // "yaml: unmarshal errors: ..." or nullopt when every value fitted.
  std::optional<wh::Error> Failure() const {
    if (problems_.empty()) return std::nullopt;
    return wh::Error::Invalid(
        fmt::format("yaml: unmarshal errors: {}", fmt::join(problems_, "; ")));
  }

 private:
  // Decodes a record (a YAML mapping) whose only field of interest is `key`:
  // null clears the whole record, which leaves the flag false; every entry
  // named `key` goes to `field`, the later one winning.
  void Record(const YAML::Node& node, std::string_view into,
              std::string_view key,
              const std::function<void(const YAML::Node&)>& field,
              bool* enable) {
    if (node.IsNull()) {
      *enable = false;
      return;
    }
    if (!node.IsMap()) {
      problems_.push_back(CannotUnmarshal(node, into));
      return;
    }
    for (const auto& entry : node) {
      if (IsKey(entry.first, key)) field(entry.second);
    }
  }

  void Flag(const YAML::Node& value, bool* enable) {
    if (value.IsNull()) {
      *enable = false;
      return;
    }
    if (value.IsScalar() && ShortTag(value) == "!!bool") {
      *enable = OneOf(value.Scalar(), kTrueTexts);
      return;
    }
    problems_.push_back(CannotUnmarshal(value, "bool"));
  }

  std::vector<std::string> problems_;
};

}  // namespace

AgentConfigResult DecodeAgentConfig(std::string_view text) {
  AgentConfigResult result;
  try {
    {
      std::istringstream in{std::string(text)};
      YAML::Parser parser(in);
      DocumentProbe probe;
      if (!parser.HandleNextDocument(probe)) return result;
    }
    // Load reads only the first document, so later ones cannot fail it.
    YAML::Node root = YAML::Load(std::string(text));
    Decoder decoder;
    decoder.Document(root, &result.enable);
    result.error = decoder.Failure();
  } catch (const YAML::Exception& e) {
    result.error = wh::Error::Invalid(fmt::format(
        "yaml: line {}: {}", e.mark.line + 1, ReaderErrorKind(e.msg)));
  }
  return result;
}

AgentConfigResult ReadConfig(FileSystem& fs, const std::string& path) {
  Result<std::string> text = fs.ReadFile(path, kMaxDataFileBytes);
  if (!text) {
    if (text.error().IsNotFound()) return AgentConfigResult{};
    return AgentConfigResult{true, text.error()};
  }
  return DecodeAgentConfig(*text);
}

}  // namespace wh::reporting
