/*
 * Checks the table of interface texts and the two lookups over it, get_text and get_tooltip. The
 * table itself is tested for unique, well-formed keys, and the lookups for what they return when a
 * key is missing. The longer texts, help and about, are split into lines and compared by position,
 * so adding or moving a line there means changing the expected layout here.
 */
#include "gui/translations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace veltrin {
namespace {

// A newline at the very end adds no line: "a\n" gives one and "a\n\nb" gives three. An empty text
// gives none, so callers check the size before they index.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TranslationsTest, EveryKeyIsPresentOnceAndWellFormed) {
  std::set<std::string_view> keys;
  const std::regex identifier("[a-z][a-z0-9_]*");
  for (const TextEntry& entry : TRANSLATIONS) {
    SCOPED_TRACE(std::string(entry.key));
    // insert reports false for a key already in the set, so the trace names the repeated key
    // itself.
    EXPECT_TRUE(keys.insert(entry.key).second) << "twice";
    EXPECT_FALSE(entry.text.empty());
    // This key is spelled with a hyphen, which the identifier pattern does not allow.
    if (entry.key != "block-url") {
      EXPECT_TRUE(std::regex_match(std::string(entry.key), identifier));
    }
  }
  EXPECT_EQ(keys.size(), TRANSLATIONS.size());
}

// The default matters just for a missing key: "title" ignores "other", while "sql_file" takes
// "SQL". With an empty default a missing key comes back as itself.
TEST(TranslationsTest, GetTextFallsBackToTheDefaultThenToTheKey) {
  struct Case {
    const char* key;
    const char* default_text;
    const char* expected;
  };
  for (const Case& c : {Case{"status", "", "Статус"}, Case{"title", "other", "Veltrin v3.0"},
                        Case{"sql_file", "", "sql_file"}, Case{"log_file", "", "log_file"},
                        Case{"connections", "", "connections"},
                        Case{"error_refreshing_ip_list", "", "error_refreshing_ip_list"},
                        Case{"sql_file", "SQL", "SQL"}, Case{"", "", ""},
                        Case{"block-url", "", "URL блоков:"}, Case{"error", "", "Ошибка"}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(get_text(c.key, c.default_text), c.expected);
  }
}

TEST(TranslationsTest, EverySettingsFieldButBlockUrlHasATooltip) {
  const char* fields[] = {"oracleconnectstring",
                          "nls_lang",
                          "file_encoding",
                          "hotel_key",
                          "url",
                          "sendfrom",
                          "sendto",
                          "mailserver",
                          "port",
                          "pwd",
                          "ssl",
                          "compress_attachments",
                          "auto_update_sql",
                          "api_url",
                          "token",
                          "months",
                          "deeper_logging",
                          "server_port",
                          "schedule_hours",
                          "enable_price_export_scheduling"};
  for (const char* field : fields) {
    SCOPED_TRACE(field);
    // get_text answers a missing key with the key, whereas get_tooltip answers with an empty text,
    // so a field without a tooltip fails this comparison as well as the next one.
    EXPECT_EQ(get_tooltip(field), get_text(std::string("tooltip_") + field));
    EXPECT_FALSE(get_tooltip(field).empty());
  }
  EXPECT_EQ(get_tooltip("pwd"), "Пароль для аутентификации на SMTP сервере");
  EXPECT_EQ(get_tooltip("block-url"), "");
  EXPECT_EQ(get_tooltip("batch_max_days"), "") << "a setting without a field";
  EXPECT_EQ(get_tooltip("title"), "") << "not a settings key";
  // The example server in the parentheses is left open, so it can change without touching the
  // test.
  EXPECT_THAT(get_tooltip("mailserver"),
              ::testing::MatchesRegex("Адрес SMTP сервера \\(например: .+\\)"));
}

// Each help text has the tab's title, a blank line, a sentence, another blank line and then one
// bullet per label, which puts the first bullet at index 4. Four labels therefore make 8 lines.
TEST(TranslationsTest, HelpTextsHaveTheTabLineASentenceAndTheirBullets) {
  struct Case {
    const char* tab;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"veltrin", {"Автозапуск", "Управление сервером", "Статус", "Информация"}},
      {"export_mailer", {"Запуск", "Статус", "Прогресс", "Журнал"}},
      {"price_export", {"Запуск", "Расширенное логирование", "Статус", "Прогресс"}},
      {"database_schema",
       {"Выполнить схему", "Проверить схему", "Разобрать схему", "Создать схему"}},
      {"ip_management", {"Глобальный контроль", "IP адреса", "Добавить адрес", "Управление"}},
      {"settings", {"Oracle", "ExportMailer", "PriceExport", "Veltrin", "Планировщик"}},
      {"logs", {"Выбор файла", "Автообновление", "Обновить", "Очистить"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab);
    std::vector<std::string> lines = lines_of(get_text(std::string("help_") + c.tab));
    // Fatal, because the checks below index up to the last bullet.
    ASSERT_GE(lines.size(), 4 + c.labels.size());
    EXPECT_EQ(lines[0], get_text(std::string("tab_") + c.tab));
    EXPECT_EQ(lines[1], "");
    EXPECT_FALSE(lines[2].empty());
    EXPECT_EQ(lines[3], "");
    for (std::size_t i = 0; i < c.labels.size(); ++i)
      EXPECT_THAT(lines[4 + i], ::testing::StartsWith("• " + c.labels[i] + ": "));
    const std::size_t after_bullets = 4 + c.labels.size();
    // The settings help goes on after its five bullets with a blank line and a closing text, 4 + 5
    // + 2 = 11 lines; the others must end at the last bullet.
    if (std::string(c.tab) == "settings") {
      ASSERT_EQ(lines.size(), after_bullets + 2);
      EXPECT_EQ(lines[after_bullets], "");
      EXPECT_FALSE(lines[after_bullets + 1].empty());
    } else {
      EXPECT_EQ(lines.size(), after_bullets);
    }
  }
}

TEST(TranslationsTest, AboutTextHasItsLinesInOrder) {
  std::vector<std::string> lines = lines_of(get_text("about_text"));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_THAT(
      std::vector<std::string>(lines.begin(), lines.begin() + 7),
      ::testing::ElementsAre("Veltrin v3.0", "", "Объединенное приложение для управления тарифами:",
                             "- Функциональность экспорта CSV и отправки почты",
                             "- Экспорт цен в JSON API", "- HTTP сервер для загрузки тарифов", ""));
  for (std::size_t i = 7; i < 11; ++i) EXPECT_FALSE(lines[i].empty()) << "contact line " << i;
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(lines[12], "Фаза 7: Реализация GUI");
  EXPECT_EQ(get_text("about_title"), "О программе Veltrin");
}

}  // namespace
}  // namespace veltrin
