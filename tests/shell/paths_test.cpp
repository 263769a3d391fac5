#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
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
  EXPECT_NO_THROW(create_folder(folder));
  EXPECT_NO_THROW(create_folder(dir / "a"));
}

TEST(CreateFolder, FileInTheWayThrows) {
  TempDir dir;
  write_text(dir / "taken", "x");
  EXPECT_THROW(create_folder(dir / "taken"), std::runtime_error);
  EXPECT_THROW(create_folder(dir / "taken" / "below"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "taken"));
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
