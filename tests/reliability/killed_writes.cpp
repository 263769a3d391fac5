// killed_writes [--rounds N] [--seed S]
//
// A child process saves the settings file, the media cache and the archive
// record over and over
// through the program's own writers, saying on a pipe which version of which
// file it starts to write; the parent kills it with SIGKILL at a random
// moment. Afterwards each file must hold the version before the one being
// written or that one, whole, and read back through the program's readers.
// Prints "name: value" figures; exits 1 when a file was broken or a file
// outlived the tidying the next start and the next run do.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/paths.h"
#include "library/archive_record.h"
#include "library/catalogue.h"
#include "library/download_run.h"
#include "library/folder_tidy.h"
#include "library/media_cache.h"
#include "shell/api.h"
#include "tests/support/bridge_harness.h"
#include "tests/support/temp_dir.h"

namespace brindlo::testing {
namespace {

using namespace std::chrono_literals;

// Large enough that a write takes a while, so kills land inside writes.
constexpr std::size_t kFillerBytes = 128 * 1024;
constexpr auto kChildLimit = 20s;

enum Target : char { settings_file = 'S', media_cache = 'C', archive_record = 'R' };
constexpr Target kTargets[] = {settings_file, media_cache, archive_record};

const char* target_name(Target target) {
  return target == settings_file ? "settings" : target == media_cache ? "media cache" : "archive record";
}

// Version k of the record holds archives 0 to k, each with ids of its own.
std::string record_archive(long long k) { return std::to_string(k) + "_of_9_Brindlo.zip"; }
std::vector<std::string> record_ids(long long k) {
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) ids.push_back("r" + std::to_string(k) + "-" + std::to_string(i));
  return ids;
}

std::string filler(long long step) {
  std::string text(kFillerBytes, 'a');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + (static_cast<std::size_t>(step) + i) % 26);
  return text;
}

struct Folders {
  std::filesystem::path data;
  std::filesystem::path media;
};

// The program's writers, each given the version to write.
class Writers {
 public:
  explicit Writers(const Folders& folders)
      : folders_(folders),
        api_(test_config(), Paths{"/nonexistent/base", folders.data},
             Services{toolkit_, desktop_, os_.credentials, os_.protector, os_.launcher}),
        record_(ArchiveRecord::load(folders.media)) {}

  void write(Target target, long long step) {
    if (target == settings_file) {
      api_.save_app_settings(
          Json{{"downloadPath", (folders_.media).string()}, {"killedWriteStep", step}, {"filler", filler(step)}});
    } else if (target == archive_record) {
      record_.add(record_archive(step), record_ids(step));
    } else {
      Json media = Json::array();
      for (long long i = 0; i < 200 + step % 7; ++i) {
        media.push_back(Json{{"id", "id-" + std::to_string(step) + "-" + std::to_string(i)},
                             {"file_size", step},
                             {"filename", filler(step).substr(0, 1000)}});
      }
      save_media_cache(media_cache_file(folders_.media), to_file_text(Json{{"total_items", step}, {"media", media}}));
    }
  }

  // The version the file holds, read strictly and through the program's
  // reader; nothing when it is broken.
  std::optional<long long> read(Target target) {
    try {
      if (target == settings_file) {
        const Json raw = read_json_file(folders_.data / "brindlo_settings.json");
        const Json loaded = api_.load_app_settings();
        const long long step = raw.at("killedWriteStep").get<long long>();
        if (loaded.value("killedWriteStep", -1LL) != step || raw.at("filler") != filler(step)) return std::nullopt;
        return step;
      }
      if (target == archive_record) return read_record();
      const MediaList list = load_media_cache(media_cache_file(folders_.media));
      if (static_cast<long long>(list.items.size()) != 200 + list.total % 7) return std::nullopt;
      for (const auto& item : list.items) {
        if (item.file_size != list.total) return std::nullopt;
      }
      return list.total;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  std::optional<long long> read_record() {
    const Json raw = read_json_file(archive_record_file(folders_.media));
    const Json& archives = raw.at("archives");
    const auto version = static_cast<long long>(archives.size()) - 1;
    std::vector<std::string> names;
    for (long long k = 0; k <= version; ++k) {
      if (archives.at(record_archive(k)) != Json(record_ids(k))) return std::nullopt;
      names.push_back(record_archive(k));
    }
    if (!ArchiveRecord::load(folders_.media).covers(names)) return std::nullopt;
    return version;
  }

  Folders folders_;
  FakeToolkit toolkit_;
  FakeDesktop desktop_;
  FakeOs os_;
  Api api_;
  ArchiveRecord record_;
};

[[noreturn]] void child(const Folders& folders, int progress) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Writers writers(folders);
  const auto until = std::chrono::steady_clock::now() + kChildLimit;
  for (long long step = 1; std::chrono::steady_clock::now() < until; ++step) {
    for (const Target target : kTargets) {
      // Said before the write starts, so the parent knows which two versions
      // the file may hold.
      const std::string line = std::string(1, static_cast<char>(target)) + " " + std::to_string(step) + "\n";
      if (::write(progress, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
      writers.write(target, step);
    }
  }
  ::_exit(3);  // never killed: the parent is gone or stuck
}

struct Figures {
  int rounds = 0;
  int broken = 0;
  int leftovers = 0;
  int kills_inside_writes = 0;  // rounds whose kill came with a write started and not yet seen whole
};

// Reads every progress line once the child is gone.
std::map<char, long long> started_steps(int progress, std::string text) {
  std::map<char, long long> last;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(progress, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    last[text[at]] = std::stoll(text.substr(at + 2, end - at - 2));
    at = end + 1;
  }
  return last;
}

bool one_round(std::mt19937& random, Figures& figures) {
  TempDir temp("brindlo-killed-");
  const Folders folders{temp / "data", temp / "media"};
  std::filesystem::create_directories(folders.data);
  std::filesystem::create_directories(folders.media);
  {
    Writers first(folders);
    for (const Target target : kTargets) first.write(target, 0);
  }
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(pipe_ends[0]);
    child(folders, pipe_ends[1]);
  }
  ::close(pipe_ends[1]);
  // Past the first line the child is in its loop; then a random moment.
  std::string first;
  for (char c = 0; c != '\n';) {
    if (::read(pipe_ends[0], &c, 1) != 1) return false;
    first += c;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto started = started_steps(pipe_ends[0], first);
  ::close(pipe_ends[0]);

  ++figures.rounds;
  Writers reader(folders);
  bool inside = false;
  for (const Target target : kTargets) {
    const long long step = started.count(target) ? started[target] : 0;
    const auto held = reader.read(target);
    if (!held || (*held != step && *held != step - 1)) {
      ++figures.broken;
      std::cerr << "round " << figures.rounds << ": " << target_name(target) << " file broken or wrong: holds "
                << (held ? std::to_string(*held) : std::string("nothing readable")) << ", version " << step
                << " was being written\n";
    }
    if (held && *held == step - 1) inside = true;
  }
  if (inside) ++figures.kills_inside_writes;
  // What the next start and the next run tidy away does not count.
  tidy_data_folder(folders.data, std::chrono::seconds(0));
  tidy_download_folder(folders.media, std::chrono::seconds(0));
  for (const auto& folder : {folders.data, folders.media}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name != "brindlo_settings.json" && name != "gopro_media_cache.json" && name != "brindlo_archives.json") {
        ++figures.leftovers;
        std::cerr << "round " << figures.rounds << ": left behind " << name << "\n";
      }
    }
  }
  return true;
}

}  // namespace
}  // namespace brindlo::testing

int main(int argc, char** argv) {
  int rounds = 200;
  unsigned seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  std::mt19937 random(seed);
  brindlo::testing::Figures figures;
  for (int r = 0; r < rounds; ++r) {
    if (!brindlo::testing::one_round(random, figures)) {
      std::cerr << "killed_writes: a round could not be set up: " << std::strerror(errno) << "\n";
      return 2;
    }
  }
  std::printf("killed_write_seed: %u\n", seed);
  std::printf("killed_write_rounds: %d\n", figures.rounds);
  std::printf("killed_write_kills_inside_writes: %d\n", figures.kills_inside_writes);
  std::printf("killed_write_broken_files: %d\n", figures.broken);
  std::printf("killed_write_leftovers: %d\n", figures.leftovers);
  return figures.broken == 0 && figures.leftovers == 0 ? 0 : 1;
}
