// Names of parameterised test cases made from their descriptions.
#pragma once

#include <cctype>
#include <string>

namespace quorlet::node::audit::testing {

// The text with every character that a test name cannot hold made "_".
inline std::string TestNameOf(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

}  // namespace quorlet::node::audit::testing
