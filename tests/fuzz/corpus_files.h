// The files of a committed fuzz corpus, for the replay tests: every regular file of a folder,
// in name order, with its bytes.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace kv {

inline std::vector<std::pair<std::string, std::string>> CorpusFiles(const std::string& folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    files.emplace_back(p.filename().string(), std::string((std::istreambuf_iterator<char>(in)),
                                                          std::istreambuf_iterator<char>()));
  }
  return files;
}

}  // namespace kv
