// Prints the message catalogue as a JSON array of {key, english}, so that the
// page tests' stand-in sends each English text with its key, as the program
// does.
#include <iostream>
#include <string>

#include "core/json.h"
#include "core/messages.h"

int main() {
  brindlo::Json list = brindlo::Json::array();
  for (const auto& message : brindlo::msg::kCatalogue) {
    list.push_back({{"key", std::string(message.key)}, {"english", std::string(message.english)}});
  }
  std::cout << list.dump() << '\n';
  return 0;
}
