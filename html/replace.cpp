#include "html/replace.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>

namespace lumetra::html {

// Rules are written for Java's regular expressions; they run here with PCRE2 over UTF-8. The
// differences met:
// - \w \d \s \b are ASCII-only in both (no UCP here, as Java without UNICODE_CHARACTER_CLASS).
// - Java's class intersection [a-z&&[^x]] is read by PCRE2 as a union with '&': such rules are
//   rare and not rewritten. Java's \p{javaLowerCase} and friends do not compile (refused).
// - In a replacement, Java reads $n taking as many digits as name a group, ${name}, and \x as x;
//   they are translated to PCRE2's forms. A lone $ (an error in Java) is taken literally.
struct Pattern {
  pcre2_code* code = nullptr;
  ~Pattern() { pcre2_code_free(code); }
};

namespace {

// Java's replacement syntax as PCRE2's: $n (as many digits as name a group), ${name}, \x literal.
std::string translate_replacement(std::string_view java, int groups) {
  std::string out;
  for (std::size_t i = 0; i < java.size(); ++i) {
    char c = java[i];
    if (c == '\\' && i + 1 < java.size()) {
      char next = java[++i];
      out += next == '$' ? "$$" : std::string(1, next);
    } else if (c == '$' && i + 1 < java.size() && java[i + 1] >= '0' && java[i + 1] <= '9') {
      int group = java[++i] - '0';
      while (i + 1 < java.size() && java[i + 1] >= '0' && java[i + 1] <= '9' &&
             group * 10 + (java[i + 1] - '0') <= groups)
        group = group * 10 + (java[++i] - '0');
      out += "${" + std::to_string(group) + "}";
    } else if (c == '$' && i + 1 < java.size() && java[i + 1] == '{') {
      std::size_t close = java.find('}', i);
      if (close == std::string_view::npos) {
        out += "$$";
        continue;
      }
      out += java.substr(i, close - i + 1);
      i = close;
    } else if (c == '$') {
      out += "$$";
    } else {
      out += c;
    }
  }
  return out;
}

// Bounds a replacement's backtracking: a rule's pattern can be catastrophic on some page.
constexpr std::uint32_t kMatchLimit = 10'000'000;

std::optional<std::string> substitute(const Pattern& pattern, std::string_view subject,
                                      const std::string& replacement, bool global) {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, kMatchLimit);
  std::string out(subject.size() + subject.size() / 4 + 64, '\0');
  std::optional<std::string> result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    int rc = pcre2_substitute(
        pattern.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
        (global ? PCRE2_SUBSTITUTE_GLOBAL : 0) | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, context,
        reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.resize(length);
      continue;
    }
    if (rc >= 0) {
      out.resize(length);
      result = std::move(out);
    }
    break;
  }
  pcre2_match_context_free(context);
  return result;
}

}  // namespace

std::shared_ptr<const Pattern> compile_pattern(std::string_view regex, std::string* why) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    *why = "the regular expression \"" + std::string(regex) +
           "\" does not compile: " + reinterpret_cast<const char*>(message) + " at " +
           std::to_string(offset + 1);
    return nullptr;
  }
  auto pattern = std::make_shared<Pattern>();
  pattern->code = code;
  return pattern;
}

bool search(const Pattern& pattern, std::string_view subject) {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(pattern.code, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, kMatchLimit);
  int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       0, 0, data, context);
  pcre2_match_context_free(context);
  pcre2_match_data_free(data);
  return rc > 0;
}

std::optional<Replacement> compile_replacement(std::string_view regex, std::string_view replacement,
                                               bool first_only, std::string* why) {
  Replacement out;
  out.pattern = compile_pattern(regex, why);
  if (!out.pattern) return std::nullopt;
  std::uint32_t groups = 0;
  pcre2_pattern_info(out.pattern->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  out.replacement = translate_replacement(replacement, static_cast<int>(groups));
  out.first_only = first_only;
  return out;
}

std::string apply(const Replacement& r, std::string text) {
  if (!r.first_only)
    return substitute(*r.pattern, text, r.replacement, true).value_or(std::move(text));
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(r.pattern->code, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, kMatchLimit);
  int rc = pcre2_match(r.pattern->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                       0, data, context);
  std::string out;
  if (rc > 0) {
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    std::string_view match(text.data() + ovector[0], ovector[1] - ovector[0]);
    out = substitute(*r.pattern, match, r.replacement, false).value_or(std::string(match));
  }
  pcre2_match_context_free(context);
  pcre2_match_data_free(data);
  return out;
}

}  // namespace lumetra::html
