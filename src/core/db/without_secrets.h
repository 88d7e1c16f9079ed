#pragma once

// Texts that leave the program (alert mails, HTTP answers) with the secrets
// of the settings blanked out.

#include <string>

#include "core/settings/config.h"

namespace veltrin {

// `text` with the database password, the connect string, the mail password
// and the API token of `settings` replaced by "***".
std::string without_secrets(std::string text, const Config& settings);

}  // namespace veltrin
