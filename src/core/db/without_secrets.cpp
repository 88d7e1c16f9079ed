/*
 * Blanks the configured secrets out of a text by plain substring replacement, one after another on
 * the same string. A setting that is absent or raises on reading counts as empty, and an empty
 * secret changes nothing.
 */
#include "core/db/without_secrets.h"

#include "core/db/driver/connect_string.h"

namespace veltrin {
namespace {

std::string replace_all(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  // The search resumes behind the three asterisks just inserted, so a secret made of asterisks
  // cannot match its own replacement forever.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

std::string setting(const Config& settings, const char* key) {
  try {
    return settings.get(key).value_or("");
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

std::string without_secrets(std::string text, const Config& settings) {
  std::string connect_string = setting(settings, "oracleconnectstring");
  // The whole string first: once its password is gone it no longer matches.
  text = replace_all(std::move(text), connect_string);
  text = replace_all(std::move(text), db::parse_connect_string(connect_string).password);
  text = replace_all(std::move(text), setting(settings, "pwd"));
  return replace_all(std::move(text), setting(settings, "token"));
}

}  // namespace veltrin
