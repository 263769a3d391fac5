#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace brindlo::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777U;
}

TEST(PlatformFiles, NewFilesTakeTheirAccessAndNeverFollowALink) {
  testing::TempDir dir;
  for (const auto& [name, access, mode] :
       {std::tuple{"shared", Access::shared, 0644U}, std::tuple{"secret", Access::owner_only, 0600U}}) {
    auto file = OutputFile::create_new(dir / name, access);
    file.write("text");
    file.flush_data();
    file.close();
    EXPECT_EQ(mode_of(dir / name), mode) << name;
    EXPECT_EQ(testing::read_text(dir / name), "text");
    EXPECT_THROW(OutputFile::create_new(dir / name, access), std::system_error) << "a file is there already";
  }

  // A link planted at the name, even one that leads nowhere, is refused.
  const auto target = dir / "target";
  fs::create_symlink(target, dir / "link");
  EXPECT_THROW(OutputFile::create_new(dir / "link", Access::owner_only), std::system_error);
  EXPECT_FALSE(fs::exists(target));
}

TEST(PlatformFiles, AFileBesideItsTargetIsRenamedOverIt) {
  testing::TempDir dir;
  testing::write_text(dir / "settings.json", "old");
  auto file = OutputFile::create_beside(dir / "settings.json", Access::owner_only);
  EXPECT_EQ(file.path().parent_path(), dir.path());
  EXPECT_NE(file.path(), dir / "settings.json");
  EXPECT_EQ(mode_of(file.path()), 0600U);
  file.write("new");
  file.start_writeback(0, 3);
  file.flush();
  file.close();
  rename_file(file.path(), dir / "settings.json");
  EXPECT_EQ(testing::read_text(dir / "settings.json"), "new");
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600U);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PlatformFiles, OwnerOnlyFilesAndFolders) {
  testing::TempDir dir;
  fs::create_directory(dir / "data");
  fs::permissions(dir / "data", fs::perms(0755));
  make_owner_only_folder(dir / "data");
  EXPECT_EQ(mode_of(dir / "data"), 0700U);
  testing::write_text(dir / "data" / "a", "x");
  fs::permissions(dir / "data" / "a", fs::perms(0666));
  make_owner_only_file(dir / "data" / "a");
  EXPECT_EQ(mode_of(dir / "data" / "a"), 0600U);
  EXPECT_THROW(make_owner_only_folder(dir / "missing"), std::system_error);
}

TEST(PlatformFiles, RemovingALinkLeavesWhatItLeadsTo) {
  testing::TempDir dir;
  testing::write_text(dir / "kept", "x");
  fs::create_symlink(dir / "kept", dir / "link");
  remove_file(dir / "link");
  remove_file(dir / "never there");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(testing::read_text(dir / "kept"), "x");
}

}  // namespace
}  // namespace brindlo::platform
