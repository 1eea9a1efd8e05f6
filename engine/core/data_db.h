// TDataDb: a table held in memory as one text list per selected column; row r of the result
// is item r of every list, in the order the server returned the rows (an SQL NULL is an empty
// text). The engine thread owns every such table.
#pragma once

#include <string>
#include <vector>

namespace kv {

using TDataDb = std::vector<std::vector<std::string>>;

// The text in column `col`, row `row`; empty when the table has no such cell.
inline const std::string& DataDbCell(const TDataDb& t, size_t col, size_t row) {
  static const std::string kEmpty;
  if (col >= t.size() || row >= t[col].size()) return kEmpty;
  return t[col][row];
}
// The number of rows (the length of the first column).
inline size_t DataDbRows(const TDataDb& t) {
  return t.empty() ? 0 : t[0].size();
}

}  // namespace kv
