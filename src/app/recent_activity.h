#pragma once

// The rows of the Veltrin tab's list of what reached the price intake lately.
// A row has a kind so that requests refused before any document existed can
// stand beside the documents, in one order of time.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/journal/journal_records.h"

namespace veltrin {

struct ActivityRow {
  enum class Kind { document, refused_request };

  Kind kind = Kind::document;
  double at = 0;                        // seconds since 1970: received, or refused
  std::optional<std::uint64_t> number;  // a document's only
  std::string sender;
  std::optional<std::int64_t> entries;  // a document's only
  QString outcome;                      // the outcome's word
  std::string reason;                   // whole; empty when there is none

  bool operator==(const ActivityRow&) const = default;
};

// The documents' rows, in their order.
std::vector<ActivityRow> document_rows(const std::vector<DocumentRecord>& documents);

// The rows of requests refused before a document existed, in their order:
// no number or entries; the outcome says the status, and how many refusals
// one record stands for when it folds several.
std::vector<ActivityRow> refused_rows(const std::vector<RefusedRequestRecord>& refused);

// The newest `limit` rows of both lists (each newest first), newest first.
std::vector<ActivityRow> newest_rows(std::vector<ActivityRow> documents,
                                     std::vector<ActivityRow> refused, std::size_t limit);

// The list's columns: number, time, sender, entries and the outcome followed
// by its reason; a field a row does not have is empty.
QStringList row_columns(const ActivityRow& row);

// Every field of the row on a line of its own, "Получен: 2025-03-01 08:05:09",
// then the whole reason: the text of the box a double-click opens.
QString row_details(const ActivityRow& row);

}  // namespace veltrin
