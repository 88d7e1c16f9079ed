#include "gui/translations.h"

namespace veltrin {
namespace {

constexpr TextEntry kTexts[] = {
    // Window, menu and tabs.
    {"title", "Veltrin v3.0"},
    {"menu_file", "Файл"},
    {"menu_help", "Справка"},
    {"menu_exit", "Выход"},
    {"menu_about", "О программе"},
    {"tab_veltrin", "Загрузчик тарифов"},
    {"tab_export_mailer", "Экспорт почты"},
    {"tab_price_export", "Экспорт цен"},
    {"tab_database_schema", "Схема базы данных"},
    {"tab_ip_management", "Управление IP"},
    {"tab_settings", "Настройки"},
    {"tab_logs", "Журналы"},
    // Settings groups and fields; a field's key is its settings key.
    {"oracle_settings", "Настройки Oracle:"},
    {"export_mailer_settings", "Настройки ExportMailer:"},
    {"price_export_settings", "Настройки PriceExport:"},
    {"veltrin_settings", "Настройки Veltrin:"},
    {"scheduler_settings", "Настройки планировщика:"},
    {"oracleconnectstring", "Строка подключения Oracle:"},
    {"nls_lang", "Язык NLS:"},
    {"file_encoding", "Кодировка файла:"},
    {"hotel_key", "Ключ отеля:"},
    {"url", "URL:"},
    {"block-url", "URL блоков:"},
    {"sendfrom", "Отправитель:"},
    {"sendto", "Получатель:"},
    // The optional address for alert mails, with its tooltip.
    {"alert_to", "Оповещения о сбоях:"},
    {"tooltip_alert_to", "Адрес для писем о сбоях и восстановлении; пусто — без писем"},
    {"mailserver", "Почтовый сервер:"},
    {"port", "Порт:"},
    {"pwd", "Пароль:"},
    {"ssl", "Включить SSL"},
    {"compress_attachments", "Сжимать вложения"},
    {"auto_update_sql", "Автообновление SQL"},
    {"api_url", "URL API:"},
    {"token", "Токен:"},
    {"months", "Месяцы:"},
    {"deeper_logging", "Расширенное логирование"},
    {"server_port", "Порт сервера:"},
    {"schedule_hours", "Часы расписания:"},
    {"enable_price_export_scheduling", "Включить планирование экспорта цен"},
    // Buttons and check boxes.
    {"save_apply", "Сохранить и применить"},
    {"reload", "Перезагрузить"},
    {"run_now", "Запустить сейчас"},
    {"start_server", "Запустить сервер"},
    {"stop_server", "Остановить сервер"},
    {"execute_schema", "Выполнить схему"},
    {"validate_schema", "Проверить схему"},
    {"parse_schema", "Разобрать схему"},
    {"generate_schema", "Создать схему"},
    {"browse", "Обзор"},
    {"toggle_selected", "Переключить выбранное"},
    {"remove_selected", "Удалить выбранное"},
    {"refresh", "Обновить"},
    {"export_list", "Экспорт списка"},
    // Adding an address on the IP management tab.
    {"add_ip_address", "Добавить адрес"},
    {"add_allowed", "Добавить как разрешенный"},
    {"add_restricted", "Добавить как ограниченный"},
    {"error_adding_ip", "Ошибка добавления IP"},
    {"clear_log", "Очистить журнал"},
    {"auto_start_server", "Автозапуск сервера при запуске приложения"},
    {"enable_deeper_logging", "Включить расширенное логирование"},
    {"use_embedded_schema", "Использовать встроенную схему"},
    {"auto_refresh", "Автообновление"},
    // Status words, frame captions and labels.
    {"status_ready", "Готов"},
    {"last_run", "Последний запуск:"},
    {"never", "Никогда"},
    {"control", "Управление"},
    {"status", "Статус"},
    {"progress", "Прогресс"},
    {"server_control", "Управление сервером"},
    {"server_status", "Статус сервера"},
    {"server_information", "Информация о сервере"},
    {"schema_management", "Управление схемой"},
    {"global_access_control", "Глобальный контроль доступа"},
    {"ip_addresses", "IP адреса"},
    {"log_content", "Содержимое журнала"},
    {"allowed_blacklist", "Разрешено (режим черного списка)"},
    {"restricted_whitelist", "Ограничено (режим белого списка)"},
    {"total_ips", "Всего IP:"},
    {"allowed", "Разрешено:"},
    {"restricted", "Ограничено:"},
    {"ip_address", "IP адрес"},
    {"last_seen", "Последнее посещение"},
    {"requests", "Запросы"},
    {"last_request", "Последний запрос"},
    {"log_file_veltrin", "veltrin.log"},
    {"task_enqueued", "Задача поставлена в очередь"},
    // Outcomes of finished runs and of price documents.
    {"run_succeeded", "успешно"},
    {"run_failed", "ошибка"},
    {"run_cancelled", "отменено при остановке программы"},
    {"run_missed", "пропущено"},
    {"task_succeeded_note", "Задача выполнена успешно"},
    {"task_warning_note", "Задача выполнена с предупреждением"},
    {"task_failed_note", "Задача завершилась с ошибкой"},
    {"task_cancelled_note", "Задача отменена: программа остановлена"},
    {"task_missed_note", "Запуск по расписанию пропущен"},
    {"run_waiting", "письмо ждёт повторной отправки"},
    {"run_replaced", "письмо заменено более новой выгрузкой"},
    {"task_waiting_note", "Письмо не отправлено, будет отправлено повторно"},
    {"task_replaced_note", "Письмо не отправлено: его заменила более новая выгрузка"},
    {"run_interrupted", "прервано"},
    {"task_interrupted_note", "Задача прервана"},
    {"status_failure", "Сбой"},
    {"status_waiting", "Ждёт отправки"},
    {"figure_files_written", "файлов"},
    {"figure_rows_written", "строк"},
    {"figure_mails_sent", "писем отправлено"},
    {"figure_mails_unconfirmed", "писем, возможно, отправлено"},
    {"figure_mails_waiting", "писем ждёт повторной отправки"},
    {"figure_days", "дней"},
    {"figure_days_accepted", "дней принято"},
    {"figure_days_failed", "дней с ошибкой"},
    {"figure_batches_posted", "пакетов отправлено"},
    {"figure_batches_accepted", "пакетов принято"},
    {"figure_batches_not_accepted", "пакетов не принято"},
    {"figure_post_attempts", "попыток отправки"},
    {"figure_batches_retried", "пакетов отправлено повторно"},
    {"figure_objects", "объектов"},
    {"figure_executed", "выполнено"},
    {"figure_failed", "с ошибкой"},
    {"figure_missing", "отсутствует"},
    {"recent_documents", "Последние документы"},
    {"document_number", "№"},
    {"document_time", "Получен"},
    {"document_sender", "Отправитель"},
    {"document_entries", "Записей"},
    {"document_outcome", "Итог"},
    {"document_queued", "в очереди"},
    {"document_committed", "загружен"},
    {"document_failed", "ошибка"},
    {"document_interrupted", "прерван"},
    {"request_refused", "запрос отклонён (%1)"},
    {"requests_refused", "запросов отклонено: %2 (%1)"},
    // Alert mails.
    {"alert_failing", "Veltrin: сбой"},
    {"alert_recovered", "Veltrin: снова работает"},
    {"alert_what", "Что"},
    {"alert_when", "Когда"},
    {"alert_reason", "Причина"},
    {"alert_works_again", "Работа снова выполняется успешно."},
    // "Не загружено документов: 7 из последних 20".
    {"alert_documents_failed", "Не загружено документов"},
    {"alert_of_last", "из последних"},
    {"alert_kind_exportmailer", "Экспорт CSV и отправка почты"},
    {"alert_kind_priceexport", "Экспорт цен"},
    {"alert_kind_databaseinitialization", "Установка схемы базы данных"},
    {"alert_kind_load", "Загрузка ценового документа"},
    // Tooltips of the settings fields.
    // About box and the help of each tab.
    {"about_title", "О программе Veltrin"},
    {"about_text",
     "Veltrin v3.0\n"
     "\n"
     "Объединенное приложение для управления тарифами:\n"
     "- Функциональность экспорта CSV и отправки почты\n"
     "- Экспорт цен в JSON API\n"
     "- HTTP сервер для загрузки тарифов\n"
     "\n"
     "Команда разработки Veltrin\n"
     "Поддержка: support@veltrin.example\n"
     "Телефон: +0 000 000-00-00\n"
     "Сайт: https://veltrin.example\n"
     "\n"
     "Фаза 7: Реализация GUI"},
    {"help_veltrin",
     "Загрузчик тарифов\n"
     "\n"
     "Эта вкладка управляет HTTP сервером, который принимает загрузку тарифов.\n"
     "\n"
     "• Автозапуск: запускать сервер вместе с приложением\n"
     "• Управление сервером: кнопки запуска и остановки сервера\n"
     "• Статус: состояние сервера, очереди задач и планировщика\n"
     "• Информация: порт сервера"},
    {"help_export_mailer",
     "Экспорт почты\n"
     "\n"
     "Эта вкладка выгружает данные из базы Oracle в файлы CSV и отправляет их по почте.\n"
     "\n"
     "• Запуск: кнопка «Запустить сейчас» ставит экспорт в очередь задач\n"
     "• Статус: записи о поставленных в очередь задачах\n"
     "• Прогресс: индикатор работает, пока задача в очереди или выполняется\n"
     "• Журнал: ход и результат экспорта видны на вкладке «Журналы»"},
    {"help_price_export",
     "Экспорт цен\n"
     "\n"
     "Эта вкладка отправляет данные о ценах в формате JSON во внешний API.\n"
     "\n"
     "• Запуск: кнопка «Запустить сейчас» ставит экспорт цен в очередь задач\n"
     "• Расширенное логирование: сохранять запросы и ответы API в файлы\n"
     "• Статус: записи о поставленных в очередь задачах\n"
     "• Прогресс: индикатор работает, пока задача в очереди или выполняется"},
    {"help_database_schema",
     "Схема базы данных\n"
     "\n"
     "Эта вкладка управляет структурой базы данных Oracle.\n"
     "\n"
     "• Выполнить схему: создать объекты схемы в порядке зависимостей\n"
     "• Проверить схему: проверить, что объекты схемы есть в базе данных\n"
     "• Разобрать схему: показать объекты схемы, их зависимости и порядок выполнения\n"
     "• Создать схему: построить DDL из образцовой модели данных"},
    {"help_ip_management",
     "Управление IP\n"
     "\n"
     "Эта вкладка управляет доступом к серверу по IP адресам клиентов.\n"
     "\n"
     "• Глобальный контроль: режим черного или белого списка для новых адресов\n"
     "• IP адреса: известные серверу адреса, их статус и запросы\n"
     "• Добавить адрес: ввести адрес и сразу разрешить или ограничить его\n"
     "• Управление: переключить, удалить или выгрузить адреса в CSV"},
    {"help_settings",
     "Настройки\n"
     "\n"
     "Эта вкладка задает все параметры программы.\n"
     "\n"
     "• Oracle: подключение к базе данных и кодировки\n"
     "• ExportMailer: запросы, почтовый сервер и получатели\n"
     "• PriceExport: адрес API, токен и период экспорта\n"
     "• Veltrin: порт HTTP сервера\n"
     "• Планировщик: часы запуска и планирование экспорта цен\n"
     "\n"
     "Наведите указатель на параметр, чтобы увидеть подсказку."},
    {"help_logs",
     "Журналы\n"
     "\n"
     "Эта вкладка показывает файлы журналов и управляет ими.\n"
     "\n"
     "• Выбор файла: файл журнала для просмотра\n"
     "• Автообновление: обновлять просмотр каждую секунду\n"
     "• Обновить: перечитать файл сейчас\n"
     "• Очистить: очистить файл журнала"},
    {"tooltip_oracleconnectstring",
     "Строка подключения к базе данных Oracle в формате: пользователь/пароль@хост:порт/сервис"},
    {"tooltip_nls_lang",
     "Настройка языкового стандарта Oracle (например: AMERICAN_AMERICA.CL8MSWIN1251)"},
    {"tooltip_file_encoding", "Кодировка файлов CSV (cp1251 для Windows, utf-8 для других систем)"},
    {"tooltip_hotel_key", "Уникальный идентификатор отеля для экспорта данных"},
    {"tooltip_url", "URL для загрузки основного SQL файла с сервера"},
    {"tooltip_sendfrom", "Адрес электронной почты отправителя"},
    {"tooltip_sendto", "Адрес электронной почты получателя (несколько адресов через запятую)"},
    {"tooltip_mailserver", "Адрес SMTP сервера (например: smtp.example.org)"},
    {"tooltip_port", "Порт SMTP сервера (обычно 465 для SSL, 587 для TLS)"},
    {"tooltip_pwd", "Пароль для аутентификации на SMTP сервере"},
    {"tooltip_ssl", "Включить шифрование SSL/TLS для безопасной отправки почты"},
    {"tooltip_compress_attachments",
     "Сжимать CSV файлы в ZIP архив перед отправкой (рекомендуется для больших файлов)"},
    {"tooltip_auto_update_sql",
     "Автоматически загружать обновления SQL файлов с сервера перед каждым запуском"},
    {"tooltip_api_url", "URL внешнего API для отправки данных о ценах"},
    {"tooltip_token", "Токен аутентификации для доступа к API экспорта цен"},
    {"tooltip_months", "Количество месяцев для экспорта цен (начиная с текущего)"},
    {"tooltip_deeper_logging", "Включить подробное логирование всех операций экспорта цен"},
    {"tooltip_server_port", "Порт для HTTP сервера загрузки тарифов (обычно 8000)"},
    {"tooltip_schedule_hours",
     "Часы дня для автоматического выполнения задач (через запятую, 0-23)"},
    {"tooltip_enable_price_export_scheduling",
     "Включить автоматическое планирование экспорта цен по расписанию"},
    // Messages; every error_… text but "error" itself is a prefix for ": {error}".
    {"error", "Ошибка"},
    {"error_saving_settings", "Ошибка сохранения настроек"},
    {"error_reloading_settings", "Ошибка перезагрузки настроек"},
    {"error_running_export_mailer", "Ошибка запуска ExportMailer"},
    {"error_running_price_export", "Ошибка запуска PriceExport"},
    {"error_starting_server", "Ошибка запуска сервера"},
    {"error_stopping_server", "Ошибка остановки сервера"},
    {"error_updating_status", "Ошибка обновления статуса"},
    {"error_refreshing_logs", "Ошибка обновления журналов"},
    {"error_clearing_log", "Ошибка очистки журнала"},
    {"error_exporting_ip_list", "Ошибка экспорта списка IP"},
    {"service_running_title", "Служба Veltrin работает"},
    {"service_running_since", "Работу в этой папке выполняет служба Veltrin, запущенная"},
    {"service_running_not_stopped", "Окно не может остановить службу"},
    {"service_running_log", "Журнал"},
    {"service_running_journal", "Журнал запусков"},
    {"settings_saved", "Настройки сохранены успешно!"},
    {"server_moved", "Сервер перезапущен на порту %1"},
    {"server_port_at_start", "Сервер будет запущен на порту %1"},
    {"server_not_moved_title", "Порт сервера не изменён"},
    {"server_not_moved",
     "Настройки сохранены, но сервер остался на порту %1: порт %2 открыть не удалось (%3). "
     "В настройках оставлен порт %1."},
    {"settings_reloaded", "Настройки перезагружены успешно!"},
    // The settings tab's test mail.
    {"test_mail", "Отправить тестовое письмо"},
    {"test_mail_sent", "Тестовое письмо отправлено"},
    {"error_sending_test_mail", "Ошибка отправки тестового письма"},
    {"test_mail_subject", "Veltrin: тестовое письмо"},
    {"test_mail_body", "Это тестовое письмо Veltrin. Если оно дошло, почтовые настройки верны."},
    {"log_cleared", "Журнал очищен успешно"},
    {"confirm_clear_log", "Вы уверены, что хотите очистить"},
    {"confirm_remove_ip", "Удалить IP из отслеживания?"},
    {"select_ip_to_toggle", "Пожалуйста, выберите IP адрес для переключения"},
    {"select_ip_to_remove", "Пожалуйста, выберите IP адрес для удаления"},
    // Why the settings tab refused a value; follows the field's label and the value.
    {"setting_rule_port", "нужно целое число от 1 до 65535"},
    {"setting_rule_hours", "нужны часы от 0 до 23 через запятую"},
    {"setting_rule_whole_number", "нужно целое число"},
    {"setting_rule_zero_or_one", "нужно 0 или 1"},
    {"setting_rule_yes_or_no", "нужно 1 или 0 (yes/no, true/false, on/off)"},
    {"setting_rule_mail_addresses",
     "нужен адрес электронной почты вида имя@домен (несколько — через запятую)"},
};

}  // namespace

constinit const std::span<const TextEntry> TRANSLATIONS(kTexts);

// The first match wins, so if a key were entered twice the later text would never be returned.
// Matching is case-sensitive and covers the whole key: "port" finds "Порт:" and is not confused
// with "server_port" or "tooltip_port". The result is a copy, so it outlives `key` and
// `default_text`, which are only viewed during the call and may be temporaries. A miss costs a
// comparison with every entry, which is fine for labels but worth knowing before calling this in a
// tight loop.
std::string get_text(std::string_view key, std::string_view default_text) {
  // A plain scan lets the entries stay grouped by use; a binary search would need them sorted by
  // key, and they are not, since "title" stands before "menu_file". A hit returns at once whatever
  // the default holds: get_text("port", "X") gives "Порт:", not "X". A key that merely begins
  // another does not match it, so "error" gives the bare "Ошибка" and never one of the longer
  // error_ texts.
  for (const TextEntry& entry : TRANSLATIONS)
    if (entry.key == key) return std::string(entry.text);
  // Reached only when no entry has the key. An empty default counts as none given, so a caller
  // cannot ask for an empty result on a miss: with no entry "no_such", a default of "Z" gives "Z",
  // while a default of "" gives "no_such". Falling back to the key keeps a label from being blank
  // and names the entry that is absent. Both branches are views, so the conditional only picks one
  // and the string is built once from it.
  return std::string(default_text.empty() ? key : default_text);
}

// Scans the table itself instead of calling get_text, because get_text turns a miss into the key,
// and a field without a tooltip would then show its raw lookup key as the hint. For example,
// "block-url" has a label but no tooltip entry, so it gives an empty string here. The argument is
// the bare settings key, the same one the label is listed under: "months" finds the label through
// get_text and the hint through this function. Passing "tooltip_months" would search for
// "tooltip_tooltip_months" and find nothing.
std::string get_tooltip(std::string_view settings_key) {
  // The view is copied into a string before joining, since a string and a string_view have no
  // common operator+ in C++17, and the joined key must own its characters for the whole scan.
  // "port" becomes "tooltip_port", the mail server's hint, and "server_port" becomes
  // "tooltip_server_port", the HTTP server's. Renaming a settings key therefore means renaming its
  // tooltip_ entry as well, or the hint disappears without an error. An empty argument searches
  // for "tooltip_" alone, which no entry uses.
  const std::string key = "tooltip_" + std::string(settings_key);
  for (const TextEntry& entry : TRANSLATIONS)
    if (entry.key == key) return std::string(entry.text);
  // An entry with an empty text would give the same result, so callers cannot tell it from an
  // absent one. Nothing is logged either: a mistyped key shows up only as a field with no hint.
  return "";
}

}  // namespace veltrin
