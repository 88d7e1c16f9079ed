/*
 * Supplies the built-in settings as one ordered list of key and value text. The list is built
 * once, on the first call, and every later call gets the same one. Keys stand in lower case, as
 * parsed keys do, and numbers and switches stay text that a typed reader converts.
 */
#include "core/settings/config.h"

namespace veltrin {

// Credentials stay empty: the operator enters them. Servers are placeholders
// under reserved example domains.
const Config::Section& Config::defaults() {
  // A percent sign in a value added here has to be written as two, since the readers resolve
  // percent references.
  static const Section kDefaults = {
      {"oracleconnectstring", ""},
      {"nls_lang", "AMERICAN_AMERICA.CL8MSWIN1251"},
      {"file_encoding", "cp1251"},
      {"hotel_key", "HOTEL123"},
      {"url", "http://sql.example.com/select.sql"},
      {"block-url", "http://sql.example.com/selectBlocks.sql"},
      {"sendfrom", "export@example.com"},
      {"sendto", "reports@example.com"},
      {"mailserver", "smtp.example.com"},
      {"port", "465"},
      {"pwd", ""},
      {"ssl", "1"},
      {"compress_attachments", "0"},
      {"auto_update_sql", "1"},
      {"api_url", "https://api.pelmora.example/privat/api/integration/1c/set-pms-prices/5"},
      {"token", ""},
      {"months", "12"},
      {"batch_max_size_kb", "1024"},
      {"batch_max_days", "30"},
      {"deeper_logging", "0"},
      {"server_port", "8000"},
      {"auto_start_server", "1"},
      {"ip_file", "ip_access.json"},
      {"auto_add_new_ips", "1"},
      {"log_denied_requests", "1"},
      {"max_tracked_ips", "1000"},
      {"schedule_hours", "8,12,15,18,20"},
      {"enable_price_export_scheduling", "1"},
  };
  return kDefaults;
}

}  // namespace veltrin
