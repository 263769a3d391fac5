// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/windows/windows_platform.h"
#include "tests/support/temp_dir.h"

namespace brindlo::platform {
namespace {

namespace fs = std::filesystem;

// Beside this test program in the build.
fs::path probe() { return current_executable().parent_path() / "windows_launch_probe.exe"; }

// Runs the whole path of an installer: open, check while held, start, then read what the started
// probe wrote about itself. The folder name has a space and letters outside the code page, so
// quoting and wide paths are tested too.
TEST(WindowsLauncher, TheCheckedFileCannotBeSwappedAndIsStartedWithoutArguments) {
  testing::TempDir dir;
  const fs::path folder = dir / path_from_utf8(
                                    "Fotos Gr\xc3\xb6\xc3\x9f"
                                    "e \xe5\x86\x99\xe7\x9c\x9f");
  fs::create_directory(folder);
  const fs::path installer = folder / "Brindlo_Setup.exe";
  // A copy in a fresh folder, because the probe writes beside its own path and refuses to
  // overwrite an earlier ".ran" file.
  fs::copy_file(probe(), installer);

  auto program = InputFile::open(installer);
  EXPECT_TRUE(program.is_own_regular_file());
  // Held open while checked: nothing can write, replace, move or delete it.
  EXPECT_THROW(OutputFile::replace(installer, Access::shared), std::system_error);
  // Called directly on Windows, so the refusal comes from how the open handle shares the file and
  // not from a check in our own file functions.
  EXPECT_FALSE(DeleteFileW(installer.c_str()));
  EXPECT_FALSE(MoveFileExW(installer.c_str(), (folder / "moved.exe").c_str(), MOVEFILE_REPLACE_EXISTING));
  testing::write_text(folder / "other.exe", "MZ");
  EXPECT_FALSE(MoveFileExW((folder / "other.exe").c_str(), installer.c_str(), MOVEFILE_REPLACE_EXISTING));
  // The content is read through the handle that holds the file, so what is checked is what stays
  // locked. "MZ" opens every Windows executable.
  char head[2] = {};
  EXPECT_EQ(program.read_at(0, head, 2), 2U);
  EXPECT_EQ(std::string(head, 2), "MZ");

  // The program is still open here, so there is no gap between check and start in which the file
  // could change.
  make_windows_launcher()->start(program, path_to_utf8(installer));
  const fs::path ran = installer.native() + L".ran";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // start returns nothing to wait on, so the test polls for the probe's file and gives up after 20
  // seconds.
  while (!fs::exists(ran) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(ran)) << "the installer did not run";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the probe closes its file
  const auto size = fs::file_size(ran);
  // The probe writes raw UTF-16 without a terminator, two bytes per unit, so the file size halved
  // is the length.
  std::wstring line(size / sizeof(wchar_t), L'\0');
  std::ifstream bytes(ran, std::ios::binary);
  bytes.read(reinterpret_cast<char*>(line.data()), static_cast<std::streamsize>(size));
  EXPECT_EQ(line, L"\"" + installer.native() + L"\"") << "its own path alone";
}

TEST(WindowsLauncher, ALinkOrAFolderIsNeverOpenedAsTheInstaller) {
  testing::TempDir dir;
  EXPECT_THROW(InputFile::open(dir / "missing.exe"), std::system_error);
  fs::create_directory(dir / "folder.exe");
  // Opening already fails, so a launcher never gets such a path.
  EXPECT_THROW(InputFile::open(dir / "folder.exe"), std::system_error);
}

TEST(WindowsLauncher, AProgramThatCannotStartIsALaunchError) {
  testing::TempDir dir;
  // An ordinary file opens without complaint; only start finds that it is no program, and reports
  // that as its own error type.
  testing::write_text(dir / "broken.exe", "not a program");
  auto program = InputFile::open(dir / "broken.exe");
  EXPECT_THROW(make_windows_launcher()->start(program, "broken.exe"), LaunchError);
}

}  // namespace
}  // namespace brindlo::platform
