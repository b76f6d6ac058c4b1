// Shared helpers of the Premiere tests: fixture files and build shortcuts.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/json-writer.h"
#include "engine/export/premiere/premiere-xml.h"

namespace corvanite::premiere_xml::testing {

inline Json loadFixture(const std::string& name) {
  std::ifstream in(std::string(CORVANITE_PREMIERE_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// The base gate input with an RFC 6902 patch applied.
inline Json patchedInput(const Json& patch) {
  static const Json base = loadFixture("gate-input.json");
  // nlohmann's patch works on its plain json type.
  const nlohmann::json plain = nlohmann::json::parse(base.dump());
  return Json::parse(plain.patch(nlohmann::json::parse(patch.dump())).dump());
}

// A build from the input as its JSON record.
inline Expected<Document> buildRecord(const Json& input) { return build(readPremiereXmlInput(input)); }

}  // namespace corvanite::premiere_xml::testing
