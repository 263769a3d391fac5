#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "core/paths.h"
#include "tests/support/temp_dir.h"

namespace brindlo {
namespace {

using testing::TempDir;
using testing::write_text;

// Sets or clears one environment variable for the length of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

TEST(DataPath, LocalAppDataComesFirst) {
  ScopedEnv local("LOCALAPPDATA", "/data/local");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(data_path_from_environment(), std::filesystem::path("/data/local/Brindlo"));
}

TEST(DataPath, HomeWhenLocalAppDataIsUnsetOrEmpty) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv local("LOCALAPPDATA", nullptr);
    EXPECT_EQ(data_path_from_environment(), std::filesystem::path("/home/someone/Brindlo"));
  }
  ScopedEnv local("LOCALAPPDATA", "");
  EXPECT_EQ(data_path_from_environment(), std::filesystem::path("/home/someone/Brindlo"));
}

TEST(DataPath, AccountHomeWhenNeitherIsSet) {
  ScopedEnv local("LOCALAPPDATA", nullptr);
  ScopedEnv home("HOME", nullptr);
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr) GTEST_SKIP() << "this account has no home folder entry";
  EXPECT_EQ(data_path_from_environment(), std::filesystem::path(entry->pw_dir) / "Brindlo");
}

TEST(InstanceId, TheUsualDataFolderHasTheDesktopIdAndEveryOtherOneItsOwn) {
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(instance_id("/home/someone/Brindlo"), "app.brindlo.Brindlo");
  const std::string demo = instance_id("/srv/demo/Brindlo");
  const std::string test = instance_id("/tmp/test/Brindlo");
  for (const auto& id : {demo, test}) {
    EXPECT_EQ(id.rfind("app.brindlo.Brindlo.d", 0), 0U) << id;
    EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
  }
  EXPECT_NE(demo, test);
  // Pinned: an old version still running and a new one started must agree.
  EXPECT_EQ(demo, "app.brindlo.Brindlo.d01702547dc0b9fe6");
}

TEST(CreateFolder, CreatesParentsAndAcceptsAnExistingFolder) {
  TempDir dir;
  const auto folder = dir / "a" / "b" / "c";
  create_folder(folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // A folder that is there already is taken as it is, with what it holds.
  write_text(folder / "kept.json", "{}");
  create_folder(folder);
  create_folder(dir / "a");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "kept.json"));
}

TEST(CreateFolder, FileInTheWayThrows) {
  TempDir dir;
  write_text(dir / "taken", "x");
  EXPECT_THROW(create_folder(dir / "taken"), std::runtime_error);
  EXPECT_THROW(create_folder(dir / "taken" / "below"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "taken"));
}

// What a killed process left half-written goes once it is old; the data
// files themselves, a writer still at work and other programs' files stay.
TEST(TidyDataFolder, RemovesOnlyOldLeftoversOfItsJsonFiles) {
  TempDir dir;
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const auto make = [&](const std::string& name, bool aged) {
    write_text(dir / name, "x");
    if (aged) std::filesystem::last_write_time(dir / name, old);
  };
  make(".brindlo_settings.json.a1B2c3", true);   // ours, old: goes
  make(".brindlo_session.json.Zz9yY8", true);    // ours, old: goes
  make(".brindlo_settings.json.d4E5f6", false);  // ours, still being written
  make(".notes.txt.a1B2c3", true);               // not a data file of ours
  make(".brindlo_settings.json.a1-2c3", true);   // no temporary name
  make("brindlo_settings.json", true);           // the data file itself
  tidy_data_folder(dir.path(), std::chrono::seconds(600));
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".brindlo_settings.json.d4E5f6", ".notes.txt.a1B2c3",
                                         ".brindlo_settings.json.a1-2c3", "brindlo_settings.json"}));
}

TEST(BasePath, ResourcesBesideTheExecutableElseInstalledShare) {
  TempDir dir;
  std::filesystem::create_directories(dir / "build");
  std::filesystem::create_directories(dir / "build" / "resources");
  EXPECT_EQ(find_base_path(dir / "build" / "brindlo"), dir / "build" / "resources");

  std::filesystem::create_directories(dir / "prefix" / "bin");
  EXPECT_EQ(find_base_path(dir / "prefix" / "bin" / "brindlo"), dir / "prefix" / "share" / "brindlo");

  // A plain file called "resources" is not the resource folder.
  write_text(dir / "prefix" / "bin" / "resources", "");
  EXPECT_EQ(find_base_path(dir / "prefix" / "bin" / "brindlo"), dir / "prefix" / "share" / "brindlo");
}

TEST(BasePath, CurrentExecutableIsThisTestProgram) {
  const auto exe = current_executable();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(exe));
}

}  // namespace
}  // namespace brindlo
