#pragma once

// The transform log as tests read it: comment lines, the line of column names, and each row's
// comma-separated fields, whatever stage of writing the text is at.

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fields of a CSV line without quoting; a trailing comma ends with an empty field.
inline std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) out.push_back(field);
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

struct LogText {
  std::vector<std::string> comments;  // the lines starting with '#', in order
  std::string columns;                // the line of column names, "frame,status,..."
  std::vector<std::vector<std::string>> rows;

  // The frame column of every row.
  std::vector<std::string> frames() const {
    std::vector<std::string> names;
    for (const std::vector<std::string>& row : rows) names.push_back(row.empty() ? "" : row[0]);
    return names;
  }
};

inline LogText parseLog(const std::string& text) {
  LogText log;
  for (const std::string& line : linesOf(text)) {
    if (line.empty()) continue;
    if (line[0] == '#')
      log.comments.push_back(line);
    else if (line.rfind("frame,", 0) == 0)
      log.columns = line;
    else
      log.rows.push_back(csvFields(line));
  }
  return log;
}
