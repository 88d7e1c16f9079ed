/*
 * Turns journal records of documents and refused requests into one kind of row, then into table
 * columns and a details text. The two row builders keep the order of their input, and newest_rows
 * merges their results into a single list. The columns are the common base: row_details starts
 * from the same ones the table shows and puts headings before them.
 */
#include "app/recent_activity.h"

#include <algorithm>
#include <iterator>

#include "app/ui_text.h"

namespace veltrin {
namespace {

// Tests whether a value is present, not whether it is nonzero: a present 0 gives "0", an absent
// value an empty text.
QString optional_number(const auto& value) { return value ? QString::number(*value) : QString(); }

QString outcome_with_reason(const ActivityRow& row) {
  return row.reason.empty() ? row.outcome : row.outcome + ": " + QString::fromStdString(row.reason);
}

}  // namespace

std::vector<ActivityRow> document_rows(const std::vector<DocumentRecord>& documents) {
  std::vector<ActivityRow> rows;
  rows.reserve(documents.size());
  for (const DocumentRecord& document : documents) {
    rows.push_back({.kind = ActivityRow::Kind::document,
                    .at = document.received_at,
                    .number = document.number,
                    .sender = document.sender,
                    .entries = document.entries,
                    .outcome = ui_text("document_" + document.outcome),
                    .reason = document.reason});
  }
  return rows;
}

std::vector<ActivityRow> refused_rows(const std::vector<RefusedRequestRecord>& refused) {
  std::vector<ActivityRow> rows;
  rows.reserve(refused.size());
  for (const RefusedRequestRecord& request : refused) {
    // The first arg fills the lowest-numbered place marker and the second the next, so the texts
    // must name the status before the count. A count of 1 takes the wording without a number.
    QString outcome = request.count > 1
                          ? ui_text("requests_refused").arg(request.status).arg(request.count)
                          : ui_text("request_refused").arg(request.status);
    rows.push_back({.kind = ActivityRow::Kind::refused_request,
                    .at = request.refused_at,
                    .number = std::nullopt,
                    .sender = request.sender,
                    .entries = std::nullopt,
                    .outcome = outcome,
                    .reason = request.reason});
  }
  return rows;
}

// Both lists must already be sorted newest first, since they are merged and not sorted. Documents
// at 10:05 and 10:01 with a refusal at 10:03 and a limit of 2 give 10:05 and 10:03. At equal times
// the document comes first.
std::vector<ActivityRow> newest_rows(std::vector<ActivityRow> documents,
                                     std::vector<ActivityRow> refused, std::size_t limit) {
  std::vector<ActivityRow> rows;
  rows.reserve(documents.size() + refused.size());
  std::merge(std::make_move_iterator(documents.begin()), std::make_move_iterator(documents.end()),
             std::make_move_iterator(refused.begin()), std::make_move_iterator(refused.end()),
             std::back_inserter(rows),
             [](const ActivityRow& a, const ActivityRow& b) { return a.at > b.at; });
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

QStringList row_columns(const ActivityRow& row) {
  // The order here is tied to kHeaders in row_details, which pairs headings with columns by
  // position.
  return {optional_number(row.number), QString::fromStdString(local_time_text(row.at)),
          QString::fromStdString(row.sender), optional_number(row.entries),
          outcome_with_reason(row)};
}

QString row_details(const ActivityRow& row) {
  static const char* const kHeaders[] = {"document_number", "document_time", "document_sender",
                                         "document_entries", "document_outcome"};
  QStringList columns = row_columns(row);
  // The last column may carry the reason after the outcome; the bare outcome replaces it because
  // the reason gets its own paragraph below.
  columns.back() = row.outcome;
  QStringList lines;
  for (int i = 0; i < columns.size(); ++i) {
    // Empty columns get no line, so a refused request shows neither a document number nor an entry
    // count.
    if (!columns[i].isEmpty()) lines << ui_text(kHeaders[i]) + ": " + columns[i];
  }
  QString details = lines.join("\n");
  if (!row.reason.empty()) details += "\n\n" + QString::fromStdString(row.reason);
  return details;
}

}  // namespace veltrin
