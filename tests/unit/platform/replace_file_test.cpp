// bans.txt is rewritten through a temporary file beside it, in a folder other users may
// write to: neither a link waiting at the temporary name nor one at the file's own name may
// make the server write anywhere else.
#include "platform/platform.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zembrola;
using namespace zembrola::test_support;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, which matches none of the texts expected
// below. Binary mode keeps line ends as they are on disk, so the comparisons are byte for byte.
std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The error_code overload reports a refusal as false instead of throwing, so a test can skip where
// links cannot be made.
bool make_link(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}

TEST(ReplaceFile, ALinkAtTheTemporaryNameIsRemovedNeverFollowed) {
    TempDir dir;
    dir.write_file("precious", "keep me");
    if (!make_link(dir.path() / "precious", dir.path() / "bans.txt.tmp"))
        GTEST_SKIP() << "no symbolic links here";
    const std::string path = (dir.path() / "bans.txt").string();
    // The result is an error text, empty on success.
    EXPECT_EQ(platform::replace_file(path.c_str(), "new bans\n"), "");
    EXPECT_EQ(read(dir.path() / "precious"), "keep me");
    EXPECT_EQ(read(dir.path() / "bans.txt"), "new bans\n");
    // symlink_status looks at the name itself; a plain exists would follow a link and miss one
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "bans.txt.tmp")));
}

TEST(ReplaceFile, AFileThatIsALinkIsReplacedByAFileOfItsOwn) {
    TempDir dir;
    dir.write_file("elsewhere", "old bans\n");
    if (!make_link(dir.path() / "elsewhere", dir.path() / "bans.txt"))
        GTEST_SKIP() << "no symbolic links here";
    const std::string path = (dir.path() / "bans.txt").string();
    EXPECT_EQ(platform::replace_file(path.c_str(), "new bans\n"), "");
    // Reading bans.txt would give the new text through a surviving link too, so the link itself
    // and its old target are checked as well.
    EXPECT_FALSE(fs::is_symlink(dir.path() / "bans.txt"));
    EXPECT_EQ(read(dir.path() / "bans.txt"), "new bans\n");
    EXPECT_EQ(read(dir.path() / "elsewhere"), "old bans\n");
}

TEST(ReplaceFile, ALeftoverTemporaryFileIsReplacedAndAFolderInTheWayIsAnError) {
    TempDir dir;
    dir.write_file("bans.txt.tmp", "half a write from a crash");
    const std::string path = (dir.path() / "bans.txt").string();
    EXPECT_EQ(platform::replace_file(path.c_str(), "whole\n"), "");
    EXPECT_EQ(read(dir.path() / "bans.txt"), "whole\n");
    // Unlike the leftover file above, a folder at the temporary name must make the call fail, with
    // the earlier "whole" text still in place.
    fs::create_directory(dir.path() / "bans.txt.tmp");
    EXPECT_NE(platform::replace_file(path.c_str(), "again\n"), "");
    EXPECT_EQ(read(dir.path() / "bans.txt"), "whole\n");
}

} // namespace
