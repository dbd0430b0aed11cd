// A collection of book sources as large as a benchmark asks for, made of the test fixture's
// sources, each copy with a name and host of its own: two in three of the readable kinds (its
// first four), as in published collections, the rest skipped for each reason in turn.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace lumetra::bench {

inline std::string source_collection(int count) {
  const nlohmann::json shapes =
      nlohmann::json::parse(testing::read_file(LUMETRA_SOURCE_FIXTURES "/collection.json"));
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    constexpr int readable = 4;
    const std::size_t shape =
        i % 3 != 2 ? i % readable : readable + (i / 3) % (shapes.size() - readable);
    nlohmann::json source = shapes[shape];
    const std::string n = std::to_string(i);
    source["bookSourceName"] = source["bookSourceName"].get<std::string>() + n;
    std::string url = source["bookSourceUrl"].get<std::string>();
    url.replace(url.find("127.0.0.1"), 9, "s" + n + ".example.invalid");
    source["bookSourceUrl"] = url;
    out.push_back(std::move(source));
  }
  return out.dump(2);
}

}  // namespace lumetra::bench
