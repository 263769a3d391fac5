// Downloads one archive with the program's own GoPro client, as one
// contender of the archive benchmark, so that it is timed and measured like
// the others: as a process of its own.
//
//   archive_fetch API_URL COOKIE_FILE IDS_FILE OUTPUT ESTIMATED_BYTES
//
// The cookie and the ids come from files, never from the command line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gopro/gopro_plus.h"
#include "net/http.h"
#include "shell/page.h"
#include "shell/status_board.h"
#include "shell/timing.h"
#include "tests/support/fakes.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: archive_fetch API_URL COOKIE_FILE IDS_FILE OUTPUT ESTIMATED_BYTES\n");
    return 2;
  }
  brindlo::net::global_init();
  std::vector<std::string> ids;
  std::istringstream list(read_all(argv[3]));
  for (std::string id; std::getline(list, id, ',');) ids.push_back(id);

  const brindlo::net::HttpClient http;
  brindlo::Page page([](const std::string&) {});
  brindlo::StatusBoard status;
  const brindlo::CancelSignal cancel;
  const brindlo::GoProPlus client(read_all(argv[2]),
                                  brindlo::GoProLinks{argv[1], http, brindlo::Timing{}, &page, &status, &cancel});
  const auto [ok, bytes] = client.download_media_ids(ids, argv[4], 1, std::stod(argv[5]));
  if (!ok) {
    std::fprintf(stderr, "download failed: %s\n", status.snapshot().dump().c_str());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(bytes));
  return 0;
}
