#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "shell/folder_access.h"
#include "tests/library/api_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

class FolderAccessTest : public ApiRunTest {};

// A folder that cannot take archives is named before any run starts, in
// words the user can act on; the folder check tells the page the same.
TEST_F(FolderAccessTest, AFolderThatCannotTakeArchivesIsRefusedAtStart) {
  struct Case {
    const char* what;
    std::filesystem::path target;
    std::string state;
    std::string text;
    std::string key;
  };
  // procfs takes no new files, as a disk mounted read-only does not.
  const std::filesystem::path refusing = "/proc/self";
  const std::filesystem::path gone = temp / "unplugged" / "GoPro";
  const std::vector<Case> cases = {
      {"a folder nothing can be written to", refusing, "unwritable",
       "Brindlo can't write to /proc/self. Choose another folder.", "service.folderUnwritable"},
      {"a folder that is not there", gone, "missing",
       "Brindlo can't find " + gone.string() + ". Plug its disk back in, or choose another folder.",
       "service.folderMissing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(api().folder_access(c.target.string())["state"], c.state);
    const auto before = window->scripts().size();
    api().start_download(request(c.target, "", 2, 1));
    EXPECT_FALSE(api().download_running());
    const auto scripts = window->scripts();
    EXPECT_EQ(std::vector<std::string>(scripts.begin() + static_cast<long>(before), scripts.end()),
              std::vector<std::string>{js::call("showErrorOverlay", "Choose Another Folder", c.text,
                                                Json{{"key", "service.chooseFolderTitle"}, {"params", Json::object()}},
                                                Json{{"key", c.key}, {"params", {{"folder", c.target.string()}}}})});
    EXPECT_EQ(found(), "...");
  }
  EXPECT_FALSE(std::filesystem::exists(gone.parent_path())) << "a missing folder is not made on another disk";
  const Json fine = api().folder_access(folder.string());
  EXPECT_EQ(fine["state"], "writable");
  EXPECT_GT(fine["free_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the check leaves nothing behind";
}

// A folder that vanishes mid-run (an unplugged disk) stops the run with
// words that say so, and the archives already made stay as they were.
TEST_F(FolderAccessTest, AFolderThatVanishesMidRunStopsItAndKeepsTheArchives) {
  api();
  cloud().add_fault(Fault::slow(Endpoint::media_zip, 16 * 1024).after(1));
  api().start_download(request(folder, "", 2, 3, 3));
  const auto partial = folder / "2_of_3_Brindlo.part";
  ASSERT_TRUE(eventually([&] {
    std::error_code error;
    return std::filesystem::file_size(partial, error) > 0 && !error;
  })) << "the second archive never started to arrive";
  const auto elsewhere = temp / "unplugged";
  std::filesystem::rename(folder, elsewhere);
  ASSERT_TRUE(api().wait_for_download_end(20s));

  EXPECT_EQ(found(), "Brindlo can't reach " + folder.string() +
                         " any more, so the run stopped. The archives already made there are untouched.");
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the folder is not made again";
  EXPECT_TRUE(read_zip(elsewhere / "1_of_3_Brindlo.zip").complete);
}

}  // namespace
}  // namespace brindlo::testing
