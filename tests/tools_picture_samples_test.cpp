// Copying the installed sample set into a directory of the user's own: all of it or, when
// files are in the way and --force is not given, none of it.
#include "tools/picture/samples.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace talvik::picture {
namespace {

namespace fs = std::filesystem;

class SampleCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvik-samples-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    from_ = root_ / "installed";
    fs::create_directories(from_ / "not-a-sample");
    write(from_ / "menu.dat", "menu");
    write(from_ / "talvik.ans", "title");
    write(from_ / "tnet_pol.com", "#!/bin/sh\n");
    fs::permissions(from_ / "tnet_pol.com", fs::perms::owner_exec | fs::perms::group_exec |
                                                fs::perms::others_exec, fs::perm_options::add);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool copy(const fs::path& to, bool force) {
    out_.str("");
    err_.str("");
    return copy_samples(from_, to, force, out_, err_);
  }
  // The names in a directory, sorted, hidden ones included.
  static std::string listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& n : names) text += n + " ";
    return text;
  }

  fs::path root_;
  fs::path from_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(SampleCopy, EveryFileGoesIntoANewDirectoryWithItsBytesAndPermissions) {
  const fs::path to = root_ / "home" / "talvik";
  ASSERT_TRUE(copy(to, false)) << err_.str();
  EXPECT_EQ(listing(to), "menu.dat talvik.ans tnet_pol.com ");
  EXPECT_EQ(read(to / "menu.dat"), "menu");
  EXPECT_EQ(read(to / "talvik.ans"), "title");
  EXPECT_EQ(fs::status(to / "tnet_pol.com").permissions(),
            fs::status(from_ / "tnet_pol.com").permissions());
  EXPECT_NE(out_.str().find("Copied 3 sample files"), std::string::npos) << out_.str();
  EXPECT_EQ(err_.str(), "");
}

TEST_F(SampleCopy, FilesInTheWayStopTheWholeCopyUnlessForced) {
  const fs::path to = root_ / "mine";
  fs::create_directories(to);
  write(to / "menu.dat", "my own menu");
  write(root_ / "elsewhere", "not to be touched");
  fs::create_symlink(root_ / "elsewhere", to / "talvik.ans");

  EXPECT_FALSE(copy(to, false));
  EXPECT_EQ(listing(to), "menu.dat talvik.ans ") << "nothing was added";
  EXPECT_EQ(read(to / "menu.dat"), "my own menu");
  EXPECT_NE(err_.str().find("menu.dat: is there already"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("talvik.ans: is there already"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("nothing copied; --force replaces them"), std::string::npos);

  ASSERT_TRUE(copy(to, true)) << err_.str();
  EXPECT_EQ(listing(to), "menu.dat talvik.ans tnet_pol.com ") << "no temporary file is left";
  EXPECT_EQ(read(to / "menu.dat"), "menu");
  EXPECT_FALSE(fs::is_symlink(to / "talvik.ans")) << "the link is replaced";
  EXPECT_EQ(read(to / "talvik.ans"), "title");
  EXPECT_EQ(read(root_ / "elsewhere"), "not to be touched") << "not written through the link";
}

TEST_F(SampleCopy, WhatCannotBeCopiedIsSaidAndNothingIsLost) {
  struct Case {
    const char* what;
    std::function<fs::path()> prepare;
    bool force;
    const char* message;
  };
  const Case cases[] = {
      {"the target is a file", [&] { write(root_ / "file", "x"); return root_ / "file"; }, true,
       "file: is not a directory"},
      {"a directory where a sample goes",
       [&] { fs::create_directories(root_ / "d" / "menu.dat"); return root_ / "d"; }, true,
       "menu.dat: is a directory"},
      {"no sample set", [&] { fs::remove_all(from_); return root_ / "new"; }, false,
       "installed: cannot be read"},
  };
  for (const auto& c : cases) {
    const fs::path to = c.prepare();
    EXPECT_FALSE(copy(to, c.force)) << c.what;
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << c.what << ": " << err_.str();
    EXPECT_EQ(out_.str(), "") << c.what;
  }
  EXPECT_EQ(read(root_ / "file"), "x");
  EXPECT_FALSE(fs::exists(root_ / "new"));
}

}  // namespace
}  // namespace talvik::picture
